#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/system.h"
#include "sim/cameras.h"
#include "sim/microphone.h"
#include "sim/preview.h"
#include "sim/scripted_console.h"
#include "sim/virtual_car.h"
#include "sim/virtual_clock.h"
#include "sim/wifi.h"

namespace tarvelo::testing {

// The whole simulated world on a virtual clock: what a test wires the system to.
struct SimWorld {
  sim::VirtualClock clock;
  sim::ScriptedConsole console{clock};
  sim::VirtualRadio radio{clock};
  sim::SimulatedCameras cameras{clock};
  sim::SimulatedPreview preview{clock};
  sim::SimulatedWifi wifi;
  sim::SimulatedMicrophone microphone{clock};

  SimWorld() {
    console.onLine([this](const std::string& line) {
      auto cue = cues_.find(line);
      if (cue != cues_.end()) cue->second(++seen_[line]);
    });
  }

  Devices devices() { return Devices{console, radio, radio, cameras, preview, wifi, microphone}; }

  // Acts each time the line is printed, with how many times it has been printed so far.
  void onLine(const std::string& line, std::function<void(int)> action) {
    cues_[line] = std::move(action);
  }

 private:
  std::map<std::string, std::function<void(int)>> cues_;
  std::map<std::string, int> seen_;
};

inline link::ServiceRecord serialPort(const std::string& address) {
  return sim::serialPortService(address);
}

// The lines that are one of the given texts, in the order printed.
inline std::vector<std::string> linesAmong(const std::vector<std::string>& lines,
                                           const std::set<std::string>& texts) {
  std::vector<std::string> kept;
  for (const auto& line : lines)
    if (texts.contains(line)) kept.push_back(line);
  return kept;
}

}  // namespace tarvelo::testing
