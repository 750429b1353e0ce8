// The demo's plug-ins (example/face, gesture, speech) run by the real plug-in runner in the
// embedded interpreter on the media that scripts/make-demo-media made: they must tell the pictures
// and words apart from what is in them. The face and gesture recognisers' accuracy is measured on
// many more pictures by tests/recognisers/.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <optional>
#include <random>
#include <set>
#include <utility>

#include "demo/demo_media.h"
#include "drive/commands.h"
#include "plugins/runner.h"
#include "plugins/verdict.h"
#include "scenarios/sim_process.h"
#include "sim/scripted_console.h"
#include "sim/virtual_clock.h"
#include "support/working_directory.h"
#include "voice/wave_file.h"

namespace tarvelo {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

const fs::path kMedia = TARVELO_DEMO_MEDIA;
constexpr double kConfidence = 0.6;  // example/Config.ini's, for all three

std::vector<std::string> course(const std::string& kind) {
  return testing::demoCourse(kMedia, kind);
}

class DemoPlugins : public ::testing::Test {
 protected:
  DemoPlugins() { testing::installExamplePlugins(directory.path(), kMedia); }

  // The camera picture as the system hands it over: a JPEG snapshot in the plug-in's folder.
  plugins::Result runOnPicture(const std::string& plugin, const std::string& shot) {
    cv::Mat picture = cv::imread((kMedia / "camera" / shot).string());
    if (picture.empty()) throw std::runtime_error("no picture " + shot);
    if (plugin == "gesture")
      testing::readWhatTheDemoCameraShows(directory.path(), kMedia, TARVELO_HAND_MODELS_DIR);
    fs::path snapshot = directory.path() / plugin / "capturedImg.jpg";
    cv::imwrite(snapshot.string(), picture);
    return plugins::performOperator(console, "run", plugin == "face" ? "人脸识别" : "手势识别",
                                    plugin, snapshot.string());
  }

  plugins::Result runOnRecording(const fs::path& recording) {
    return plugins::performOperator(console, "run", "语音识别", "speech", recording.string());
  }

  static std::optional<std::string> verdict(const plugins::Result& result) {
    if (result.isError()) throw std::runtime_error("the run failed");
    return plugins::gate(plugins::bestClass(result.lines), kConfidence);
  }

  // The command a speech result selects, by example/Config.ini's names (each command's own).
  static std::optional<drive::Command> command(const plugins::Result& result) {
    std::optional<std::string> heard = verdict(result);
    if (!heard) return std::nullopt;
    return drive::chooseCommand(*heard, {"forward", "backward", "left", "right", "stop", "exit"});
  }

  // The speech plug-in as it is before anybody enrols: no voice profile.
  void withoutVoiceProfile() {
    testing::setValue(directory.path() / "speech/runConfig.ini", "profile",
                      (directory.path() / "speech/nobody.npz").string());
  }

  // speech/enrol.py run from the working directory, as a user runs it.
  testing::ProcessResult enrol(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {TARVELO_SYSTEM_PYTHON, "speech/enrol.py"});
    return testing::runProcess({arguments, "", directory.path(), 120, nullptr});
  }

  testing::TemporaryWorkingDirectory directory{"tarvelo-demo-plugins"};
  sim::VirtualClock clock;
  sim::ScriptedConsole console{clock};
};

// What each camera picture shows ("nobody", "stranger", "owner" or the command of the hand or
// card shown), by its file name.
std::vector<std::pair<std::string, std::string>> pictures() {
  std::vector<std::pair<std::string, std::string>> shown;
  for (const auto& label : course("camera")) {
    char name[32];
    std::snprintf(name, sizeof name, "%03zu.png", shown.size() + 1);
    shown.emplace_back(name, label);
  }
  return shown;
}

bool isCard(const std::string& label) {
  return label != "nobody" && label != "stranger" && label != "owner";
}

TEST_F(DemoPlugins, FacePluginTellsTheOwnerFromAStrangerAndAnEmptyRoom) {
  std::set<std::string> seen;
  for (const auto& [shot, label] : pictures()) {
    plugins::Result result = runOnPicture("face", shot);
    std::optional<std::string> expected = label;  // "nobody", "stranger" or "owner"
    if (isCard(label)) expected = "owner";
    EXPECT_EQ(verdict(result), expected) << shot << plugins::formatResultLines(result.lines);
    seen.insert(isCard(label) ? "card" : label);
  }
  EXPECT_EQ(seen, (std::set<std::string>{"nobody", "stranger", "owner", "card"}));
}

// The scripts a person runs from the working directory are programs of their own: executable
// (run here by their own #! line), --help on standard output with status 0, an unknown option
// named with status 2, and a folder of photos that is missing or holds none said in one line,
// with status 1 and no traceback.
TEST_F(DemoPlugins, TheScriptsAPersonRunsAnswerAsProgramsDo) {
  struct Case {
    std::vector<std::string> arguments;  // the script first, relative to the working directory
    int status;
    std::string out;  // how standard output begins
    std::string err;  // what standard error says; empty: nothing
  };
  fs::create_directories(directory.path() / "empty");
  testing::writeText(directory.path() / "empty/notes.txt", "no picture here");
  for (const Case& item : std::vector<Case>{
           {{"face/enrol.py", "--help"}, 0, "usage: enrol.py", ""},
           {{"gesture/make_cards.py", "--help"}, 0, "usage: make_cards.py", ""},
           {{"speech/enrol.py", "--help"}, 0, "usage: enrol.py", ""},
           {{"gesture/make_cards.py", "--bogus"}, 2, "", "unrecognized arguments: --bogus"},
           {{"face/enrol.py", "--photos", "missing"}, 1, "", "missing: no such folder\n"},
           {{"face/enrol.py", "--photos", "empty"}, 1, "", "empty: no pictures in it ("},
       }) {
    SCOPED_TRACE(item.arguments.front() + " " + item.arguments.back());
    std::vector<std::string> command = item.arguments;
    command.front() = (directory.path() / command.front()).string();
    auto result = testing::runProcess({command, "", directory.path(), 120, nullptr});
    EXPECT_EQ(result.status, item.status) << result.err;
    EXPECT_THAT(result.out, ::testing::StartsWith(item.out));
    if (item.err.empty()) {
      EXPECT_EQ(result.err, "");
    } else {
      EXPECT_THAT(result.err, HasSubstr(item.err));
    }
    EXPECT_THAT(result.err, ::testing::Not(HasSubstr("Traceback")));
  }
  EXPECT_FALSE(fs::exists(directory.path() / "face/model.yml.gz"));
}

TEST_F(DemoPlugins, FacePluginWithoutAnEnrolledOwnerFailsAndSaysHowToEnrol) {
  fs::path missing = directory.path() / "face/model.yml.gz";
  testing::setValue(directory.path() / "face/runConfig.ini", "model_path", missing.string());
  EXPECT_TRUE(runOnPicture("face", "004.png").isError());
  EXPECT_THAT(console.transcript(),
              HasSubstr("返回程序执行错误消息，该消息是：face/: no enrolled face at " +
                        missing.string() + ": enrol the owner once with `python3 " +
                        (directory.path() / "face/enrol.py").string() + " --camera 0`"));
}

TEST_F(DemoPlugins, FacePluginRefusesAnOwnersNameInsideTheStrangersName) {
  // "stranger" holds "anger": its line would pass as the owner's.
  testing::setValue(directory.path() / "face/runConfig.ini", "owner", "anger");
  EXPECT_TRUE(runOnPicture("face", "003.png").isError());
  EXPECT_THAT(console.transcript(),
              HasSubstr("the owner's class name 'anger' overlaps 'stranger'"));
}

TEST_F(DemoPlugins, GesturePluginReadsEveryCardOfTheCourseAndNoCardWithoutOne) {
  std::vector<std::string> cards;
  for (const auto& [shot, label] : pictures()) {
    EXPECT_EQ(verdict(runOnPicture("gesture", shot)), isCard(label) ? label : "none") << shot;
    if (isCard(label)) cards.push_back(label);
  }
  EXPECT_EQ(cards, course("gesture"));
}

TEST_F(DemoPlugins, SpeechPluginRecognisesEveryCommandInTheOwnersVoice) {
  std::vector<fs::path> recordings;
  for (const auto& entry : fs::directory_iterator(kMedia / "voice"))
    recordings.push_back(entry.path());
  std::sort(recordings.begin(), recordings.end());
  std::vector<std::string> commands = course("voice");
  ASSERT_EQ(recordings.size(), commands.size());
  for (std::size_t step = 0; step < commands.size(); ++step)
    EXPECT_EQ(verdict(runOnRecording(recordings[step])), commands[step]) << recordings[step];
}

TEST_F(DemoPlugins, SpeechPluginGivesNoVerdictForOtherWordsOrSilence) {
  for (const char* other : {"banana", "window", "yesterday"}) {
    fs::path recording = directory.path() / (std::string(other) + ".wav");
    ASSERT_EQ(std::system(("'" TARVELO_SOURCE_DIR "/scripts/make-demo-media' --say " +
                           std::string(other) + " '" + recording.string() + "'")
                              .c_str()),
              0);
    plugins::Result result = runOnRecording(recording);
    EXPECT_EQ(command(result), std::nullopt) << other << plugins::formatResultLines(result.lines);
  }
  // A recording of nothing but silence (what the recorder keeps in a quiet room is nothing at
  // all, but an earlier file may be all the plug-in gets), and one too short to hold a word.
  for (std::size_t bytes : {64000, 200}) {
    fs::path silence = directory.path() / "silence.wav";
    std::vector<std::uint8_t> quiet(bytes, 0);
    voice::writeWave(silence, 1, 64000, quiet);
    plugins::Result result = runOnRecording(silence);
    EXPECT_EQ(verdict(result), "unknown") << bytes;
    EXPECT_EQ(result.lines.size(), 1u) << bytes << plugins::formatResultLines(result.lines);
  }
  // A click: a quarter of a second, a tenth of it loud, shorter than any take of any command
  // even said at twice its pace.
  std::vector<std::uint8_t> click(2 * 16000, 0);
  std::mt19937 generator(7);
  std::uniform_int_distribution<int> loud(-12000, 12000);
  for (std::size_t sample = 6400; sample < 12800; ++sample) {
    auto value = static_cast<std::uint16_t>(static_cast<std::int16_t>(loud(generator)));
    click[2 * sample] = static_cast<std::uint8_t>(value & 0xff);
    click[2 * sample + 1] = static_cast<std::uint8_t>(value >> 8);
  }
  fs::path clicked = directory.path() / "click.wav";
  voice::writeWave(clicked, 1, 64000, click);
  plugins::Result result = runOnRecording(clicked);
  EXPECT_EQ(command(result), std::nullopt) << plugins::formatResultLines(result.lines);
}

// The talk as make-demo-media --say speaks it, without the quiet it pads it with: the samples
// from the first to the last that is not zero.
std::vector<std::int16_t> spokenPart(const fs::path& recording) {
  voice::WaveAudio audio = voice::readWave(recording);
  auto loud = [](std::int16_t sample) { return sample != 0; };
  auto first = std::find_if(audio.samples.begin(), audio.samples.end(), loud);
  auto last = std::find_if(audio.samples.rbegin(), audio.samples.rend(), loud).base();
  return {first, last};
}

// The talk with seconds of quiet before and after it, as a recorder keeps it: digital silence,
// or a quiet room's faint hiss throughout.
void writeWithQuiet(const fs::path& path, const std::vector<std::int16_t>& talk, double before,
                    double after, bool hiss) {
  std::vector<std::int16_t> samples(static_cast<std::size_t>(before * 64000), 0);
  samples.insert(samples.end(), talk.begin(), talk.end());
  samples.resize(samples.size() + static_cast<std::size_t>(after * 64000), 0);
  std::mt19937 generator(11);
  std::normal_distribution<double> noise(0.0, 30.0);  // about 50 dB under the talk
  std::vector<std::uint8_t> bytes;
  for (std::int16_t sample : samples) {
    const double value = sample + (hiss ? noise(generator) : 0.0);
    const auto clipped =
        static_cast<std::uint16_t>(static_cast<std::int16_t>(std::clamp(value, -32768.0, 32767.0)));
    bytes.push_back(static_cast<std::uint8_t>(clipped & 0xff));
    bytes.push_back(static_cast<std::uint8_t>(clipped >> 8));
  }
  voice::writeWave(path, 1, 64000, bytes);
}

// What the recorder keeps around the talk (the quiet after it above all: seconds of it) must
// not decide whether the talk moves the car: with the owner's profile and without one, each
// talk gets the same verdict whatever quiet lies around it. With the profile a command said
// alone is heard as that command, and "go forward please" is no command at all.
TEST_F(DemoPlugins, SpeechPluginsVerdictDoesNotDependOnTheQuietAroundTheTalk) {
  struct Talk {
    std::string words;
    std::optional<drive::Command> withProfile;  // none: no command
    bool judged = true;  // false: the verdict with the profile is only to stay the same
  };
  const std::vector<Talk> talks = {{"forward", drive::Command::Forward},
                                   {"left", drive::Command::Left},
                                   {"go forward please", std::nullopt},
                                   {"stop it", std::nullopt, false}};
  // Seconds of quiet before and after: the recorder keeps none before the onset of speech, and
  // up to a second and a half after it, here and there a little more or less.
  const std::vector<std::pair<double, double>> quiets = {
      {0.0, 0.0}, {0.0, 0.5}, {0.0, 1.5}, {0.5, 0.5}, {1.5, 1.5}};
  for (bool profile : {true, false}) {
    if (!profile) withoutVoiceProfile();
    for (const Talk& talk : talks) {
      fs::path said = directory.path() / "said.wav";
      ASSERT_EQ(std::system(("'" TARVELO_SOURCE_DIR "/scripts/make-demo-media' --say '" +
                             talk.words + "' '" + said.string() + "'")
                                .c_str()),
                0);
      const std::vector<std::int16_t> spoken = spokenPart(said);
      for (bool hiss : {false, true}) {
        // Without a profile the English model may hear digital silence and a hiss apart (the
        // talk itself is not the same then); the quiet's length must not matter either way.
        std::optional<std::optional<drive::Command>> first;
        for (const auto& [before, after] : quiets) {
          fs::path recording = directory.path() / "recording.wav";
          writeWithQuiet(recording, spoken, before, after, hiss);
          plugins::Result result = runOnRecording(recording);
          std::optional<drive::Command> heard = command(result);
          if (profile && talk.judged) {
            EXPECT_EQ(heard, talk.withProfile)
                << talk.words << ", " << before << " and " << after << " s of "
                << (hiss ? "hiss" : "quiet") << plugins::formatResultLines(result.lines);
          }
          if (!first) first = heard;
          EXPECT_EQ(heard, *first)
              << talk.words << (profile ? " with" : " without") << " a profile, " << before
              << " and " << after << " s of " << (hiss ? "hiss" : "quiet")
              << plugins::formatResultLines(result.lines);
        }
      }
    }
  }
}

TEST_F(DemoPlugins, SpeechPluginWithAWordTheDictionaryLacksFailsAndSaysWhatToDo) {
  withoutVoiceProfile();
  testing::setValue(directory.path() / "speech/runConfig.ini", "left", "zorblax");
  plugins::Result result = runOnRecording(kMedia / "voice/01-forward.wav");
  EXPECT_TRUE(result.isError());
  EXPECT_THAT(
      console.transcript(),
      HasSubstr("返回程序执行错误消息，该消息是：speech/: not in the English dictionary: zorblax; "
                "choose other words or give each one's phones under [pronunciations]"));
}

// The numbers of both models are in runConfig.ini alone: one missing fails the run and names it,
// for the English model (no voice enrolled) and for the owner's voice by either only_owner.
TEST_F(DemoPlugins, SpeechPluginWithoutOneOfItsModelsNumbersFailsAndNamesIt) {
  struct Case {
    std::string section;
    std::string key;
    bool enrolled;
    std::string onlyOwner;
  };
  const fs::path settings = directory.path() / "speech/runConfig.ini";
  const std::string shipped = testing::readText(settings);
  for (const Case& item : std::vector<Case>{{"rules", "even_score", false, "yes"},
                                            {"owner weights", "timbre", true, "yes"},
                                            {"any voice weights", "outside", true, "no"}}) {
    SCOPED_TRACE(item.key);
    std::string text = shipped;
    const auto line = text.find("\n" + item.key + " = ", text.find("[" + item.section + "]"));
    ASSERT_NE(line, std::string::npos);
    text.erase(line + 1, text.find('\n', line + 1) - line);
    testing::writeText(settings, text);
    testing::setValue(settings, "only_owner", item.onlyOwner);
    if (!item.enrolled) withoutVoiceProfile();
    plugins::Result result = runOnRecording(kMedia / "voice/01-forward.wav");
    EXPECT_TRUE(result.isError());
    EXPECT_THAT(console.transcript(),
                HasSubstr("返回程序执行错误消息，该消息是：speech/: runConfig.ini has no " +
                          item.key + " under [" + item.section + "]"));
  }
  // With every number there, the same recording is heard.
  testing::writeText(settings, shipped);
  EXPECT_EQ(command(runOnRecording(kMedia / "voice/01-forward.wav")), drive::Command::Forward);
}

TEST_F(DemoPlugins, SpeechPluginTakesNewWordsAndTheirPronunciationsFromItsSettings) {
  // "left" is now said as "westward", and a word the dictionary lacks, with its phones as the
  // demo's voice says it, stands for "right"; "forward" may also be said as a phrase. (A word that
  // sounds like a common one is a poor choice: the recogniser's everyday English hears the demo
  // voice's "port" as "part".)
  withoutVoiceProfile();
  fs::path settings = directory.path() / "speech/runConfig.ini";
  testing::setValue(settings, "left", "westward");
  testing::setValue(settings, "right", "tarvelo");
  testing::setValue(settings, "forward", "forward | go ahead");
  std::string text = testing::readText(settings);
  text.replace(text.find("[pronunciations]"), 16, "[pronunciations]\ntarvelo = T AA R V EH L OW");
  testing::writeText(settings, text);
  for (const auto& [said, expected] :
       std::vector<std::pair<std::string, std::optional<std::string>>>{
           {"westward", "left"}, {"tarvelo", "right"}, {"go ahead", "forward"}}) {
    fs::path recording = directory.path() / (said + ".wav");
    ASSERT_EQ(std::system(("'" TARVELO_SOURCE_DIR "/scripts/make-demo-media' --say '" + said +
                           "' '" + recording.string() + "'")
                              .c_str()),
              0);
    plugins::Result result = runOnRecording(recording);
    EXPECT_EQ(verdict(result), expected) << said << plugins::formatResultLines(result.lines);
  }
  // The old word for left is no longer a command.
  fs::path recording = directory.path() / "left.wav";
  ASSERT_EQ(std::system(("'" TARVELO_SOURCE_DIR "/scripts/make-demo-media' --say left '" +
                         recording.string() + "'")
                            .c_str()),
            0);
  EXPECT_NE(command(runOnRecording(recording)), drive::Command::Left);
}

// Words said by espeak-ng's Mandarin voice at a pace (words a minute), as a WAV file.
void sayInMandarin(const std::string& words, int pace, const fs::path& file) {
  const std::string command = "espeak-ng -v cmn-latn-pinyin -s " + std::to_string(pace) + " -w '" +
                              file.string() + "' '" + words + "'";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("espeak-ng failed: " + words);
}

TEST_F(DemoPlugins, SpeechPluginHearsChineseCommandsOnceTheOwnerHasEnrolledThem) {
  withoutVoiceProfile();
  const std::vector<std::pair<std::string, std::string>> commands = {
      {"forward", "前进"}, {"backward", "后退"}, {"left", "左转"},
      {"right", "右转"},   {"stop", "停止"},     {"exit", "退出"}};
  fs::path settings = directory.path() / "speech/runConfig.ini";
  for (const auto& [name, chinese] : commands) testing::setValue(settings, name, chinese);
  // Before enrolling, the English model cannot say them.
  plugins::Result before = runOnRecording(kMedia / "voice/01-forward.wav");
  EXPECT_TRUE(before.isError());
  EXPECT_THAT(console.transcript(), HasSubstr("not in the English dictionary: 停止"));

  fs::path takes = directory.path() / "takes";
  fs::create_directories(takes);
  for (const auto& [name, chinese] : commands)
    for (int take = 1; take <= 4; ++take)
      sayInMandarin(chinese, 150 + 10 * take, takes / (name + "-" + std::to_string(take) + ".wav"));
  testing::ProcessResult enrolled = enrol({"--from", takes.string()});
  ASSERT_EQ(enrolled.status, 0) << enrolled.out << enrolled.err;
  EXPECT_THAT(enrolled.out, HasSubstr("enrolled 24 takes: forward 4, backward 4, left 4, right 4, "
                                      "stop 4, exit 4 takes in all, into " +
                                      (directory.path() / "speech/owner-voice.npz").string()));
  EXPECT_THAT(testing::readText(settings), HasSubstr("profile = owner-voice.npz"));

  // Said at a pace none of the takes had.
  fs::path recording = directory.path() / "said.wav";
  for (const auto& [said, expected] : std::vector<std::pair<std::string, std::string>>{
           {"前进", "forward"}, {"左转", "left"}, {"停止", "stop"}}) {
    sayInMandarin(said, 140, recording);
    plugins::Result result = runOnRecording(recording);
    EXPECT_EQ(verdict(result), expected) << said << plugins::formatResultLines(result.lines);
  }
  sayInMandarin("你好", 140, recording);
  plugins::Result other = runOnRecording(recording);
  EXPECT_EQ(command(other), std::nullopt) << plugins::formatResultLines(other.lines);
}

TEST_F(DemoPlugins, SpeechPluginWithTheOwnersVoiceHearsOthersOnlyWhenOnlyOwnerIsNo) {
  // The demo's owner is enrolled; flite's awb is someone else.
  fs::path recording = directory.path() / "someone-else.wav";
  ASSERT_EQ(std::system(("flite -voice awb -t forward -o '" + recording.string() + "'").c_str()),
            0);
  EXPECT_EQ(command(runOnRecording(recording)), std::nullopt);
  testing::setValue(directory.path() / "speech/runConfig.ini", "only_owner", "no");
  EXPECT_EQ(command(runOnRecording(recording)), drive::Command::Forward);
  EXPECT_EQ(command(runOnRecording(kMedia / "voice/02-left.wav")), drive::Command::Left);
}

// The owner's voice needs no PocketSphinx: where the English model cannot be loaded, a run with
// a profile hears by it alone, even when anybody may speak; a run without one says what is
// missing and how to install it.
TEST_F(DemoPlugins, SpeechPluginWithAProfileHearsWithoutTheEnglishModel) {
  fs::path settings = directory.path() / "speech/runConfig.ini";
  const fs::path model = directory.path() / "no-model";
  testing::setValue(settings, "model", model.string());
  testing::setValue(settings, "only_owner", "no");
  for (const auto& [clip, expected] : std::vector<std::pair<std::string, std::string>>{
           {"01-forward", "forward"}, {"02-left", "left"}}) {
    plugins::Result result = runOnRecording(kMedia / "voice" / (clip + ".wav"));
    EXPECT_EQ(verdict(result), expected) << clip << plugins::formatResultLines(result.lines);
  }
  withoutVoiceProfile();
  EXPECT_TRUE(runOnRecording(kMedia / "voice/01-forward.wav").isError());
  EXPECT_THAT(
      console.transcript(),
      HasSubstr("返回程序执行错误消息，该消息是：speech/: no speech model at " +
                (model / "en-us").string() + " nor " + (model / "cmudict-en-us.dict").string() +
                " (Debian package pocketsphinx-en-us)"));
}

TEST_F(DemoPlugins, SpeechPluginWithAProfileItCannotUseFailsAndSaysWhy) {
  fs::path settings = directory.path() / "speech/runConfig.ini";
  fs::path profile = directory.path() / "speech/owner-voice.npz";
  fs::copy_file(kMedia / "speech/owner-voice.npz", profile);
  testing::setValue(settings, "profile", profile.string());
  testing::setValue(settings, "left", "westward");
  EXPECT_TRUE(runOnRecording(kMedia / "voice/01-forward.wav").isError());
  EXPECT_THAT(console.transcript(),
              HasSubstr("the voice profile was made for other words than [words] (left): enrol "
                        "again (python3 speech/enrol.py)"));
  testing::setValue(settings, "left", "left");
  testing::writeText(profile, "not a profile");
  EXPECT_TRUE(runOnRecording(kMedia / "voice/01-forward.wav").isError());
  EXPECT_THAT(console.transcript(), HasSubstr("cannot read the voice profile " + profile.string()));
}

// An owner who enrolled over a telephone line (nothing above 4 kHz but the quiet room's hiss) and
// drives in noise that leaves those bands empty too, as people talking on telephones do: the
// takes' hiss up there is no part of the words.
TEST_F(DemoPlugins, SpeechPluginHearsAnOwnerWhoEnrolledOverATelephone) {
  withoutVoiceProfile();
  const std::string telephone = " -p rate 8000 rate 64000' ";
  const std::string hiss = "synth 2 whitenoise vol 0.004";  // a quiet room's, in every band
  const std::string telephoneNoise = "synth 3 pinknoise vol 0.02 rate 64000";
  fs::path takes = directory.path() / "takes";
  fs::create_directories(takes);
  for (const std::string name : {"forward", "backward", "left", "right", "stop", "exit"})
    for (int take = 1; take <= 4; ++take) {
      const std::string file = name + "-" + std::to_string(take) + ".wav";
      const std::string make = "sox -V1 -m '|sox " + (kMedia / "speech/takes" / file).string() +
                               telephone + "'|sox -R -r 64000 -c 1 -n -p " + hiss + "' -b 16 '" +
                               (takes / file).string() + "'";
      ASSERT_EQ(std::system(make.c_str()), 0) << make;
    }
  testing::ProcessResult enrolled = enrol({"--from", takes.string()});
  ASSERT_EQ(enrolled.status, 0) << enrolled.out << enrolled.err;

  fs::path recording = directory.path() / "said.wav";
  for (const auto& [clip, expected] : std::vector<std::pair<std::string, std::string>>{
           {"01-forward", "forward"}, {"02-left", "left"}}) {
    const std::string make = "sox -V1 -m '|sox " + (kMedia / "voice" / (clip + ".wav")).string() +
                             telephone + "'|sox -R -r 8000 -c 1 -n -p " + telephoneNoise +
                             "' -b 16 '" + recording.string() + "'";
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    plugins::Result result = runOnRecording(recording);
    EXPECT_EQ(verdict(result), expected) << clip << plugins::formatResultLines(result.lines);
  }
}

TEST_F(DemoPlugins, VoiceEnrolmentLeavesOutTakesItCannotUseAndSaysWhy) {
  fs::path takes = directory.path() / "takes";
  fs::copy(kMedia / "speech/takes", takes);
  const std::string sox = "sox -V1 '" + (kMedia / "speech/takes").string() + "/";
  const std::string into = "' '" + takes.string() + "/";
  for (const std::string& make : {
           sox + "left-1.wav" + into + "left-9.wav' vol 40",       // clipped
           sox + "right-1.wav" + into + "right-9.wav' vol 0.005",  // hardly a sound
           // two words with a pause between
           sox + "stop-1.wav' '" + (kMedia / "speech/takes").string() + "/left-1.wav" + into +
               "stop-9.wav'",
       })
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
  // A take of another word, for exit.
  ASSERT_EQ(std::system(("'" TARVELO_SOURCE_DIR "/scripts/make-demo-media' --say banana '" +
                         (takes / "exit-9.wav").string() + "'")
                            .c_str()),
            0);
  testing::ProcessResult result = enrol({"--from", takes.string()});
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_THAT(result.out, HasSubstr("left out left-9.wav: clipped"));
  EXPECT_THAT(result.out, HasSubstr("left out right-9.wav: too quiet"));
  EXPECT_THAT(result.out, HasSubstr("left out stop-9.wav: a pause of"));
  EXPECT_THAT(result.out, HasSubstr("left out exit-9.wav: unlike the other takes of exit"));
  EXPECT_THAT(result.out, HasSubstr("enrolled 24 takes: forward 4, backward 4, left 4, right 4, "
                                    "stop 4, exit 4 takes in all"));
}

TEST_F(DemoPlugins, VoiceEnrolmentRefusesBadInputAndLeavesTheProfileAsItWas) {
  fs::path profile = directory.path() / "speech/owner-voice.npz";
  fs::copy_file(kMedia / "speech/owner-voice.npz", profile);
  const std::string stored = testing::readText(profile);
  fs::path takes = directory.path() / "takes";
  struct Case {
    std::string file;  // put into the folder of takes, beside good ones
    std::string contents;
    std::vector<std::string> arguments;
    std::string message;
  };
  const std::string good = testing::readText(kMedia / "speech/takes/stop-1.wav");
  for (const Case& item : std::vector<Case>{
           {"sideways-1.wav",
            good,
            {"--from", takes.string()},
            "no command 'sideways' in speech/runConfig.ini's [words]"},
           {"stop-2.wav",
            "RIFF, but no sound",
            {"--from", takes.string()},
            "cannot read it as a WAV recording"},
           {"", "", {"--from", (directory.path() / "missing").string()}, "missing: no such folder"},
           {"",
            "",
            {"--device", "tarvelo-no-such-microphone"},
            "no microphone: arecord could not record from 'tarvelo-no-such-microphone'"},
           {"",
            "",
            {"--add", "--profile", (directory.path() / "none.npz").string(), "--from",
             takes.string()},
            "no profile at " + (directory.path() / "none.npz").string() + " to add to"}}) {
    fs::remove_all(takes);
    fs::create_directories(takes);
    testing::writeText(takes / "stop-1.wav", good);
    if (!item.file.empty()) testing::writeText(takes / item.file, item.contents);
    testing::ProcessResult result = enrol(item.arguments);
    EXPECT_NE(result.status, 0) << item.message;
    EXPECT_THAT(result.err, HasSubstr(item.message));
    EXPECT_EQ(testing::readText(profile), stored) << item.message;
  }
}

}  // namespace
}  // namespace tarvelo
