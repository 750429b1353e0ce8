// tarvelo-sim: Tarvelo itself (the same start-up, control tasks, plug-in runner, messages and
// Config.ini, run from a working directory in the same way) on a simulated world: a virtual car,
// cameras that play pictures, a microphone that plays recordings, and a Wi-Fi service. The
// console and the preview window are the real ones. The options say what the world holds.
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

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
Runs Tarvelo from the current working directory (Config.ini and the plug-in folders face,
gesture and speech) on a simulated car, camera, microphone and Wi-Fi. The console is this
terminal: type the car's name at the prompt, or pipe it in.

The world:
  --car NAME[@ADDRESS]     a car the Bluetooth inquiry finds, offering a serial (RFCOMM)
                           service; repeatable. Without an address one is made up.
  --car-off NAME[@ADDRESS] a car that is found but switched off: it refuses connections
  --camera INDEX=PATH      a camera of the computer with this index (0 to 1999), playing a
                           video file or a folder of images (in file-name order); repeatable.
                           Without it the computer has no camera.
  --stream TEXT=PATH       what opening the capture source TEXT (a visit_mode other than 0,
                           such as a network camera's address) plays; split at the last '='
  --camera-fails-after N   every capture's reads fail after N frames (a loose cable); the
                           next capture goes on with the pictures after them
  --mic PATH...            WAV files (64000 Hz, mono, 16-bit) the microphone plays, one per
                           recording, in turn; silence after the last. Repeatable.
  --mic-fail               the microphone fails to open (after the --mic files, if any)
  --wifi accept|refuse|none  joining a network camera's Wi-Fi succeeds (whatever name and
                           password are typed), fails (out of reach or a wrong password), or
                           the computer has no wireless interface. Default: accept.
  --fast                   virtual time: every pause, wait and limit passes at once
  --interrupt-at SECONDS   the person at the console presses Ctrl-C this long after the start
  --help                   shows this text

Every frame the car receives is shown on standard error as a line "car SECONDS s ACTION FRAME",
and, when there is a display, in a window "Tarvelo car" with the car seen from above. At the
end of the run a summary follows.
)";

struct CarOption {
  std::string name;
  std::string address;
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

CarOption carOption(const std::string& text, bool on, std::size_t count) {
  CarOption car;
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
      throw UsageError("unknown option " + arguments[index]);
    }
    if (inlineValue) throw UsageError(option + " takes no value");
  }
  return world;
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

// The microphone of --mic-fail: it plays its recordings, then no longer opens.
class FailingMicrophone final : public voice::Microphone {
 public:
  FailingMicrophone(voice::Microphone& microphone, std::size_t recordings)
      : microphone_(microphone), recordings_(recordings) {}
  std::unique_ptr<voice::InputStream> open(const voice::StreamFormat& format) override {
    if (opens_++ >= recordings_)
      throw voice::MicrophoneError("no default input device (Invalid device)");
    return microphone_.open(format);
  }

 private:
  voice::Microphone& microphone_;
  std::size_t recordings_;
  std::atomic<std::size_t> opens_ = 0;
};

// The person's Ctrl-C of --interrupt-at: the main thread's wait that reaches that time ends
// there, as a real interrupt would end it.
class InterruptingClock final : public Clock {
 public:
  InterruptingClock(Clock& clock, std::optional<double> at, Interrupts& interrupts)
      : clock_(clock), at_(at), interrupts_(interrupts) {}

  double now() override { return clock_.now(); }
  void sleepUntil(double time) override {
    if (!at_ || time < *at_ || std::this_thread::get_id() != mainThread_) {
      clock_.sleepUntil(time);
      return;
    }
    clock_.sleepUntil(*at_);
    std::fprintf(stderr, "tarvelo-sim: Ctrl-C at %.3f s\n", clock_.now());
    interrupts_.request();
    throw Interrupted{};
  }
  void enrol() override { clock_.enrol(); }
  void leave() override { clock_.leave(); }

 private:
  Clock& clock_;
  std::optional<double> at_;
  Interrupts& interrupts_;
  std::thread::id mainThread_ = std::this_thread::get_id();
};

void describeWorld(const World& world, const std::vector<std::size_t>& pictures) {
  std::string text = "tarvelo-sim: a simulated world with ";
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
  if (world.cameras.empty() && world.streams.empty()) text += "; no camera";
  text += "; a microphone with " + std::to_string(world.recordings.size()) + " recordings" +
          (world.microphoneFails ? ", then failing" : "");
  text += "; Wi-Fi: " + world.wifi + "; " + (world.fast ? "virtual" : "real") + " time.\n";
  for (const auto& car : world.cars)
    if (car.on) {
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
  // Before any library starts a thread, so that every thread inherits it.
  blockInterruptSignal();
  std::setlocale(LC_ALL, "");

  sim::World world;
  try {
    world = sim::parseOptions(argc, argv);
  } catch (const sim::UsageError& error) {
    std::fprintf(stderr, "tarvelo-sim: %s\nTry 'tarvelo-sim --help'.\n", error.what());
    return 2;
  }

  Interrupts interrupts;
  startInterruptThread(interrupts);
  RealClock realClock(&interrupts);
  sim::VirtualClock virtualClock;
  Clock& baseClock = world.fast ? static_cast<Clock&>(virtualClock) : realClock;
  sim::InterruptingClock interruptingClock(baseClock, world.interruptAt, interrupts);
  sim::CarDisplay display(stderr, vision::hasDisplay());
  // Real time redraws the car's window 30 times a second while the program waits; virtual time
  // once per wait, since no one could watch it move.
  sim::DisplayClock clock(interruptingClock, display, world.fast ? 0 : 1.0 / 30);

  TerminalConsole console;
  sim::VirtualRadio radio(clock);
  for (const auto& car : world.cars) {
    sim::VirtualCar& added =
        radio.addCar(car.name, car.address, {sim::serialPortService(car.address)});
    added.switchOn(car.on);
    display.watch(added);
  }
  sim::SimulatedCameras cameras(clock);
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
  sim::FailingMicrophone failingMicrophone(simulatedMicrophone, world.recordings.size());
  voice::Microphone& microphone = world.microphoneFails
                                      ? static_cast<voice::Microphone&>(failingMicrophone)
                                      : simulatedMicrophone;
  sim::SimulatedWifi simulatedWifi;
  if (world.wifi == "none") simulatedWifi.removeInterface();
  sim::AcceptingWifi acceptingWifi(simulatedWifi);
  vision::WifiService& wifi =
      world.wifi == "accept" ? static_cast<vision::WifiService&>(acceptingWifi) : simulatedWifi;
  vision::OpenCvPreview preview(console);
  sim::describeWorld(world, pictures);
  plugins::startInterpreter();

  int status = runTarvelo(Devices{console, radio, cameras, preview, wifi, microphone}, clock,
                          standardControlTasks(), &interrupts);
  std::fprintf(stderr, "%s\n", display.summary(clock.now()).c_str());
  // Lingering plug-in threads must not keep the program alive.
  endProcess(status);
}
