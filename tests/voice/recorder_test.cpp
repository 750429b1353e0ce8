#include "voice/record.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "sim/microphone.h"
#include "sim/scripted_console.h"
#include "sim/virtual_clock.h"
#include "tests/support/working_directory.h"
#include "voice/wave_file.h"

namespace tarvelo::voice {
namespace {

constexpr double kBlockSeconds = 1024.0 / 64000;
constexpr char kTotalLimit[] = "当前录音超出时间总长限制后停止";
constexpr char kQuietLimit[] = "当前录音声音小于阈值超出时间限制后停止";

std::vector<std::int16_t> keptSamples(const Recorder& recorder) {
  std::vector<std::int16_t> samples;
  for (const auto& block : recorder._frames)
    for (std::size_t i = 0; i + 1 < block.size(); i += 2)
      samples.push_back(static_cast<std::int16_t>(block[i] | (block[i + 1] << 8)));
  return samples;
}

// What the microphone delivered from sample `start` on, `count` samples.
std::vector<std::int16_t> heard(const sim::Sound& sound, std::size_t start, std::size_t count) {
  std::vector<std::int16_t> samples;
  for (std::size_t i = start; i < start + count; ++i)
    samples.push_back(i < sound.samples.size() ? sound.samples[i] : sound.rest);
  return samples;
}

// Speech-like sound: tone for each of `spans` (seconds of tone, seconds of silence), in order.
sim::Sound spoken(std::initializer_list<std::pair<double, double>> spans) {
  sim::Sound sound;
  for (auto [toneSeconds, quietSeconds] : spans) {
    auto tone = sim::Sound::tone(toneSeconds, 440).samples;
    sound.samples.insert(sound.samples.end(), tone.begin(), tone.end());
    sound.samples.resize(sound.samples.size() + static_cast<std::size_t>(quietSeconds * 64000));
  }
  return sound;
}

// A recording on the simulated microphone, polled once a second as voice control polls it.
struct Recording {
  sim::VirtualClock clock;
  sim::ScriptedConsole console{clock};
  sim::SimulatedMicrophone microphone{clock};

  void run(Recorder& recorder) {
    recorder.start();
    while (recorder.state()) clock.sleepFor(1.0);
  }
};

struct LimitCase {
  std::string name;
  sim::Sound sound;
  std::string message;    // what ends the recording
  double stopsAfter;      // it ends a little (a few blocks) after this time
  std::size_t firstKept;  // first sample kept, as an index into what was heard
  double keptAtLeast;     // seconds of audio kept at the least (0: nothing kept)
  int flag;
};

class RecorderLimits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(RecorderLimits, KeepsTheSpokenAudioUntilALimit) {
  const LimitCase& c = GetParam();
  Recording recording;
  recording.microphone.queue(c.sound);
  Recorder recorder(recording.microphone, recording.clock, recording.console);
  recording.run(recorder);

  ASSERT_EQ(recording.console.texts(), std::vector<std::string>{c.message});
  const double stoppedAt = recording.console.lines().front().time;
  EXPECT_GT(stoppedAt, c.stopsAfter);
  EXPECT_LT(stoppedAt, c.stopsAfter + 3 * kBlockSeconds);
  EXPECT_FALSE(recorder.failed());
  EXPECT_EQ(recorder.flag, c.flag);

  const auto kept = keptSamples(recorder);
  if (c.keptAtLeast == 0) {
    EXPECT_TRUE(kept.empty());
    return;
  }
  // The kept audio is one unbroken stretch of what was heard, with nothing inserted, ending
  // with the block before the one that ended the recording.
  EXPECT_EQ(kept, heard(c.sound, c.firstKept, kept.size()));
  EXPECT_GE(kept.size(), static_cast<std::size_t>(c.keptAtLeast * 64000));
  const double lastKeptEnds = static_cast<double>(c.firstKept + kept.size()) / 64000;
  EXPECT_NEAR(lastKeptEnds, stoppedAt - kBlockSeconds, 1e-9);
}

sim::Sound negativeOnly() {
  // Zero or below everywhere: the largest sample never exceeds the threshold, though the
  // largest magnitude does.
  sim::Sound sound = sim::Sound::tone(8, 300, 12000);
  for (auto& sample : sound.samples) sample = static_cast<std::int16_t>(-std::abs(sample));
  sound.rest = -5;
  return sound;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecorderLimits,
    ::testing::Values(
        LimitCase{"NegativeOnly", negativeOnly(), kTotalLimit, 5.0, 0, 0, 0},
        LimitCase{"Silence", sim::Sound::silence(), kTotalLimit, 5.0, 0, 0, 0},
        // The first loud block follows a start with no peak, so keeping begins with the second.
        LimitCase{"ContinuousSound", sim::Sound::tone(10, 440), kTotalLimit, 5.0, 1024, 4.9, 1},
        LimitCase{"OneSecondOfSpeech", spoken({{1.0, 9}}), kQuietLimit, 3.0, 1024, 2.9, 2},
        // A word after half a second of silence: the recording begins with the second block of
        // the word.
        LimitCase{"SpeechAfterSilence",
                  [] {
                    auto sound = spoken({{0, 0.5}, {0.4, 9}});
                    return sound;
                  }(),
                  kQuietLimit, 2.9, 32 * 1024, 2.3, 2},
        // Speaking again within the quiet limit carries on the same recording, unbroken.
        LimitCase{"TwoWords", spoken({{0.5, 1.5}, {0.5, 9}}), kQuietLimit, 4.5, 1024, 4.4, 2},
        // Talking on past the total limit.
        LimitCase{"SpeechUntilTheTotalLimit", spoken({{1.0, 1.0}, {3.5, 9}}), kTotalLimit, 5.0,
                  1024, 4.9, 1}),
    [](const auto& info) { return info.param.name; });

TEST(Recorder, ReportsADeviceThatFailsToOpenAndEndsAtOnce) {
  Recording recording;
  recording.microphone.queue(sim::Sound::failingToOpen("no default input device"));
  Recorder recorder(recording.microphone, recording.clock, recording.console);
  recording.run(recorder);
  EXPECT_TRUE(recorder.failed());
  EXPECT_EQ(recording.console.texts(),
            std::vector<std::string>{"录音设备打开失败：no default input device"});
  EXPECT_DOUBLE_EQ(recording.console.lines().front().time, 0.1);
  EXPECT_FALSE(recorder.save("never"));
}

TEST(Recorder, ReportsAReadFailureAndEndsTheRecording) {
  Recording recording;
  recording.microphone.queue(sim::Sound::tone(3, 440).failingAfter(100, "device unplugged"));
  Recorder recorder(recording.microphone, recording.clock, recording.console);
  recording.run(recorder);
  EXPECT_TRUE(recorder.failed());
  EXPECT_EQ(recording.console.texts(),
            std::vector<std::string>{"录音设备读取失败：device unplugged"});
  EXPECT_NEAR(recording.console.lines().front().time, 100 * kBlockSeconds, 1e-9);
  EXPECT_EQ(recorder._frames.size(), 99u);
}

constexpr char kStalled[] = "录音设备读取失败：no audio from the device for over 1 s";

// A microphone that stops sending without an error: once its next block is a second overdue the
// stream is aborted and the recording fails as a failed read, with what came before it kept.
TEST(Recorder, AStalledDeviceFailsTheRecordingOnceABlockIsASecondOverdue) {
  Recording recording;
  recording.microphone.queue(sim::Sound::tone(3, 440).stallingAfter(100, 60));
  {
    Recorder recorder(recording.microphone, recording.clock, recording.console);
    recording.run(recorder);
    EXPECT_TRUE(recorder.failed());
    EXPECT_EQ(recording.console.texts(), std::vector<std::string>{kStalled});
    const double due = 101 * kBlockSeconds;
    EXPECT_GE(recording.console.lines().front().time, due + BLOCK_DEADLINE);
    EXPECT_LT(recording.console.lines().front().time, due + BLOCK_DEADLINE + 2 * kBlockSeconds);
    EXPECT_EQ(recorder._frames.size(), 99u);
  }
  // The recorder and its watchdog are gone, seen at the poll after the failure, long before the
  // device would have sent again.
  EXPECT_EQ(recording.clock.now(), 3);
}

// A hiccup shorter than the deadline is no failure: the recording goes on to its limit.
TEST(Recorder, ADeviceLateByLessThanTheDeadlineIsWaitedFor) {
  Recording recording;
  recording.microphone.queue(sim::Sound::tone(10, 440).stallingAfter(100, 0.9));
  Recorder recorder(recording.microphone, recording.clock, recording.console);
  recording.run(recorder);
  EXPECT_FALSE(recorder.failed());
  EXPECT_EQ(recording.console.texts(), std::vector<std::string>{kTotalLimit});
}

// The same in real time, where the watchdog's wait is a real one: a little over a second.
TEST(Recorder, AStalledDeviceFailsTheRecordingInRealTime) {
  RealClock clock;
  sim::ScriptedConsole console(clock);
  sim::SimulatedMicrophone microphone(clock);
  microphone.queue(sim::Sound::tone(3, 440).stallingAfter(10, 5));
  Recorder recorder(microphone, clock, console);
  recorder.start();
  while (recorder.state() && clock.now() < 10) clock.sleepFor(0.05);
  EXPECT_FALSE(recorder.state());
  EXPECT_TRUE(recorder.failed());
  EXPECT_EQ(console.texts(), std::vector<std::string>{kStalled});
  EXPECT_LT(clock.now(), 3);
}

// A device that delivers twenty times faster than real time: the total limit counts the audio
// read too, so no more than five seconds of it are kept.
TEST(Recorder, ADeviceFasterThanRealTimeKeepsAtMostTheTotalLimitOfAudio) {
  Recording recording;
  sim::Sound loud;
  loud.rest = 5000;
  recording.microphone.queue(loud.faster(20));
  Recorder recorder(recording.microphone, recording.clock, recording.console);
  recording.run(recorder);
  EXPECT_EQ(recording.console.texts(), std::vector<std::string>{kTotalLimit});
  const std::size_t kept = keptSamples(recorder).size();
  EXPECT_LE(kept, static_cast<std::size_t>(TIME_THRESHOLDTOTAL * 64000));
  EXPECT_GE(kept, static_cast<std::size_t>(4.9 * 64000));
  EXPECT_LT(recording.console.lines().front().time, 0.3);
}

TEST(Recorder, StopEndsTheRecordingAfterTheCurrentBlock) {
  testing::TemporaryWorkingDirectory directory("tarvelo-recorder");
  Recording recording;
  recording.microphone.queue(sim::Sound::tone(10, 440));
  Recorder recorder(recording.microphone, recording.clock, recording.console);
  recorder.start();
  recording.clock.sleepFor(1.0);
  recorder.stop();
  EXPECT_FALSE(recorder.state());
  ASSERT_TRUE(recorder.save("clip"));
  EXPECT_TRUE(recording.console.texts().empty());
  EXPECT_FALSE(recorder.failed());
  // Blocks 2 to 62 or 63 (the one being read when stop() came): about a second.
  EXPECT_NEAR(static_cast<double>(recorder._frames.size()), 62, 1);
  EXPECT_EQ(std::filesystem::file_size("clip.wav"), 44 + 2048 * recorder._frames.size());
}

TEST(Recorder, ADestroyedRecorderEndsItsRecording) {
  Recording recording;
  recording.microphone.queue(sim::Sound::tone(10, 440));
  {
    Recorder recorder(recording.microphone, recording.clock, recording.console);
    recorder.start();
    recording.clock.sleepFor(1.0);
  }
  EXPECT_LT(recording.clock.now(), 1.1);
  EXPECT_TRUE(recording.console.texts().empty());
}

// The file as an independent reader (Python's wave module) sees it.
struct WaveReading {
  int channels = 0, sampleWidth = 0, rate = 0, frames = 0;
  std::string data;
};

WaveReading readWithPython(const std::filesystem::path& file) {
  const auto dataPath = file.string() + ".frames";
  const auto infoPath = file.string() + ".info";
  const std::string command = std::string(TARVELO_SYSTEM_PYTHON) +
                              " -c \"import sys, wave\n"
                              "w = wave.open(sys.argv[1], 'rb')\n"
                              "open(sys.argv[2], 'wb').write(w.readframes(w.getnframes()))\n"
                              "print(w.getnchannels(), w.getsampwidth(), w.getframerate(), "
                              "w.getnframes())\" '" +
                              file.string() + "' '" + dataPath + "' > '" + infoPath + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  WaveReading reading;
  std::ifstream(infoPath) >> reading.channels >> reading.sampleWidth >> reading.rate >>
      reading.frames;
  std::ifstream data(dataPath, std::ios::binary);
  reading.data.assign(std::istreambuf_iterator<char>(data), {});
  return reading;
}

std::string fileText(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

struct SaveCase {
  std::string given;
  std::string written;
};

class RecorderSave : public ::testing::TestWithParam<SaveCase> {};

TEST_P(RecorderSave, WritesAWaveFileThatAnotherReaderReads) {
  testing::TemporaryWorkingDirectory directory("tarvelo-recorder");
  Recording recording;
  recording.microphone.queue(spoken({{0.3, 9}}));
  Recorder recorder(recording.microphone, recording.clock, recording.console);
  recording.run(recorder);

  ASSERT_TRUE(recorder.save(GetParam().given));
  const auto written = directory.path() / GetParam().written;
  ASSERT_TRUE(std::filesystem::exists(written));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory.path()), {}), 1);

  std::string kept;
  for (const auto& block : recorder._frames) kept.append(block.begin(), block.end());
  const WaveReading reading = readWithPython(written);
  EXPECT_EQ(reading.channels, 1);
  EXPECT_EQ(reading.sampleWidth, 2);
  EXPECT_EQ(reading.rate, 64000);
  EXPECT_EQ(reading.frames, static_cast<int>(kept.size() / 2));
  EXPECT_TRUE(reading.data == kept);
  EXPECT_EQ(std::filesystem::file_size(written), 44 + kept.size());
}

INSTANTIATE_TEST_SUITE_P(Names, RecorderSave,
                         ::testing::Values(SaveCase{"clip", "clip.wav"},
                                           SaveCase{"clip.wav", "clip.wav"},
                                           SaveCase{"clip.WAV", "clip.WAV.wav"},
                                           SaveCase{"clip.wav.bak", "clip.wav.bak.wav"}),
                         [](const auto& info) {
                           std::string name = info.param.given;
                           std::erase(name, '.');
                           return name;
                         });

TEST(Recorder, SavesNothingWhenNothingWasKept) {
  testing::TemporaryWorkingDirectory directory("tarvelo-recorder");
  directory.write("recordVoice.wav", "an earlier recording");
  Recording recording;
  Recorder recorder(recording.microphone, recording.clock, recording.console);
  recording.run(recorder);
  EXPECT_FALSE(recorder.save("recordVoice.wav"));
  EXPECT_FALSE(recorder.save("other"));
  EXPECT_EQ(fileText(directory.path() / "recordVoice.wav"), "an earlier recording");
  EXPECT_FALSE(std::filesystem::exists(directory.path() / "other.wav"));
}

TEST(Recorder, SaveFailsWhenTheFileCannotBeWritten) {
  testing::TemporaryWorkingDirectory directory("tarvelo-recorder");
  Recording recording;
  recording.microphone.queue(spoken({{0.3, 9}}));
  Recorder recorder(recording.microphone, recording.clock, recording.console);
  recording.run(recorder);
  EXPECT_THROW(recorder.save((directory.path() / "missing" / "clip").string()), WaveFileError);
}

TEST(Recorder, PlaysSamplesAtTheStreamRateOnly) {
  Recording recording;
  sim::Sound sound = sim::Sound::tone(1, 440);
  sound.rate = 16000;
  recording.microphone.queue(sound);
  Recorder recorder(recording.microphone, recording.clock, recording.console);
  recording.run(recorder);
  EXPECT_TRUE(recorder.failed());
}

}  // namespace
}  // namespace tarvelo::voice
