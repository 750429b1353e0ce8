// Whole runs of the system in the simulated world and in virtual time: start-up, the link
// manager finding the car by the typed name, the owner watch, and gesture control until the exit
// gesture, with the colour plug-ins judging the frames in the embedded interpreter.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "app/startup.h"
#include "colour_plugin.h"
#include "frames.h"
#include "link/frames.h"
#include "support/sim_world.h"
#include "support/working_directory.h"
#include "vision/gesture_control.h"
#include "vision/owner_watch.h"
#include "vision_world.h"

namespace tarvelo {
namespace {

using ::testing::ElementsAre;
using testing::solidFrame;

constexpr const char* kStream = "rtsp://192.168.4.1:554/stream";

ControlTasks gestureMode() {
  return ControlTasks{vision::catch_video,
                      [](System&, link::Connection&) -> Task {
                        throw std::logic_error("voice control runs only in speech mode");
                        co_return;
                      },
                      vision::gestureControl};
}

struct Scenario : ::testing::Test {
  testing::TemporaryWorkingDirectory directory;
  testing::SimWorld world;

  void SetUp() override {
    testing::installColourPlugin(
        directory.path(), "face",
        {{"blue", "stranger:0.88 | Owner_Tom:0.12"}, {"red", "stranger:0.07 | Owner_Tom:0.93"}});
    testing::installColourPlugin(directory.path(), "gesture",
                                 {{"green", "forward_palm:0.91"}, {"white", "bye_wave:0.97"}});
    world.radio.addDevice("Headphones", "11:11:11:11:11:11");
    world.radio.addCar("Tarvelo", "22:22:22:22:22:22", {testing::serialPort("22:22:22:22:22:22")});
    world.console.type("Tarvelo");
  }

  void configure(const std::string& visitMode) {
    directory.write("Config.ini",
                    "[controlMode]\nmode = gesture\n[camera]\nvisit_mode = " + visitMode +
                        "\n[faceClassName]\nmaster = owner\nconfidence = 0.6\n"
                        "[gestureClassName]\nforward = forward\nbackward = back\nleft = left\n"
                        "right = right\nstop = stop\nexit = bye\nconfidence = 0.6\n");
  }

  std::vector<std::pair<double, std::string>> carFrames() {
    std::vector<std::pair<double, std::string>> frames;
    for (const auto& received : world.radio.car("Tarvelo")->received())
      frames.emplace_back(received.time, received.frame);
    return frames;
  }

  double timeOf(const std::string& line) const { return world.console.timeOf(line); }
};

TEST_F(Scenario, FromTheCarsNameToTheExitGestureOnTheComputersCamera) {
  configure("0");
  // Each camera task's probe takes one shot before the task opens the camera for real.
  world.cameras.attach(0, sim::filming({solidFrame(testing::kBlack), solidFrame(testing::kBlue),
                                        solidFrame(testing::kRed), solidFrame(testing::kBlack),
                                        solidFrame(testing::kGreen), solidFrame(testing::kWhite)}));

  EXPECT_EQ(runTarvelo(world.devices(), world.clock, gestureMode()), 0);

  EXPECT_EQ(world.console.errors(), "");
  EXPECT_THAT(testing::coloursSeen(directory.path(), "face"), ElementsAre("blue", "red"));
  EXPECT_THAT(testing::coloursSeen(directory.path(), "gesture"), ElementsAre("green", "white"));
  std::vector<std::string> story = testing::linesAmong(
      world.console.texts(),
      {"开始启动小车：", "小车启动", "Starting connection manager.", "智能小车蓝牙编号：Tarvelo",
       "Connected to Tarvelo", "等待小车主人", "主人，你好！", "小车亮灯", "摄像头关闭",
       "退出拍摄程序", "手势识别结果：forward_palm", "Sent: $1,0,0,0,0,0,0,0,0#",
       "Sent: $0,0,0,0,0,0,0,0,0#", "手势识别结果：bye_wave", "Disconnecting...", "True",
       "程序结束,记得关闭小车哦~"});
  EXPECT_THAT(story,
              ElementsAre("开始启动小车：", "小车启动", "Starting connection manager.",
                          "智能小车蓝牙编号：Tarvelo", "Connected to Tarvelo", "等待小车主人",
                          "主人，你好！", "小车亮灯", "摄像头关闭", "退出拍摄程序",
                          "手势识别结果：forward_palm", "Sent: $1,0,0,0,0,0,0,0,0#",
                          "Sent: $0,0,0,0,0,0,0,0,0#", "手势识别结果：bye_wave", "Disconnecting...",
                          "True", "程序结束,记得关闭小车哦~"));
  EXPECT_EQ(world.console.texts().back(), "程序结束,记得关闭小车哦~");

  // The car hears the buzzer, the owner's lamp, one forward pulse and the farewell.
  auto frames = carFrames();
  ASSERT_EQ(frames.size(), 6u);
  EXPECT_EQ(frames[0].second, link::fengmingqiStr);
  EXPECT_EQ(frames[1].second, link::liangdengStr);
  EXPECT_EQ(frames[2].second, link::qianjinStr);
  EXPECT_EQ(frames[3].second, link::tingzhiStr);
  EXPECT_EQ(frames[4].second, link::liangdengStr);
  EXPECT_EQ(frames[5].second, link::fengmingqiStr);
  // The owner watch starts within its 3 s poll of the link becoming ready (1 s after the
  // buzzer); gesture control within its 2 s poll of the owner being recognised.
  double ready = frames[0].first + 1;
  double opened = timeOf("等待小车主人");
  EXPECT_GE(opened, ready);
  EXPECT_LE(opened, ready + 3);
  EXPECT_GE(frames[2].first, frames[1].first);
  EXPECT_LE(frames[2].first, frames[1].first + 2);
  EXPECT_DOUBLE_EQ(frames[3].first, frames[2].first + 1);
  EXPECT_DOUBLE_EQ(frames[4].first, frames[3].first + 2);
  EXPECT_DOUBLE_EQ(frames[5].first, frames[4].first + 2);
  EXPECT_TRUE(world.radio.car("Tarvelo")->closed());
  // The owner watch destroyed its window; gesture control made it again and kept it.
  std::vector<std::string> preview = world.preview.eventTexts();
  EXPECT_EQ(std::count(preview.begin(), preview.end(), "destroy"), 1);
  EXPECT_EQ(preview.back(), "wait 2");
}

TEST_F(Scenario, ANetworkCameraIsReachedOverItsWifiAfterTheCarIsFound) {
  configure(kStream);
  world.wifi.addNetwork("CarCam", "pass word");
  world.console.type("CarCam");
  world.console.type("pass word");
  world.cameras.attach(kStream,
                       sim::filming({solidFrame(testing::kRed), solidFrame(testing::kGreen),
                                     solidFrame(testing::kWhite)}));

  EXPECT_EQ(runTarvelo(world.devices(), world.clock, gestureMode()), 0);

  EXPECT_THAT(world.console.prompts(),
              ElementsAre("智能小车蓝牙编号：", "摄像头wifi名称：", "摄像头wifi密码："));
  // Only the owner watch joins the Wi-Fi; gesture control opens the stream as it is.
  EXPECT_THAT(world.wifi.requests(), ElementsAre("interfaces", "disconnect wlan0",
                                                 "connect wlan0 CarCam", "status wlan0"));
  EXPECT_GE(timeOf("等待小车主人") - timeOf("connect successfully!"), 1.0);
  EXPECT_THAT(testing::coloursSeen(directory.path(), "gesture"), ElementsAre("green", "white"));
  EXPECT_EQ(world.console.texts().back(), "程序结束,记得关闭小车哦~");
  EXPECT_EQ(world.console.transcript().find("pass word"), std::string::npos);
}

}  // namespace
}  // namespace tarvelo
