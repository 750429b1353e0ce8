#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "sim/virtual_car.h"

namespace tarvelo::sim {

// tarvelo-sim's --help.
extern const char* const kUsage;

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
  // --help or --version: what to show instead of a run, the options after it unread.
  enum class Shows { Run, Help, Version };
  Shows shows = Shows::Run;
};

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The world the command line describes. Throws UsageError.
World parseOptions(int argc, char** argv);

// The adapter of --adapter. Only a powered adapter finds cars; the stack then answers as BlueZ
// does when it has no adapter that is up.
void setAdapter(VirtualRadio& radio, const std::string& state);

// The world's summary on standard error before the run; `pictures` holds how many pictures each
// --camera and then each --stream plays.
void describeWorld(const World& world, const std::vector<std::size_t>& pictures);

}  // namespace tarvelo::sim
