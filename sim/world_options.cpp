/*
 * Turns the command line into a World, then puts two parts of it to use: the adapter's state on
 * the virtual radio and a summary on standard error. parseOptions walks the arguments once over a
 * World that starts with its declared defaults, and the helpers above it take numbers and cars
 * apart. The first wrong option throws UsageError, so a caller gets a whole World or none.
 * setAdapter and describeWorld check nothing again and rely on the values parseOptions let
 * through.
 */
#include "sim/world_options.h"

#include <charconv>
#include <cstdio>

namespace tarvelo::sim {

// The limits in this text (channels 1 to 30, camera indexes 0 to 1999, the words each option
// takes) are written out again as checks in carOption and parseOptions, so change both together. A
// closing parenthesis directly before a double quote would end the raw string early.
const char* const kUsage = R"(Usage: tarvelo-sim [OPTION]...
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

namespace {

// Takes the text only if all of it is one number of the wanted type. from_chars skips no leading
// space and accepts no plus sign, and it stops at the first character that does not fit, so "12x"
// is caught by the comparison of end. Empty text and a value too large for the type come back as
// an error code and get the same message.
template <typename Number>
Number number(const std::string& option, const std::string& text) {
  Number value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size())
    throw UsageError(option + ": not a number: " + text);
  return value;
}

// Splits NAME[@ADDRESS][#CHANNEL] from the right: the channel is cut off first, so that it does
// not end up in the address. "Red@ADDR#3" gives channel 3, then address "ADDR" and name "Red". The
// last '#' and the last '@' count, so a name may hold an earlier '@' if an address follows it.
// Without '@' the whole remaining text is the name.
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
    // The remainder keeps the last byte to two hexadecimal digits, so the text is 17 characters
    // and fills the buffer with its final null. The first car (count 0) ends in 01, which leaves
    // 00 to the adapter in setAdapter.
    std::snprintf(address, sizeof address, "00:1A:7D:DA:71:%02zX", (count + 1) % 256);
    car.address = address;
  }
  car.on = on;
  return car;
}

}  // namespace

World parseOptions(int argc, char** argv) {
  World world;
  std::vector<std::string> arguments(argv + 1, argv + argc);
  for (std::size_t index = 0; index < arguments.size(); ++index) {
    std::string option = arguments[index];
    std::optional<std::string> inlineValue;
    // Splits "--option=value" at the first '=', so "--camera=0=film.mp4" becomes "--camera" with
    // the value "0=film.mp4". An argument without the two dashes stays whole and is quoted in full
    // by the error at the end of the chain.
    if (auto equals = option.find('='); option.starts_with("--") && equals != std::string::npos) {
      inlineValue = option.substr(equals + 1);
      option.resize(equals);
    }
    // Gives the option's value, from behind its '=' if there was one, otherwise from the next
    // argument, which the loop then passes over. Taking the inline value also empties it; the
    // check at the end of the loop relies on that.
    auto value = [&]() -> std::string {
      if (inlineValue) return *std::exchange(inlineValue, std::nullopt);
      if (index + 1 >= arguments.size()) throw UsageError(option + " needs a value");
      return arguments[++index];
    };
    // Splits WHAT=PATH and refuses an empty half. A camera's index holds no '=', so the first one
    // splits and the path may hold more. A stream's source may hold some itself, so there the last
    // one splits: "cam?id=1=film.mp4" gives "cam?id=1" and "film.mp4".
    auto pair = [&](bool lastEquals) {
      std::string text = value();
      auto equals = lastEquals ? text.rfind('=') : text.find('=');
      if (equals == std::string::npos || equals == 0 || equals + 1 == text.size())
        throw UsageError(option + " takes WHAT=PATH, not " + text);
      return std::pair{text.substr(0, equals), std::filesystem::path(text.substr(equals + 1))};
    };
    // Returns at once, so a mistake in a later option goes unreported, while one in an earlier
    // option has already thrown.
    if (option == "--help" || option == "--version") {
      world.shows = option == "--help" ? World::Shows::Help : World::Shows::Version;
      return world;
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
      // Cars that are on and cars that are off share one list, and its size before this car is
      // added numbers the made-up address. A switched-off car therefore takes up a number too.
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
      // The default of -1 stands for no limit given, so a negative number must not come from the
      // user. 0 is allowed.
      if (world.cameraFailsAfter < 0) throw UsageError("--camera-fails-after: less than 0");
    } else if (option == "--mic") {
      world.recordings.emplace_back(value());
      // Takes in the arguments that follow, up to the next one that starts with "--", so a pattern
      // the shell has expanded to several files works. "--mic a.wav b.wav --fast" adds two
      // recordings and leaves --fast to the loop.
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
    // An inline value still here was not asked for by the option's branch, as in "--fast=1". A new
    // option without a value needs no check of its own.
    if (inlineValue) throw UsageError(option + " takes no value");
  }
  return world;
}

// "none" leaves the radio with an empty list, while every other state lists hci0 with at most one
// flag set. So "blocked" is an adapter that is there, soft-blocked and not powered. In every state
// but "on" the radio is also told to fail with the missing-device error.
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

// Builds the whole text first and writes it with one call. `pictures` needs at least as many
// entries as there are cameras and streams together, since it is read without a range check.
void describeWorld(const World& world, const std::vector<std::size_t>& pictures) {
  std::string text = "tarvelo-sim: a simulated world with ";
  if (world.adapter != "on") text += "a Bluetooth adapter " + world.adapter + ", ";
  if (world.cars.empty()) text += "no car";
  for (std::size_t index = 0; index < world.cars.size(); ++index) {
    const CarOption& car = world.cars[index];
    text += (index > 0 ? ", " : "") + std::string(car.on ? "the car " : "the switched-off car ") +
            car.name + " (" + car.address + ")";
  }
  // Runs on through both loops: with two cameras and one stream, the cameras read entries 0 and 1
  // and the stream entry 2. Busy cameras play nothing and have no entry.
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
  // Names only the first car that is switched on, as one that is off would refuse the connection.
  // Doctor mode runs nothing and so has no prompt to answer.
  for (const auto& car : world.cars)
    if (car.on && !world.doctor) {
      text +=
          "tarvelo-sim: at the prompt 智能小车蓝牙编号： type the car's name: " + car.name + "\n";
      break;
    }
  std::fputs(text.c_str(), stderr);
}

}  // namespace tarvelo::sim
