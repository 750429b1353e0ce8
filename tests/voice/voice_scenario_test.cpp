// Whole runs of the system in speech mode, in the simulated world and in virtual time: start-up,
// the link manager finding the car by the typed name, the owner watch recognising the owner on
// the computer's camera, and voice control driving the car by spoken commands until the exit
// word, with the plug-ins running in the embedded interpreter.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include <opencv2/core.hpp>

#include "app/startup.h"
#include "link/frames.h"
#include "vision/owner_watch.h"
#include "voice/voice_control.h"
#include "voice_world.h"

namespace tarvelo {
namespace {

using ::testing::ElementsAre;

ControlTasks speechMode() {
  return ControlTasks{vision::catch_video, voice::voiceControl,
                      [](System&, link::Connection&) -> Task {
                        throw std::logic_error("gesture control runs only in gesture mode");
                        co_return;
                      }};
}

struct VoiceScenario : ::testing::Test {
  testing::TemporaryWorkingDirectory directory{"tarvelo-voice-scenario"};
  testing::SimWorld world;

  void SetUp() override {
    directory.write("Config.ini", testing::kVoiceConfig);
    testing::installOwnerFacePlugin(directory.path());
    testing::installSpeechPlugin(directory.path());
    world.radio.addDevice("Headphones", "11:11:11:11:11:11");
    world.radio.addCar("Tarvelo", "22:22:22:22:22:22", {testing::serialPort("22:22:22:22:22:22")});
    world.console.type("Tarvelo");
    const cv::Mat face(48, 64, CV_8UC3, cv::Scalar(90, 120, 200));
    world.cameras.attach(0, sim::filming({face, face, face, face}));
  }

  void say(int frequency) { world.microphone.queue(sim::Sound::tone(0.5, frequency)); }
};

TEST_F(VoiceScenario, FromTheCarsNameToTheExitWord) {
  say(testing::kForwardTone);
  say(testing::kBackwardTone);
  say(testing::kExitTone);

  EXPECT_EQ(runTarvelo(world.devices(), world.clock, speechMode()), 0);

  EXPECT_EQ(world.console.errors(), "");
  EXPECT_THAT(
      testing::linesAmong(
          world.console.texts(),
          {"开始启动小车：", "小车启动", "智能小车蓝牙编号：Tarvelo", "Connected to Tarvelo",
           "主人，你好！", "小车亮灯", "请发语音命令：", "语音识别结果：forward_word",
           "语音识别结果：backward_word", "语音识别结果：goodbye_word", "Disconnecting...",
           "程序结束,记得关闭小车哦~"}),
      ElementsAre("开始启动小车：", "小车启动", "智能小车蓝牙编号：Tarvelo", "Connected to Tarvelo",
                  "主人，你好！", "小车亮灯", "请发语音命令：", "语音识别结果：forward_word",
                  "语音识别结果：backward_word", "语音识别结果：goodbye_word", "Disconnecting...",
                  "程序结束,记得关闭小车哦~"));
  EXPECT_EQ(world.console.texts().back(), "程序结束,记得关闭小车哦~");

  // The recordings reached the speech plug-in in the order spoken, each whole.
  const auto heard = testing::recordingsHeard(directory.path());
  ASSERT_EQ(heard.size(), 3u);
  EXPECT_EQ(heard[0].first, testing::kForwardTone);
  EXPECT_EQ(heard[1].first, testing::kBackwardTone);
  EXPECT_EQ(heard[2].first, testing::kExitTone);
  for (auto [frequency, seconds] : heard) EXPECT_NEAR(seconds, 2.5, 0.05);

  // Buzzer, the owner's lamp, forward and stop, backward and stop, the farewell.
  const auto frames = testing::framesReceived(*world.radio.car("Tarvelo"));
  ASSERT_EQ(frames.size(), 8u);
  const std::vector<std::string_view> expected = {
      link::fengmingqiStr, link::liangdengStr, link::qianjinStr,   link::tingzhiStr,
      link::houtuiStr,     link::tingzhiStr,   link::liangdengStr, link::fengmingqiStr};
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(frames[i].second, expected[i]);
  // Voice control starts within its 2 s poll of the owner being recognised; a recording of a
  // half-second word is seen ended at its third poll, and the next begins after the move pulse.
  const auto opens = world.microphone.openTimes();
  ASSERT_EQ(opens.size(), 3u);
  EXPECT_GE(opens[0], frames[1].first);
  EXPECT_LE(opens[0], frames[1].first + 2);
  EXPECT_DOUBLE_EQ(frames[2].first, opens[0] + 3);
  EXPECT_DOUBLE_EQ(opens[1], frames[3].first);
  EXPECT_DOUBLE_EQ(frames[4].first, opens[1] + 3);
  EXPECT_DOUBLE_EQ(frames[6].first, opens[2] + 3);
  EXPECT_DOUBLE_EQ(frames[7].first, frames[6].first + 2);
  EXPECT_TRUE(world.radio.car("Tarvelo")->closed());
}

}  // namespace
}  // namespace tarvelo
