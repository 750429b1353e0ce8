#pragma once

// Gesture control's test bench: a working directory with Config.ini and the colour plug-in as the
// gesture plug-in, the owner already recognised, and a run of the task until the exit gesture or
// a deadline.

#include <gtest/gtest.h>

#include <string>

#include "colour_plugin.h"
#include "support/working_directory.h"
#include "vision/gesture_control.h"
#include "vision_world.h"

namespace tarvelo::testing {

inline constexpr const char* kHands = "cam://hands";
inline constexpr const char* kGestureOpening =
    "正在打开摄像头准备拍摄手势图片，请稍等，如果长时间没有反应，请检查摄像头是否连接好";

class GestureFixture : public ::testing::Test {
 protected:
  explicit GestureFixture(bool realPreview = false) : world(nullptr, realPreview) {}

  void SetUp() override {
    configure(kHands);
    installColourPlugin(directory.path(), "gesture",
                        {{"green", "forward_palm:0.91 | left:0.05"},
                         {"yellow", "left:0.4 | forward_palm:0.3"},
                         {"white", "bye_wave:0.97"}});
    world.system.masterState = true;
  }

  void configure(const std::string& visitMode) {
    directory.write("Config.ini", "[camera]\nvisit_mode = " + visitMode +
                                      "\n[gestureClassName]\nforward = forward\nbackward = back\n"
                                      "left = left\nright = right\nstop = stop\nexit = bye\n"
                                      "confidence = 0.6\n");
  }

  TaskLoop::Outcome run(double until = 600) {
    world.loop.schedule(vision::gestureControl(world.system, connection), "gesture control");
    world.loop.schedule(stopAt(world.system, until), "deadline");
    return world.loop.run();
  }

  double timeOfEvent(const std::string& what) const {
    for (const auto& event : world.cameras.events())
      if (event.what == what) return event.time;
    return -1;
  }

  TemporaryWorkingDirectory directory;
  VisionWorld world;
  link::Connection connection{world.system};
};

}  // namespace tarvelo::testing
