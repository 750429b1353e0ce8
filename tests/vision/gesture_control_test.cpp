// Gesture control in the simulated world, in virtual time, with the colour plug-in deciding from
// the snapshots' content in the real embedded interpreter.
#include "vision/gesture_control.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "colour_plugin.h"
#include "frames.h"
#include "gesture_fixture.h"
#include "link/frames.h"

namespace tarvelo {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::solidFrame;

using GestureControl = testing::GestureFixture;

TEST_F(GestureControl, DrivesByGesturesAndTheExitGestureEndsTheProgram) {
  sim::VirtualCar& car = testing::readyLink(world, connection);
  world.cameras.attach(testing::kHands,
                       sim::filming({solidFrame(testing::kGreen), solidFrame(testing::kYellow),
                                     solidFrame(testing::kWhite), solidFrame(testing::kGreen)}));

  EXPECT_EQ(run(), TaskLoop::Outcome::Stopped);

  EXPECT_THAT(testing::coloursSeen(directory.path(), "gesture"),
              ElementsAre("green", "yellow", "white"));
  // Forward: the forward frame, the stop frame 1 s later, the next frame 2 s after that. Below
  // the confidence: None, nothing sent, the next frame 2 s later. Exit: lamp, 2 s, buzzer, 1 s,
  // and the link closed.
  std::vector<std::pair<double, std::string>> frames;
  for (const auto& received : car.received()) frames.emplace_back(received.time, received.frame);
  using Frame = std::pair<double, std::string>;
  EXPECT_THAT(frames, ElementsAre(Frame{0, std::string(link::qianjinStr)},
                                  Frame{1, std::string(link::tingzhiStr)},
                                  Frame{5, std::string(link::liangdengStr)},
                                  Frame{7, std::string(link::fengmingqiStr)}));
  EXPECT_TRUE(car.closed());
  EXPECT_DOUBLE_EQ(timeOfEvent("read cam://hands #1"), 3.0);
  EXPECT_DOUBLE_EQ(timeOfEvent("read cam://hands #2"), 5.0);
  // No frame is read after the exit gesture.
  EXPECT_EQ(world.cameras.shotsTaken(testing::kHands), 3);
  EXPECT_EQ(world.clock.now(), 8.0);
  EXPECT_THAT(
      testing::linesAmong(
          world.console.texts(),
          {testing::kGestureOpening, "['forward_palm:0.91\\n', 'left:0.05\\n']",
           "手势识别结果：forward_palm", "Sent: $1,0,0,0,0,0,0,0,0#", "Sent: $0,0,0,0,0,0,0,0,0#",
           "手势识别结果：None", "手势识别结果：bye_wave", "Disconnecting...", "True",
           "程序结束,记得关闭小车哦~"}),
      ElementsAre(testing::kGestureOpening, "['forward_palm:0.91\\n', 'left:0.05\\n']",
                  "手势识别结果：forward_palm", "Sent: $1,0,0,0,0,0,0,0,0#",
                  "Sent: $0,0,0,0,0,0,0,0,0#", "手势识别结果：None", "手势识别结果：bye_wave",
                  "Disconnecting...", "True", "程序结束,记得关闭小车哦~"));
  EXPECT_EQ(world.console.texts().back(), "程序结束,记得关闭小车哦~");
  // The window stays open: shown with a 2 ms key wait, never destroyed.
  EXPECT_THAT(world.preview.eventTexts(),
              ElementsAre("create", "show 64x48", "wait 2", "show 64x48", "wait 2", "show 64x48",
                          "wait 2"));
  EXPECT_FALSE(world.system.moveState);
}

TEST_F(GestureControl, WaitsForTheOwnerCheckingEveryTwoSeconds) {
  world.system.masterState = false;
  testing::readyLink(world, connection);
  world.cameras.attach(testing::kHands, sim::filming({solidFrame(testing::kWhite)}));
  world.loop.schedule(
      [](System& system) -> Task {
        co_await system.loop.pause(5);
        system.masterState = true;
      }(world.system),
      "owner watch");

  run();

  EXPECT_DOUBLE_EQ(timeOfEvent("open cam://hands"), 6.0);
}

TEST_F(GestureControl, NoCameraAtAllEndsTheTask) {
  configure("0");
  testing::readyLink(world, connection);

  run(100);

  EXPECT_THAT(world.console.texts(),
              ElementsAre(testing::kGestureOpening, "我尽力了，但找不到电脑摄像头",
                          "请检查摄像头，然后再次启动本程序"));
}

TEST_F(GestureControl, AStreamThatCannotBeReachedIsReportedEveryThirtySeconds) {
  testing::readyLink(world, connection);

  run(100);

  std::vector<double> times;
  for (const auto& line : world.console.lines())
    if (line.text == "不能打开摄像头，请检查摄像头是否连接") times.push_back(line.time);
  EXPECT_EQ(times, (std::vector<double>{0, 30, 60, 90}));
  EXPECT_THAT(world.wifi.requests(), IsEmpty());
}

TEST_F(GestureControl, AFailedReadReopensTheCameraThreeSecondsLater) {
  sim::VirtualCar& car = testing::readyLink(world, connection);
  sim::SimulatedCamera camera =
      sim::filming({solidFrame(testing::kYellow), solidFrame(testing::kWhite)});
  camera.failAfter = 1;
  world.cameras.attach(testing::kHands, camera);

  run();

  // yellow at 0, None, 2 s; the read fails at 2; 3 s; reopened at 5, the exit gesture.
  EXPECT_THAT(world.cameras.eventTexts(),
              ElementsAre("open cam://hands", "read cam://hands #0", "read failed cam://hands",
                          "release cam://hands", "open cam://hands", "read cam://hands #1"));
  EXPECT_DOUBLE_EQ(timeOfEvent("read failed cam://hands"), 2.0);
  EXPECT_DOUBLE_EQ(timeOfEvent("read cam://hands #1"), 5.0);
  EXPECT_EQ(car.frames().front(), link::liangdengStr);
}

// A frame whose snapshot cannot be written is not judged, and the next one is read 3 s later,
// as after a failed read, not at once over and over.
TEST_F(GestureControl, AFrameWhoseSnapshotCannotBeWrittenIsNotJudgedAndTheNextWaits) {
  sim::VirtualCar& car = testing::readyLink(world, connection);
  std::filesystem::create_directories(directory.path() / "gesture" / "capturedImg.jpg");
  world.cameras.attach(testing::kHands,
                       sim::filming({solidFrame(testing::kGreen), solidFrame(testing::kGreen),
                                     solidFrame(testing::kGreen)}));

  run(8);

  std::vector<double> times;
  std::string failure =
      "图片保存失败，本帧不做识别：" + (directory.path() / "gesture" / "capturedImg.jpg").string();
  for (const auto& line : world.console.lines())
    if (line.text == failure) times.push_back(line.time);
  EXPECT_EQ(times, (std::vector<double>{0, 3, 6}));
  EXPECT_THAT(testing::coloursSeen(directory.path(), "gesture"), IsEmpty());
  EXPECT_THAT(car.frames(), IsEmpty());
}

}  // namespace
}  // namespace tarvelo
