// OpenCV's preview window while gesture control runs: on an X server of the test's own (Xvfb),
// looked at with the X tools, and with no display at all.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "frames.h"
#include "gesture_fixture.h"
#include "link/frames.h"
#include "services.h"
#include "vision/preview.h"

namespace tarvelo {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::solidFrame;

struct WindowCheck {
  double time;
  bool listed;    // in the window tree under its title
  bool viewable;  // mapped and showing
};

// Looks at the screen once a second, between the other task's steps.
Task watchWindow(System& system, std::vector<WindowCheck>& checks) {
  co_await system.loop.pause(0.5);
  while (true) {
    std::string tree = testing::commandOutput("xwininfo -root -tree 2>&1");
    std::string window = testing::commandOutput("xwininfo -name 'Eye of Tarvelo' 2>&1");
    checks.push_back(WindowCheck{system.clock().now(),
                                 tree.find("\"Eye of Tarvelo\"") != std::string::npos,
                                 window.find("Map State: IsViewable") != std::string::npos});
    co_await system.loop.pause(1.0);
  }
}

struct RealPreview : testing::GestureFixture {
  RealPreview() : GestureFixture(true) {}
};

TEST_F(RealPreview, TheWindowIsOnTheScreenWhileGestureControlRuns) {
  testing::VirtualDisplay display;
  testing::readyLink(world, connection);
  world.cameras.attach(testing::kHands,
                       sim::filming({solidFrame(testing::kGreen), solidFrame(testing::kYellow),
                                     solidFrame(testing::kYellow), solidFrame(testing::kWhite)}));
  std::vector<WindowCheck> checks;
  world.loop.schedule(watchWindow(world.system, checks), "window watch");

  EXPECT_EQ(run(), TaskLoop::Outcome::Stopped);

  // Gesture control runs from 0 until the exit gesture's farewell ends at 10.
  EXPECT_EQ(world.clock.now(), 10.0);
  ASSERT_EQ(checks.size(), 10u);
  for (const WindowCheck& check : checks) {
    EXPECT_TRUE(check.listed) << "at " << check.time;
    EXPECT_TRUE(check.viewable) << "at " << check.time;
  }
  EXPECT_THAT(testing::commandOutput("xwininfo -name 'Eye of Tarvelo' 2>&1"),
              HasSubstr("IsViewable"));
  EXPECT_THAT(world.console.texts(), Not(Contains(std::string(vision::kNoDisplayMessage))));
}

TEST_F(RealPreview, WithoutADisplayTheProgramGoesOnWithoutTheWindowAndSaysSoOnce) {
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  sim::VirtualCar& car = testing::readyLink(world, connection);
  world.cameras.attach(testing::kHands,
                       sim::filming({solidFrame(testing::kGreen), solidFrame(testing::kYellow),
                                     solidFrame(testing::kWhite)}));

  EXPECT_EQ(run(), TaskLoop::Outcome::Stopped);

  int said = 0;
  for (const auto& line : world.console.texts()) said += line == vision::kNoDisplayMessage;
  EXPECT_EQ(said, 1);
  EXPECT_EQ(world.console.texts().front(), vision::kNoDisplayMessage);
  EXPECT_EQ(car.frames().front(), link::qianjinStr);
  EXPECT_EQ(world.console.texts().back(), "程序结束,记得关闭小车哦~");
}

}  // namespace
}  // namespace tarvelo
