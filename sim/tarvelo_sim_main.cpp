// tarvelo-sim: Tarvelo itself (the same start-up, control tasks, plug-in runner, messages and
// Config.ini, run from a working directory in the same way) on a simulated world: a virtual car,
// cameras that play pictures, a microphone that plays recordings, and a Wi-Fi service. The
// console and the preview window are the real ones. The options say what the world holds.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/command_line.h"
#include "app/doctor.h"
#include "app/startup.h"
#include "plugins/interpreter.h"
#include "sim/cameras.h"
#include "sim/car_display.h"
#include "sim/microphone.h"
#include "sim/virtual_car.h"
#include "sim/virtual_clock.h"
#include "sim/wifi.h"
#include "vision/camera.h"
#include "vision/preview.h"

namespace tarvelo::sim {
namespace {

constexpr const char* kUsage = R"(Usage: tarvelo-sim [OPTION]...
       tarvelo-sim --doctor [OPTION]...
       tarvelo-sim --help | --version
Runs Tarvelo from the current working directory (Config.ini and the plug-in folders face,
gesture and speech) on a simulated car, camera, microphone and Wi-Fi. The console is this
terminal: type the car's name at the prompt, or pipe it in. With --doctor it checks that
directory and the simulated world as tarvelo --doctor checks the real ones, and runs nothing.

The world:
  --car NAME[@ADDRESS][#CHANNEL]
                           a car the Bluetooth inquiry finds, offering a serial (RFCOMM)
                           service on CHANNEL (1 to 30, default 1), the only channel it
                           accepts; repeatable. Without an address one is made up.
  --car-off NAME[@ADDRESS][#CHANNEL]
                           a car that is found but switched off: it refuses connections
  --adapter on|off|blocked|hard-blocked|none
                           the computer's Bluetooth adapter hci0: powered (the default),
                           powered off, blocked by rfkill, blocked by a switch, or missing.
                           Only a powered one finds cars.
  --camera INDEX=PATH      a camera of the computer with this index (0 to 1999), playing a
                           video file or a folder of images (in file-name order); repeatable.
                           Without it the computer has no camera.
  --stream TEXT=PATH       what opening the capture source TEXT (a visit_mode other than 0,
                           such as a network camera's address) plays; split at the last '='
  --camera-fails-after N   every capture's reads fail after N frames (a loose cable); the
                           next capture goes on with the pictures after them
  --camera-busy INDEX      a camera of the computer with this index that another program
                           holds: it never opens here
  --mic PATH...            WAV files (64000 Hz, mono, 16-bit) the microphone plays, one per
                           recording, in turn; silence after the last. Repeatable.
  --mic-fail               the microphone fails to open (after the --mic files, if any)
  --wifi accept|refuse|none  joining a network camera's Wi-Fi succeeds (whatever name and
                           password are typed), fails (out of reach or a wrong password), or
                           the computer has no wireless interface. Default: accept.
  --fast                   virtual time: every pause, wait and limit passes at once. A run
                           that has gone still ends: when nothing new has come from the world
                           (a typed line or the end of input, a camera picture, a --mic
                           recording) for 600 s of virtual time and no --interrupt-at is still
                           to come, every task can only poll for ever, so tarvelo-sim says so
                           and ends with status 3. A run blocked in real time (a prompt, a
                           plug-in) waits without using the processor.
  --interrupt-at SECONDS   the person at the console presses Ctrl-C this long after the start:
                           a real SIGINT, taken wherever the program is, as from a terminal.
                           With --fast, when virtual time reaches SECONDS. Virtual time stands
                           still while something takes real time (a plug-in run, a console
                           read, a blocking read at start-up); such a hold-up at T that has
                           lasted SECONDS - T real seconds, and at least 20 s, meets the Ctrl-C
                           there. Shorter hold-ups never move it: a run goes the same way every
                           time.
  --doctor                 checks the working directory and this world as tarvelo --doctor
                           does (one line per check, a summary; exit status 0 when nothing
                           the mode needs is missing, 1 otherwise) instead of running
  --help                   shows this text
  --version                shows the program's version

Every frame the car receives is shown on standard error as a line "car SECONDS s ACTION FRAME",
and, when there is a display, in a window "Tarvelo car" with the car seen from above. At the
end of the run, however it ends, a summary follows. The exit status is the program's (0, 1 for
a Config.ini that cannot be read, 4 for a run that can go no further, 130 after Ctrl-C), 2 for
options that describe no world, 3 for a still run in virtual time.
)";

struct CarOption {
  std::string name;
  std::string address;
  int channel = 1;
  bool on = true;
};

struct World {
  std::vector<CarOption> cars;
  std::vector<std::pair<int, std::filesystem::path>> cameras;
  std::vector<std::pair<std::string, std::filesystem::path>> streams;
  int cameraFailsAfter = -1;
  std::vector<std::filesystem::path> recordings;
  bool microphoneFails = false;
  std::string wifi = "accept";
  bool fast = false;
  std::optional<double> interruptAt;
  std::string adapter = "on";
  std::vector<int> busyCameras;
  bool doctor = false;
};

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

template <typename Number>
Number number(const std::string& option, const std::string& text) {
  Number value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size())
    throw UsageError(option + ": not a number: " + text);
  return value;
}

CarOption carOption(std::string text, bool on, std::size_t count) {
  CarOption car;
  if (auto hash = text.rfind('#'); hash != std::string::npos) {
    car.channel = number<int>("--car", text.substr(hash + 1));
    if (car.channel < 1 || car.channel > 30)
      throw UsageError("--car: no RFCOMM channel " + text.substr(hash + 1));
    text.resize(hash);
  }
  auto at = text.rfind('@');
  car.name = text.substr(0, at);
  if (at != std::string::npos) {
    car.address = text.substr(at + 1);
  } else {
    char address[18];
    std::snprintf(address, sizeof address, "00:1A:7D:DA:71:%02zX", (count + 1) % 256);
    car.address = address;
  }
  car.on = on;
  return car;
}

World parseOptions(int argc, char** argv) {
  World world;
  std::vector<std::string> arguments(argv + 1, argv + argc);
  for (std::size_t index = 0; index < arguments.size(); ++index) {
    std::string option = arguments[index];
    std::optional<std::string> inlineValue;
    if (auto equals = option.find('='); option.starts_with("--") && equals != std::string::npos) {
      inlineValue = option.substr(equals + 1);
      option.resize(equals);
    }
    auto value = [&]() -> std::string {
      if (inlineValue) return *std::exchange(inlineValue, std::nullopt);
      if (index + 1 >= arguments.size()) throw UsageError(option + " needs a value");
      return arguments[++index];
    };
    auto pair = [&](bool lastEquals) {
      std::string text = value();
      auto equals = lastEquals ? text.rfind('=') : text.find('=');
      if (equals == std::string::npos || equals == 0 || equals + 1 == text.size())
        throw UsageError(option + " takes WHAT=PATH, not " + text);
      return std::pair{text.substr(0, equals), std::filesystem::path(text.substr(equals + 1))};
    };
    if (option == "--help") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (option == "--version") {
      std::exit(showVersion("tarvelo-sim"));
    } else if (option == "--doctor") {
      world.doctor = true;
    } else if (option == "--adapter") {
      world.adapter = value();
      if (world.adapter != "on" && world.adapter != "off" && world.adapter != "blocked" &&
          world.adapter != "hard-blocked" && world.adapter != "none")
        throw UsageError("--adapter takes on, off, blocked, hard-blocked or none, not " +
                         world.adapter);
    } else if (option == "--camera-busy") {
      std::string index = value();
      int camera = number<int>(option, index);
      if (camera < 0 || camera >= 2000) throw UsageError("--camera-busy: no camera index " + index);
      world.busyCameras.push_back(camera);
    } else if (option == "--car" || option == "--car-off") {
      world.cars.push_back(carOption(value(), option == "--car", world.cars.size()));
      if (world.cars.back().name.empty()) throw UsageError(option + " needs a name");
    } else if (option == "--camera") {
      auto [index, path] = pair(false);
      int camera = number<int>(option, index);
      if (camera < 0 || camera >= 2000) throw UsageError("--camera: no camera index " + index);
      world.cameras.emplace_back(camera, path);
    } else if (option == "--stream") {
      world.streams.push_back(pair(true));
    } else if (option == "--camera-fails-after") {
      world.cameraFailsAfter = number<int>(option, value());
      if (world.cameraFailsAfter < 0) throw UsageError("--camera-fails-after: less than 0");
    } else if (option == "--mic") {
      world.recordings.emplace_back(value());
      while (!inlineValue && index + 1 < arguments.size() &&
             !arguments[index + 1].starts_with("--"))
        world.recordings.emplace_back(arguments[++index]);
    } else if (option == "--mic-fail") {
      world.microphoneFails = true;
    } else if (option == "--wifi") {
      world.wifi = value();
      if (world.wifi != "accept" && world.wifi != "refuse" && world.wifi != "none")
        throw UsageError("--wifi takes accept, refuse or none, not " + world.wifi);
    } else if (option == "--fast") {
      world.fast = true;
    } else if (option == "--interrupt-at") {
      world.interruptAt = number<double>(option, value());
    } else {
      throw UsageError(option.starts_with("-") ? "unrecognized option '" + option + "'"
                                               : "takes no arguments, not '" + option + "'");
    }
    if (inlineValue) throw UsageError(option + " takes no value");
  }
  return world;
}

// The adapter of --adapter. Only a powered adapter finds cars; the stack then answers as BlueZ
// does when it has no adapter that is up.
void setAdapter(VirtualRadio& radio, const std::string& state) {
  if (state == "none") {
    radio.setAdapters({});
  } else {
    link::Adapter adapter{"hci0", "00:1A:7D:DA:71:00"};
    adapter.powered = state == "on";
    adapter.softBlocked = state == "blocked";
    adapter.hardBlocked = state == "hard-blocked";
    radio.setAdapters({adapter});
  }
  if (state != "on") radio.failWith("no Bluetooth adapter: [Errno 19] No such device");
}

// The Wi-Fi of --wifi accept: every network the user names is in reach, with the password the
// user types.
class AcceptingWifi final : public vision::WifiService {
 public:
  explicit AcceptingWifi(SimulatedWifi& wifi) : wifi_(wifi) {}
  std::vector<std::string> wirelessInterfaces() override { return wifi_.wirelessInterfaces(); }
  void disconnect(const std::string& interfaceName) override { wifi_.disconnect(interfaceName); }
  void connect(const std::string& interfaceName, const vision::WifiProfile& profile) override {
    wifi_.addNetwork(profile.ssid, profile.key);
    wifi_.connect(interfaceName, profile);
  }
  bool isConnected(const std::string& interfaceName) override {
    return wifi_.isConnected(interfaceName);
  }

 private:
  SimulatedWifi& wifi_;
};

// The microphone of the world: it plays the --mic recordings, one per opened stream, then
// silence, or (--mic-fail) fails to open. Each recording it starts is news to the clock.
class WorldMicrophone final : public voice::Microphone {
 public:
  WorldMicrophone(voice::Microphone& microphone, std::size_t recordings, bool failsAfter,
                  std::function<void()> news)
      : microphone_(microphone),
        recordings_(recordings),
        failsAfter_(failsAfter),
        news_(std::move(news)) {}
  std::unique_ptr<voice::InputStream> open(const voice::StreamFormat& format) override {
    bool recording = opens_++ < recordings_;
    if (!recording && failsAfter_)
      throw voice::MicrophoneError("no default input device (Invalid device)");
    if (recording) news_();
    return microphone_.open(format);
  }

 private:
  voice::Microphone& microphone_;
  std::size_t recordings_;
  bool failsAfter_;
  std::function<void()> news_;
  std::atomic<std::size_t> opens_ = 0;
};

// The terminal, telling the clock of every line typed and of the end of input.
class WorldConsole final : public Console {
 public:
  WorldConsole(Console& console, std::function<void()> news)
      : console_(console), news_(std::move(news)) {}
  void out(std::string_view text) override { console_.out(text); }
  void err(std::string_view text) override { console_.err(text); }
  std::optional<std::string> readLine(std::string_view prompt) override {
    return noticed(console_.readLine(prompt));
  }
  std::optional<std::string> readSecret(std::string_view prompt) override {
    return noticed(console_.readSecret(prompt));
  }

 private:
  std::optional<std::string> noticed(std::optional<std::string> line) {
    // The end of input is news once; reading past it again tells nothing new.
    if (line || !std::exchange(ended_, true)) news_();
    return line;
  }

  Console& console_;
  std::function<void()> news_;
  bool ended_ = false;
};

// The person's Ctrl-C, as a terminal delivers it: a SIGINT to the foreground process group when
// this program leads its own (plug-ins' children get it too), otherwise to this process alone,
// never to whatever started it. The program takes it as it takes a real one, wherever it is.
void pressCtrlC() {
  if (getpgrp() == getpid()) {
    kill(0, SIGINT);
  } else {
    kill(getpid(), SIGINT);
  }
}

// --interrupt-at in real time: SECONDS after the start, by the wall clock.
void interruptInRealTime(RealClock& clock, double at) {
  std::thread([&clock, at] {
    std::this_thread::sleep_for(std::chrono::duration<double>(std::max(0.0, at - clock.now())));
    std::fprintf(stderr, "tarvelo-sim: Ctrl-C at %.3f s\n", clock.now());
    pressCtrlC();
  }).detach();
}

// --interrupt-at in virtual time: when virtual time reaches SECONDS, or when something that
// takes real time holds virtual time still at T for SECONDS - T real seconds, and at least
// kShortestHoldUp.
constexpr double kShortestHoldUp = 20;
void interruptInVirtualTime(VirtualClock& clock, double at) {
  clock.interruptAt(at, kShortestHoldUp);
  std::thread([&clock, at] {
    double heldAt = clock.now();
    if (clock.awaitInterrupt() == VirtualClock::CtrlC::Reached) {
      std::fprintf(stderr, "tarvelo-sim: Ctrl-C at %.3f s\n", at);
    } else {
      heldAt = clock.now();
      std::fprintf(stderr,
                   "tarvelo-sim: Ctrl-C at %.3f s (virtual time held at %.3f s by a wait in real "
                   "time)\n",
                   at, heldAt);
    }
    pressCtrlC();
  }).detach();
}

// How long virtual time may go on without anything new from the world before the run counts
// as still: far beyond the program's longest pause (30 s) and any recording (5 s).
constexpr double kStillSeconds = 600;
constexpr int kStillStatus = 3;

void describeWorld(const World& world, const std::vector<std::size_t>& pictures) {
  std::string text = "tarvelo-sim: a simulated world with ";
  if (world.adapter != "on") text += "a Bluetooth adapter " + world.adapter + ", ";
  if (world.cars.empty()) text += "no car";
  for (std::size_t index = 0; index < world.cars.size(); ++index) {
    const CarOption& car = world.cars[index];
    text += (index > 0 ? ", " : "") + std::string(car.on ? "the car " : "the switched-off car ") +
            car.name + " (" + car.address + ")";
  }
  std::size_t shown = 0;
  for (const auto& [index, path] : world.cameras)
    text += "; camera " + std::to_string(index) + ": " + std::to_string(pictures[shown++]) +
            " pictures";
  for (const auto& [source, path] : world.streams)
    text += "; " + source + ": " + std::to_string(pictures[shown++]) + " pictures";
  for (int index : world.busyCameras)
    text += "; camera " + std::to_string(index) + ": held by another program";
  if (world.cameras.empty() && world.streams.empty() && world.busyCameras.empty())
    text += "; no camera";
  text += "; a microphone with " + std::to_string(world.recordings.size()) + " recordings" +
          (world.microphoneFails ? ", then failing" : "");
  text += "; Wi-Fi: " + world.wifi + "; " + (world.fast ? "virtual" : "real") + " time.\n";
  for (const auto& car : world.cars)
    if (car.on && !world.doctor) {
      text +=
          "tarvelo-sim: at the prompt 智能小车蓝牙编号： type the car's name: " + car.name + "\n";
      break;
    }
  std::fputs(text.c_str(), stderr);
}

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
    // A device check that overran its time may still hold a thread; the process ends here.
    int status =
        runDoctor(Devices{console, radio, cameras, preview, wifi, microphone}, "tarvelo-sim");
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
  int status = runTarvelo(Devices{console, radio, cameras, preview, wifi, microphone}, clock,
                          standardControlTasks(), &interrupts, "tarvelo-sim");
  // Lingering plug-in threads must not keep the program alive; Ctrl-C ends it at once.
  if (interrupts.requested()) endProcess(status);
  plugins::endProgram(status);
}
