#pragma once

// A simulated world for the vision tests: virtual clock, scripted console, the virtual radio,
// simulated cameras, preview and Wi-Fi (or a real Wi-Fi service), and the task loop with the
// shared system record.

#include <memory>
#include <string>

#include "core/system.h"
#include "core/task_loop.h"
#include "link/connection.h"
#include "support/sim_world.h"
#include "vision/opencv_preview.h"

namespace tarvelo::testing {

struct VisionWorld : SimWorld {
  // With a Wi-Fi service, that one instead of the simulated one; with realPreview, OpenCV's
  // window (on whatever display the environment names) instead of the simulated one.
  explicit VisionWorld(vision::WifiService* wifiService = nullptr, bool realPreview = false)
      : openCvPreview(realPreview ? std::make_unique<vision::OpenCvPreview>(console) : nullptr),
        system{loop, Devices{console, radio, radio, cameras, previewInUse(),
                             wifiService != nullptr ? *wifiService : wifi, microphone}} {}

  vision::Preview& previewInUse() {
    if (openCvPreview) return *openCvPreview;
    return preview;
  }

  std::unique_ptr<vision::OpenCvPreview> openCvPreview;
  TaskLoop loop{clock, [this](const std::string& task, const std::string& description) {
                  console.err(task + ": " + description + "\n");
                }};
  System system;
};

// A car in reach and a link to it that is ready for use, as the link manager leaves it.
inline sim::VirtualCar& readyLink(VisionWorld& world, link::Connection& connection) {
  sim::VirtualCar& car = world.radio.addCar("Tarvelo", "22:22:22:22:22:22");
  connection.client = world.radio.openSocket(link::Protocol::Rfcomm);
  connection.client->connect(car.address(), 1);
  connection.connected = true;
  connection.connectIndicate = true;
  return car;
}

// Ends the run at a virtual time, whatever else is going on.
inline Task stopAt(System& system, double time) {
  co_await system.loop.pause(time - system.clock().now());
  system.loop.stop();
}

}  // namespace tarvelo::testing
