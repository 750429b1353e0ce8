// OpenCV's preview window while gesture control runs, and tarvelo-sim's car window: on an X
// server of the test's own (Xvfb), looked at with the X tools, with no display at all, and with
// displays that are named but cannot be opened.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "frames.h"
#include "gesture_fixture.h"
#include "link/frames.h"
#include "services.h"
#include "sim/car_display.h"
#include "vision/opencv_preview.h"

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

// A display that the environment names but that cannot be opened. Qt ends the whole process
// when it cannot open its display, so each of these must be found out before Qt is touched.
enum class Unusable {
  NothingOnTheXDisplay,     // DISPLAY=:99 with no X server there
  XServerRefusesUs,         // an X server that wants a cookie this process does not have
  NothingOnTheWaylandName,  // only WAYLAND_DISPLAY, and no compositor there
  WaylandButQtTakesX11,     // a compositor's socket, but Qt 5 goes to X11 unless told otherwise
  QtToldWaylandNothingThere,
  QtToldAPlatformNeedingHardware,  // the Linux frame buffer, which this computer lacks
};

struct UnusableCase {
  std::string name;
  Unusable display;
};

// A local socket that accepts connections, standing in for a Wayland compositor's.
class ListeningSocket {
 public:
  explicit ListeningSocket(const std::filesystem::path& path) {
    descriptor_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::bind(descriptor_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(descriptor_, 4) != 0)
      throw std::runtime_error("cannot listen on " + path.string());
  }
  ~ListeningSocket() { ::close(descriptor_); }
  ListeningSocket(const ListeningSocket&) = delete;
  ListeningSocket& operator=(const ListeningSocket&) = delete;

 private:
  int descriptor_ = -1;
};

// An X display number with no server: 99, or the next one without a socket or lock file.
std::string displayWithoutServer() {
  for (int number = 99;; ++number) {
    std::string text = std::to_string(number);
    if (!std::filesystem::exists("/tmp/.X11-unix/X" + text) &&
        !std::filesystem::exists("/tmp/.X" + text + "-lock"))
      return ":" + text;
  }
}

// Sets up the environment for one unusable display, and whatever stands behind it.
class UnusableEnvironment {
 public:
  explicit UnusableEnvironment(Unusable display) : runtime_("tarvelo-runtime") {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XAUTHORITY"})
      ::unsetenv(name);
    ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
    switch (display) {
      case Unusable::NothingOnTheXDisplay:
        ::setenv("DISPLAY", displayWithoutServer().c_str(), 1);
        break;
      case Unusable::XServerRefusesUs:
        server_ = std::make_unique<testing::VirtualDisplay>(true);
        break;
      case Unusable::NothingOnTheWaylandName:
        ::setenv("WAYLAND_DISPLAY", "wayland-tarvelo", 1);
        break;
      case Unusable::WaylandButQtTakesX11:
        compositor_ = std::make_unique<ListeningSocket>(runtime_.path() / "wayland-tarvelo");
        ::setenv("WAYLAND_DISPLAY", "wayland-tarvelo", 1);
        break;
      case Unusable::QtToldWaylandNothingThere:
        ::setenv("QT_QPA_PLATFORM", "wayland", 1);
        ::setenv("WAYLAND_DISPLAY", "wayland-tarvelo", 1);
        break;
      case Unusable::QtToldAPlatformNeedingHardware:
        ::setenv("QT_QPA_PLATFORM", "linuxfb:fb=/dev/tarvelo-no-fb", 1);
        break;
    }
  }
  ~UnusableEnvironment() {
    for (const char* name : {"WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) ::unsetenv(name);
  }

 private:
  testing::TemporaryFolder runtime_;
  std::unique_ptr<testing::VirtualDisplay> server_;
  std::unique_ptr<ListeningSocket> compositor_;
};

struct UnusableDisplay : RealPreview, ::testing::WithParamInterface<UnusableCase> {};

TEST_P(UnusableDisplay, IsNoDisplayThePreviewIsLeftOutAndTheProgramSaysSoOnce) {
  UnusableEnvironment environment(GetParam().display);
  sim::VirtualCar& car = testing::readyLink(world, connection);
  world.cameras.attach(testing::kHands,
                       sim::filming({solidFrame(testing::kGreen), solidFrame(testing::kWhite)}));

  EXPECT_EQ(run(), TaskLoop::Outcome::Stopped);

  int said = 0;
  for (const auto& line : world.console.texts()) said += line == vision::kNoDisplayMessage;
  EXPECT_EQ(said, 1);
  EXPECT_EQ(world.console.texts().front(), vision::kNoDisplayMessage);
  EXPECT_EQ(car.frames().front(), link::qianjinStr);
  EXPECT_EQ(world.console.texts().back(), "程序结束,记得关闭小车哦~");
}

TEST_P(UnusableDisplay, TheCarWindowIsLeftOutAndTheCarStillShownOnTheLog) {
  UnusableEnvironment environment(GetParam().display);
  testing::TemporaryFolder folder("tarvelo-car-log");
  std::FILE* log = std::fopen((folder.path() / "car.log").c_str(), "w+");
  ASSERT_NE(log, nullptr);
  {
    sim::CarDisplay display(log, true);
    display.receive(sim::VirtualCar::Received{0.5, std::string(link::qianjinStr)});
    display.refresh(1.0);
    display.refresh(2.0);
  }
  std::fclose(log);
  EXPECT_THAT(testing::commandOutput("cat '" + (folder.path() / "car.log").string() + "'"),
              HasSubstr("forward"));
}

INSTANTIATE_TEST_SUITE_P(
    RealPreview, UnusableDisplay,
    ::testing::Values(
        UnusableCase{"NothingOnTheXDisplay", Unusable::NothingOnTheXDisplay},
        UnusableCase{"XServerRefusesUs", Unusable::XServerRefusesUs},
        UnusableCase{"NothingOnTheWaylandName", Unusable::NothingOnTheWaylandName},
        UnusableCase{"WaylandButQtTakesX11", Unusable::WaylandButQtTakesX11},
        UnusableCase{"QtToldWaylandNothingThere", Unusable::QtToldWaylandNothingThere},
        UnusableCase{"QtToldAPlatformNeedingHardware", Unusable::QtToldAPlatformNeedingHardware}),
    [](const ::testing::TestParamInfo<UnusableCase>& info) { return info.param.name; });

TEST(CarWindow, IsOnTheScreenOfARealDisplay) {
  testing::VirtualDisplay screen;
  testing::TemporaryFolder folder("tarvelo-car-log");
  std::FILE* log = std::fopen((folder.path() / "car.log").c_str(), "w");
  ASSERT_NE(log, nullptr);
  sim::CarDisplay display(log, true);
  display.receive(sim::VirtualCar::Received{0.5, std::string(link::qianjinStr)});
  for (double time = 1.0; time <= 2.0; time += 0.1) display.refresh(time);

  EXPECT_THAT(testing::commandOutput("xwininfo -name 'Tarvelo car' 2>&1"),
              HasSubstr("Map State: IsViewable"));
  std::fclose(log);
}

}  // namespace
}  // namespace tarvelo
