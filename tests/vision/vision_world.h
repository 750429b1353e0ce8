#pragma once

// A simulated world for the vision tests: virtual clock, scripted console, the virtual radio,
// simulated cameras, preview and Wi-Fi (or a real Wi-Fi service), and the task loop with the
// shared system record.

#include <string>

#include "app/system.h"
#include "app/task_loop.h"
#include "sim/cameras.h"
#include "sim/microphone.h"
#include "sim/preview.h"
#include "sim/scripted_console.h"
#include "sim/virtual_car.h"
#include "sim/virtual_clock.h"
#include "sim/wifi.h"

namespace tarvelo::testing {

struct VisionWorld {
  explicit VisionWorld(vision::WifiService* wifiService = nullptr)
      : system{loop, Devices{console, radio, cameras, preview,
                             wifiService != nullptr ? *wifiService : wifi, microphone}} {}

  sim::VirtualClock clock;
  sim::ScriptedConsole console{clock};
  sim::VirtualRadio radio{clock};
  sim::SimulatedCameras cameras{clock};
  sim::SimulatedPreview preview{clock};
  sim::SimulatedWifi wifi;
  sim::SimulatedMicrophone microphone{clock};
  TaskLoop loop{clock, [this](const std::string& task, const std::string& description) {
                  console.err(task + ": " + description + "\n");
                }};
  System system;
};

}  // namespace tarvelo::testing
