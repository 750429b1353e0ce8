// Voice control in the simulated world, in virtual time: the simulated microphone plays tones, the
// tone plug-in judges the saved recordings in the real embedded interpreter, and the virtual car
// records the frames it receives.
#include "voice/voice_control.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "link/frames.h"
#include "voice/wave_file.h"
#include "voice_world.h"

namespace tarvelo {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Frame = std::pair<double, std::string>;

// Every recording below is a tone of half a second: it ends a little over 2.5 s after it began,
// so voice control sees it ended at its third poll, 3 s after the start.
constexpr double kWord = 0.5;

struct VoiceControl : ::testing::Test {
  testing::TemporaryWorkingDirectory directory{"tarvelo-voice"};
  testing::SimWorld world;
  TaskLoop loop{world.clock, [this](const std::string& task, const std::string& description) {
                  world.console.err(task + ": " + description + "\n");
                }};
  System system{loop, world.devices()};
  link::Connection connection{system};
  sim::VirtualCar& car = world.radio.addCar("Tarvelo", "22:22:22:22:22:22");

  void SetUp() override {
    directory.write("Config.ini", testing::kVoiceConfig);
    testing::installSpeechPlugin(directory.path());
    system.masterState = true;
    connection.client = world.radio.openSocket(link::Protocol::Rfcomm);
    connection.client->connect(car.address(), 1);
    connection.connected = true;
    connection.connectIndicate = true;
  }

  void say(int frequency) { world.microphone.queue(sim::Sound::tone(kWord, frequency)); }

  TaskLoop::Outcome run(double until = 600) {
    loop.schedule(voice::voiceControl(system, connection), "voice control");
    loop.schedule(
        [](System& system, double until) -> Task {
          co_await system.loop.pause(until);
          system.loop.stop();
        }(system, until),
        "deadline");
    return loop.run();
  }

  std::vector<int> tonesHeard() const {
    std::vector<int> tones;
    for (auto [frequency, seconds] : testing::recordingsHeard(directory.path()))
      tones.push_back(frequency);
    return tones;
  }
};

TEST_F(VoiceControl, DrivesBySpokenCommandsUntilTheExitWord) {
  say(testing::kForwardTone);
  say(testing::kStopTone);
  say(testing::kExitTone);

  EXPECT_EQ(run(), TaskLoop::Outcome::Stopped);

  // Each recording is the whole word and two seconds of quiet, less its first block.
  const auto heard = testing::recordingsHeard(directory.path());
  ASSERT_EQ(heard.size(), 3u);
  EXPECT_THAT(tonesHeard(),
              ElementsAre(testing::kForwardTone, testing::kStopTone, testing::kExitTone));
  for (auto [frequency, seconds] : heard) EXPECT_NEAR(seconds, kWord + 2, 0.05);

  // Forward for a second; stop, and stop again a second later; then the farewell: lamp, 2 s,
  // buzzer, 1 s, the link closed. A new recording starts as soon as a command is done.
  EXPECT_THAT(
      testing::framesReceived(car),
      ElementsAre(Frame{3, std::string(link::qianjinStr)}, Frame{4, std::string(link::tingzhiStr)},
                  Frame{7, std::string(link::tingzhiStr)}, Frame{8, std::string(link::tingzhiStr)},
                  Frame{11, std::string(link::liangdengStr)},
                  Frame{13, std::string(link::fengmingqiStr)}));
  EXPECT_TRUE(car.closed());
  EXPECT_THAT(world.microphone.openTimes(), ElementsAre(0, 4, 8));
  EXPECT_EQ(world.clock.now(), 14);
  EXPECT_FALSE(system.moveState);

  const std::string recording = (directory.path() / "speech" / "recordVoice.wav").string();
  const std::vector<std::string> oneCommand = {"录音中",
                                               "当前录音声音小于阈值超出时间限制后停止",
                                               "录音结束",
                                               "存储录音",
                                               "识别录音内容，请稍等",
                                               "开始执行：语音识别"};
  auto lines = world.console.texts();
  ASSERT_GE(lines.size(), 7u);
  EXPECT_EQ(lines[0], "请发语音命令：");
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.begin() + 7), oneCommand);
  EXPECT_THAT(
      testing::linesAmong(
          lines, {"['forward_word:0.9\\n', 'left_word:0.05\\n']", "语音识别结果：forward_word",
                  "['stop_word:0.95\\n']", "语音识别结果：stop_word", "语音识别结果：goodbye_word",
                  "Sent: $1,0,0,0,0,0,0,0,0#", "Sent: $0,0,0,0,0,0,0,0,0#", "Disconnecting...",
                  "True", "程序结束,记得关闭小车哦~"}),
      ElementsAre("['forward_word:0.9\\n', 'left_word:0.05\\n']", "语音识别结果：forward_word",
                  "Sent: $1,0,0,0,0,0,0,0,0#", "Sent: $0,0,0,0,0,0,0,0,0#", "['stop_word:0.95\\n']",
                  "语音识别结果：stop_word", "Sent: $0,0,0,0,0,0,0,0,0#",
                  "Sent: $0,0,0,0,0,0,0,0,0#", "语音识别结果：goodbye_word", "Disconnecting...",
                  "True", "程序结束,记得关闭小车哦~"));
  EXPECT_EQ(lines.back(), "程序结束,记得关闭小车哦~");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "请发语音命令："), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "录音中"), 3);
  EXPECT_EQ(world.console.errors(), "");
}

TEST_F(VoiceControl, ARecordingWithNothingKeptIsNotJudgedAndANewOneStarts) {
  // The file of an earlier recording, of the forward word: judging it again would drive on.
  std::vector<std::int16_t> earlier = sim::Sound::tone(1, testing::kForwardTone).samples;
  std::vector<std::uint8_t> bytes;
  for (std::int16_t sample : earlier) {
    bytes.push_back(static_cast<std::uint8_t>(sample & 0xff));
    bytes.push_back(static_cast<std::uint8_t>((sample >> 8) & 0xff));
  }
  voice::writeWave(directory.path() / "speech" / "recordVoice.wav", 1, 64000, bytes);
  world.microphone.queue(sim::Sound::silence());
  say(testing::kExitTone);

  run();

  EXPECT_THAT(tonesHeard(), ElementsAre(testing::kExitTone));
  // The silent recording hits the total limit just after 5 s and is seen ended at 6; the next
  // starts at once.
  EXPECT_THAT(world.microphone.openTimes(), ElementsAre(0, 6));
  auto lines = world.console.texts();
  ASSERT_GE(lines.size(), 7u);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 7),
            (std::vector<std::string>{"请发语音命令：", "录音中", "当前录音超出时间总长限制后停止",
                                      "录音结束", "存储录音", "未听到语音命令，请重新发语音命令",
                                      "录音中"}));
  EXPECT_THAT(testing::framesReceived(car),
              ElementsAre(Frame{9, std::string(link::liangdengStr)},
                          Frame{11, std::string(link::fengmingqiStr)}));
}

TEST_F(VoiceControl, ResultsThatNameNoCommandSendNothingAndTheNextRecordingStartsAtOnce) {
  say(testing::kUnsureTone);
  say(testing::kUnknownTone);
  say(testing::kUnlistedTone);
  say(testing::kExitTone);

  run();

  EXPECT_THAT(tonesHeard(), ElementsAre(testing::kUnsureTone, testing::kUnknownTone,
                                        testing::kUnlistedTone, testing::kExitTone));
  EXPECT_THAT(world.microphone.openTimes(), ElementsAre(0, 3, 6, 9));
  auto lines = world.console.texts();
  EXPECT_THAT(testing::linesAmong(
                  lines, {"语音识别结果：None", "未识别出有效指令", "语音识别结果：cough", "error",
                          "返回程序执行错误消息，该消息是：speech/: no class for 1300 Hz",
                          "语音识别结果：goodbye_word"}),
              ElementsAre("语音识别结果：None", "语音识别结果：cough", "未识别出有效指令",
                          "返回程序执行错误消息，该消息是：speech/: no class for 1300 Hz", "error",
                          "语音识别结果：goodbye_word"));
  // Only the farewell reaches the car.
  EXPECT_THAT(testing::framesReceived(car),
              ElementsAre(Frame{12, std::string(link::liangdengStr)},
                          Frame{14, std::string(link::fengmingqiStr)}));
}

TEST_F(VoiceControl, AFailingMicrophoneIsTriedAgainEveryTwoSecondsUntilItWorks) {
  world.microphone.queue(sim::Sound::failingToOpen("no default input device"));
  world.microphone.queue(sim::Sound::failingToOpen("no default input device"));
  world.microphone.queue(
      sim::Sound::tone(kWord, testing::kForwardTone).failingAfter(10, "device unplugged"));
  say(testing::kExitTone);

  EXPECT_EQ(run(), TaskLoop::Outcome::Stopped);

  // Opening fails 0.1 s in, seen at the next poll; 2 s later the next try.
  EXPECT_THAT(world.microphone.openTimes(), ElementsAre(0, 3, 6, 9));
  EXPECT_THAT(testing::timesOf(world.console, "录音设备打开失败：no default input device"),
              ElementsAre(0.1, 3.1));
  EXPECT_THAT(testing::timesOf(world.console, "录音设备读取失败：device unplugged"),
              ElementsAre(6 + 10 * 1024.0 / 64000));
  EXPECT_THAT(testing::timesOf(world.console, "录音结束"), ElementsAre(1, 4, 7, 12));
  // Nothing of the failed recordings is saved or judged; the prompt came once.
  EXPECT_THAT(testing::timesOf(world.console, "存储录音"), ElementsAre(12));
  EXPECT_THAT(testing::timesOf(world.console, "请发语音命令："), ElementsAre(0));
  EXPECT_THAT(tonesHeard(), ElementsAre(testing::kExitTone));
  EXPECT_THAT(testing::framesReceived(car),
              ElementsAre(Frame{12, std::string(link::liangdengStr)},
                          Frame{14, std::string(link::fengmingqiStr)}));
}

TEST_F(VoiceControl, AStalledMicrophoneFailsTheRecordingAndIsTriedAgainAfterTwoSeconds) {
  world.microphone.queue(sim::Sound::tone(kWord, testing::kForwardTone).stallingAfter(10, 3600));
  say(testing::kExitTone);

  EXPECT_EQ(run(), TaskLoop::Outcome::Stopped);

  // Block 11 was due 11 blocks in; a second later the recording fails, seen at the poll at 2 s;
  // 2 s later the next recording, the exit word, seen ended at 7.
  const auto failed =
      testing::timesOf(world.console, "录音设备读取失败：no audio from the device for over 1 s");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_NEAR(failed[0], 11 * 1024.0 / 64000 + 1, 2 * 1024.0 / 64000);
  EXPECT_THAT(world.microphone.openTimes(), ElementsAre(0, 4));
  EXPECT_THAT(testing::timesOf(world.console, "录音结束"), ElementsAre(2, 7));
  EXPECT_THAT(testing::timesOf(world.console, "存储录音"), ElementsAre(7));
  EXPECT_THAT(tonesHeard(), ElementsAre(testing::kExitTone));
  EXPECT_THAT(testing::framesReceived(car),
              ElementsAre(Frame{7, std::string(link::liangdengStr)},
                          Frame{9, std::string(link::fengmingqiStr)}));
}

TEST_F(VoiceControl, WaitsForTheOwnerCheckingEveryTwoSeconds) {
  system.masterState = false;
  loop.schedule(
      [](System& system) -> Task {
        co_await system.loop.pause(5);
        system.masterState = true;
      }(system),
      "owner watch");
  say(testing::kExitTone);

  run();

  EXPECT_THAT(world.microphone.openTimes(), ElementsAre(6));
  EXPECT_EQ(world.console.timeOf("请发语音命令："), 6);
}

TEST_F(VoiceControl, ARecordingThatCannotBeSavedEndsTheTask) {
  std::filesystem::remove_all(directory.path() / "speech");
  say(testing::kForwardTone);

  EXPECT_EQ(run(100), TaskLoop::Outcome::Stopped);

  EXPECT_THAT(world.console.errors(), ::testing::HasSubstr("voice control: "));
  EXPECT_THAT(world.console.errors(), ::testing::HasSubstr("recordVoice.wav"));
  EXPECT_THAT(world.microphone.openTimes(), ElementsAre(0));
  EXPECT_EQ(world.console.texts().back(), "存储录音");
  EXPECT_THAT(testing::framesReceived(car), IsEmpty());
}

}  // namespace
}  // namespace tarvelo
