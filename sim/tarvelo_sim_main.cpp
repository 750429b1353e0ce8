// tarvelo-sim: Tarvelo itself (the same start-up, control tasks, plug-in runner, messages and
// Config.ini, run from a working directory in the same way) on a simulated world: a virtual car,
// cameras that play pictures, a microphone that plays recordings, and a Wi-Fi service. The
// console and the preview window are the real ones. The options say what the world holds
// (sim/world_options.h); this file only wires the world's devices into the program.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/doctor.h"
#include "app/startup.h"
#include "core/terminal_console.h"
#include "plugins/interpreter.h"
#include "sim/cameras.h"
#include "sim/car_display.h"
#include "sim/ctrl_c.h"
#include "sim/microphone.h"
#include "sim/virtual_car.h"
#include "sim/virtual_clock.h"
#include "sim/wifi.h"
#include "sim/world_console.h"
#include "sim/world_options.h"
#include "vision/display.h"
#include "vision/opencv_camera.h"
#include "vision/opencv_preview.h"

namespace tarvelo::sim {
namespace {

// How long virtual time may go on without anything new from the world before the run counts
// as still: far beyond the program's longest pause (30 s) and any recording (5 s).
constexpr double kStillSeconds = 600;
constexpr int kStillStatus = 3;

}  // namespace
}  // namespace tarvelo::sim

int main(int argc, char** argv) {
  using namespace tarvelo;
  std::setlocale(LC_ALL, "");

  sim::World world;
  try {
    world = sim::parseOptions(argc, argv);
  } catch (const sim::UsageError& error) {
    return usageError("tarvelo-sim", error.what());
  }
  if (world.shows == sim::World::Shows::Help) {
    std::fputs(sim::kUsage, stdout);
    return 0;
  }
  if (world.shows == sim::World::Shows::Version) return showVersion("tarvelo-sim");

  Interrupts interrupts;
  RealClock realClock(&interrupts);
  sim::VirtualClock virtualClock(&interrupts);
  startInterruptThread(interrupts);
  Clock& baseClock = world.fast ? static_cast<Clock&>(virtualClock) : realClock;
  sim::CarDisplay display(stderr, vision::hasDisplay());
  // Real time redraws the car's window 30 times a second while the program waits; virtual time
  // once per wait, since no one could watch it move.
  sim::DisplayClock clock(baseClock, display, world.fast ? 0 : 1.0 / 30);
  std::function<void()> news = [&virtualClock, fast = world.fast] {
    if (fast) virtualClock.news();
  };

  TerminalConsole terminal;
  sim::WorldConsole console(terminal, news);
  sim::VirtualRadio radio(clock);
  sim::setAdapter(radio, world.adapter);
  for (const auto& car : world.cars) {
    sim::VirtualCar& added =
        radio.addCar(car.name, car.address, {sim::serialPortService(car.address, car.channel)});
    added.switchOn(car.on);
    display.watch(added);
  }
  sim::SimulatedCameras cameras(clock);
  cameras.onShot(news);
  std::vector<std::size_t> pictures;
  sim::SimulatedMicrophone simulatedMicrophone(clock);
  vision::silenceOpenCv();
  try {
    auto camera = [&](const std::filesystem::path& media) {
      sim::SimulatedCamera simulated;
      simulated.shots = sim::loadShots(media);
      simulated.failAfter = world.cameraFailsAfter;
      pictures.push_back(simulated.shots.size());
      return simulated;
    };
    for (const auto& [index, media] : world.cameras) cameras.attach(index, camera(media));
    for (int index : world.busyCameras) {
      sim::SimulatedCamera held;
      held.busy = true;
      cameras.attach(index, std::move(held));
    }
    for (const auto& [source, media] : world.streams) cameras.attach(source, camera(media));
    for (const auto& recording : world.recordings) {
      sim::Sound sound = sim::Sound::wave(recording);
      if (sound.rate != 64000)
        throw std::runtime_error(recording.string() + ": recorded at " +
                                 std::to_string(sound.rate) + " Hz, not 64000 Hz");
      simulatedMicrophone.queue(std::move(sound));
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tarvelo-sim: %s\n", error.what());
    return 2;
  }
  sim::WorldMicrophone microphone(simulatedMicrophone, world.recordings.size(),
                                  world.microphoneFails, news);
  sim::SimulatedWifi simulatedWifi;
  if (world.wifi == "none") simulatedWifi.removeInterface();
  sim::AcceptingWifi acceptingWifi(simulatedWifi);
  vision::WifiService& wifi =
      world.wifi == "accept" ? static_cast<vision::WifiService&>(acceptingWifi) : simulatedWifi;
  vision::OpenCvPreview preview(console);
  sim::describeWorld(world, pictures);
  if (world.doctor) {
    // A device check that overran its time may still hold a thread; the process ends here. The
    // checks' deadlines guard against devices that hang, in real time whatever the world's time.
    int status = runDoctor(Devices{console, radio, radio, cameras, preview, wifi, microphone},
                           realClock, "tarvelo-sim");
    std::fflush(stdout);
    endProcess(status);
  }
  // A Python that cannot start ends the program before the run, so with no summary.
  try {
    plugins::startInterpreter();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tarvelo-sim: %s\n", error.what());
    endProcess(1);
  }

  // However the run ends (its own end, a Ctrl-C, a still world), the car's summary comes last.
  atProcessEnd([&display, &clock] {
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", display.summary(clock.now()).c_str());
  });
  if (world.fast) {
    // A still run would otherwise race through its polls for ever.
    virtualClock.whenStill(sim::kStillSeconds, [&virtualClock] {
      std::fprintf(stderr,
                   "tarvelo-sim: the run is stuck at %.3f s: nothing new has come from the "
                   "simulated world (a typed line, a picture, a recording) for %.0f s of virtual "
                   "time, and nothing can come any more; ending it.\n",
                   virtualClock.now(), sim::kStillSeconds);
      endProcess(sim::kStillStatus);
    });
  }
  if (world.interruptAt) {
    if (world.fast) {
      sim::interruptInVirtualTime(virtualClock, *world.interruptAt);
    } else {
      sim::interruptInRealTime(realClock, *world.interruptAt);
    }
  }
  int status = runTarvelo(Devices{console, radio, radio, cameras, preview, wifi, microphone}, clock,
                          standardControlTasks(), &interrupts, "tarvelo-sim");
  // Lingering plug-in threads must not keep the program alive; Ctrl-C ends it at once.
  if (interrupts.requested()) endProcess(status);
  plugins::endProgram(status);
}
