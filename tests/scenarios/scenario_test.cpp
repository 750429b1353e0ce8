// Whole-system scenarios: tarvelo-sim run as a separate process on scripted worlds, in virtual
// time (--fast) but for the one test of a real Ctrl-C. Each world is a temporary working
// directory with Config.ini and the demo's plug-ins, and a camera put together from the demo's
// pictures. The tests read the console (standard output) and the frames the car received (the
// car's lines on standard error).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <thread>

#include "scenarios/sim_process.h"
#include "support/working_directory.h"

namespace tarvelo {
namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

const fs::path kMedia = TARVELO_DEMO_MEDIA;
const std::string kCar = "TarveloCar";
const std::string kNetworkCamera = "http://192.168.4.1:81/stream";
// A guard against a hung run, generous since each word is really recognised (loading the speech
// model takes seconds on a busy machine).
constexpr double kSpeechTimeLimit = 300;

// The frames as "SECONDS ACTION", times to the millisecond: one table to compare, and to read
// when it differs.
std::vector<std::string> timedActions(const std::vector<testing::CarFrame>& frames) {
  std::vector<std::string> rows;
  for (const auto& frame : frames) {
    char row[64];
    std::snprintf(row, sizeof row, "%.3f %s", frame.time, frame.action.c_str());
    rows.push_back(row);
  }
  return rows;
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t found = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
  return found;
}

// The demo's pictures by what they show ("nobody", "stranger", "owner", or a card's command): the
// course with the printed cards, which these runs of the program read (the cheaper recogniser).
std::map<std::string, fs::path> picturesByLabel() {
  std::map<std::string, fs::path> pictures;
  for (const auto& line : testing::lines(testing::readText(kMedia / "course.txt"))) {
    if (!line.starts_with("camera:")) continue;
    std::istringstream labels(line.substr(7));
    int number = 1;
    for (std::string label; labels >> label; ++number) {
      char name[32];
      std::snprintf(name, sizeof name, "%03d.png", number);
      pictures.emplace(label, kMedia / "gesture-cards/camera" / name);
    }
  }
  return pictures;
}

// The recording of one word of the voice course in the owner's voice.
fs::path recordingOf(const std::string& word) {
  for (const auto& entry : fs::directory_iterator(kMedia / "voice"))
    if (entry.path().stem().string().ends_with("-" + word)) return entry.path();
  throw std::runtime_error("no recording of " + word);
}

class Scenario : public ::testing::Test {
 protected:
  Scenario() {
    testing::installExamplePlugins(directory.path(), kMedia);
    testing::setValue(directory.path() / "gesture/runConfig.ini", "kind", "cards");
    fs::copy_file(fs::path(TARVELO_SOURCE_DIR) / "example/Config.ini",
                  directory.path() / "Config.ini");
  }

  void setting(const std::string& key, const std::string& value) {
    testing::setValue(directory.path() / "Config.ini", key, value);
  }

  // A camera folder holding the demo's pictures in the order given. Every read of the camera
  // takes the next one, the camera probe's included.
  std::string camera(const std::vector<std::string>& labels) {
    static const std::map<std::string, fs::path> pictures = picturesByLabel();
    fs::path folder = directory.path() / ("camera-" + std::to_string(++cameras));
    fs::create_directories(folder);
    for (std::size_t index = 0; index < labels.size(); ++index) {
      char name[32];
      std::snprintf(name, sizeof name, "%03zu.png", index + 1);
      fs::copy_file(pictures.at(labels[index]), folder / name);
    }
    return folder.string();
  }

  testing::ProcessResult run(std::vector<std::string> options, std::string input,
                             double timeLimit = 60) {
    options.insert(options.begin(), TARVELO_SIM_PROGRAM);
    return testing::runProcess(testing::ProcessRun{std::move(options), std::move(input),
                                                   directory.path(), timeLimit, nullptr});
  }

  testing::TemporaryWorkingDirectory directory{"tarvelo-scenario"};
  int cameras = 0;
};

TEST_F(Scenario, WholeRunByGesture) {
  // The probe's read takes the first picture before each task watches.
  std::string pictures = camera({"nobody", "owner", "owner", "forward", "stop", "exit"});
  auto result = run({"--fast", "--car", kCar, "--camera", "0=" + pictures}, kCar + "\n");
  ASSERT_FALSE(result.timedOut) << result.out << result.err;
  EXPECT_EQ(result.status, 0) << result.err;
  // The link is up at 4.5 s (0.5 s warming up, 2 s after selecting, 2 s in connect), the owner
  // watch's poll at 6 s sees it ready and the owner at once; gesture control's poll at 6 s then
  // drives: one-second pulses, 2 s between frames, the farewell's lamp, 2 s, buzzer.
  EXPECT_THAT(timedActions(testing::carFrames(result.err)),
              ElementsAre("4.500 buzzer", "6.000 lamp", "6.000 forward", "7.000 stop", "9.000 stop",
                          "10.000 stop", "12.000 lamp", "14.000 buzzer"));
  std::vector<std::string> lines = testing::lines(result.out);
  std::vector<std::string> milestones;
  for (const std::string& line : lines)
    if (line.starts_with("智能小车蓝牙编号：") || line == "主人，你好！" ||
        line.starts_with("手势识别结果：") || line.starts_with("Sent: ") ||
        line == "程序结束,记得关闭小车哦~")
      milestones.push_back(line);
  EXPECT_THAT(
      milestones,
      ElementsAre("智能小车蓝牙编号：寻找智能小车蓝牙设备 TarveloCar", "主人，你好！",
                  "手势识别结果：forward", "Sent: $1,0,0,0,0,0,0,0,0#", "Sent: $0,0,0,0,0,0,0,0,0#",
                  "手势识别结果：stop", "Sent: $0,0,0,0,0,0,0,0,0#", "Sent: $0,0,0,0,0,0,0,0,0#",
                  "手势识别结果：exit", "程序结束,记得关闭小车哦~"));
  EXPECT_THAT(result.err, HasSubstr("car summary: 8 frames received, 0.30 m driven, ended at "
                                    "x=+0.00 m y=+0.30 m heading +0 deg, lamp on"));
}

TEST_F(Scenario, WholeRunByVoice) {
  setting("mode", "speech");
  auto result = run(
      {"--fast", "--car", kCar, "--camera", "0=" + camera({"nobody", "owner"}), "--mic",
       recordingOf("left").string(), recordingOf("stop").string(), recordingOf("exit").string()},
      kCar + "\n", kSpeechTimeLimit);
  ASSERT_FALSE(result.timedOut) << result.out << result.err;
  EXPECT_EQ(result.status, 0) << result.err;
  std::vector<testing::CarFrame> frames = testing::carFrames(result.err);
  ASSERT_THAT(testing::actions(frames),
              ElementsAre("buzzer", "lamp", "left", "stop", "stop", "stop", "lamp", "buzzer"));
  // Each command is a one-second pulse; the next recording starts right after it, and the
  // recorder stops 2 s after the word, so the next command comes 2 to 5 s later.
  EXPECT_NEAR(frames[3].time - frames[2].time, 1.0, 1e-9);
  EXPECT_NEAR(frames[5].time - frames[4].time, 1.0, 1e-9);
  EXPECT_NEAR(frames[7].time - frames[6].time, 2.0, 1e-9);
  for (std::size_t recorded : {4, 6}) {
    EXPECT_GT(frames[recorded].time - frames[recorded - 1].time, 2.0);
    EXPECT_LT(frames[recorded].time - frames[recorded - 1].time, 6.0);
  }
  EXPECT_EQ(count(result.out, "录音中\n"), 3u);
  EXPECT_THAT(result.out,
              AllOf(HasSubstr("请发语音命令：\n录音中\n"), HasSubstr("语音识别结果：left\n"),
                    HasSubstr("语音识别结果：stop\n"), HasSubstr("语音识别结果：exit\n"),
                    HasSubstr("程序结束,记得关闭小车哦~\n")));
}

// The owner's voice drives where the English model cannot be loaded, even with anybody allowed to
// speak (only_owner = no): tarvelo-sim run from a prefix of its own whose lib/tarvelo/python
// lacks the program's PocketSphinx module, as an installation without it.
TEST_F(Scenario, VoiceRunWithTheOwnersVoiceNeedsNoPocketSphinx) {
  setting("mode", "speech");
  testing::setValue(directory.path() / "speech/runConfig.ini", "only_owner", "no");
  const fs::path program =
      testing::installWithOwnModules(TARVELO_SIM_PROGRAM, directory.path() / "prefix", {});
  auto result = testing::runProcess(testing::ProcessRun{
      {program.string(), "--fast", "--car", kCar, "--camera", "0=" + camera({"nobody", "owner"}),
       "--mic", recordingOf("left").string(), recordingOf("stop").string(),
       recordingOf("exit").string()},
      kCar + "\n",
      directory.path(),
      kSpeechTimeLimit,
      nullptr});
  ASSERT_FALSE(result.timedOut) << result.out << result.err;
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_THAT(testing::actions(testing::carFrames(result.err)),
              ElementsAre("buzzer", "lamp", "left", "stop", "stop", "stop", "lamp", "buzzer"));
  EXPECT_THAT(result.out,
              AllOf(HasSubstr("语音识别结果：left\n"), HasSubstr("语音识别结果：stop\n"),
                    HasSubstr("语音识别结果：exit\n")));
}

TEST_F(Scenario, CarSwitchedOffIsFoundButNeverDriven) {
  auto result = run({"--fast", "--car-off", kCar, "--camera", "0=" + camera({"owner"})},
                    kCar + "\n" + kCar + "\n");
  ASSERT_FALSE(result.timedOut) << result.out << result.err;
  EXPECT_EQ(result.status, 4);
  EXPECT_THAT(testing::carFrames(result.err), ::testing::IsEmpty());
  // Each attempt: found, the connect refused, the link dropped and the car selected again, the
  // prompt 6.5 s after the refusal; the end of input at the third prompt ends the link manager
  // before any link was ready, and with it the run.
  EXPECT_EQ(count(result.out, "蓝牙连接失败：[Errno 112] Host is down\n"), 2u);
  EXPECT_EQ(count(result.out, "智能小车蓝牙编号："), 3u);
  EXPECT_THAT(result.out, Not(HasSubstr("正在打开摄像头")));
  EXPECT_THAT(result.err, HasSubstr("link manager: EOF when reading a line\n"));
  EXPECT_THAT(result.err, HasSubstr("car summary: 0 frames received"));
}

TEST_F(Scenario, CameraThatFailsMidRunIsOpenedAgain) {
  // One good read per capture: every watch gets one picture after its probe's.
  std::string pictures =
      camera({"nobody", "nobody", "nobody", "owner", "nobody", "forward", "nobody", "exit"});
  auto result =
      run({"--fast", "--car", kCar, "--camera", "0=" + pictures, "--camera-fails-after", "1"},
          kCar + "\n");
  ASSERT_FALSE(result.timedOut) << result.out << result.err;
  EXPECT_EQ(result.status, 0) << result.err;
  // The owner watch's second read fails at 6.01 s; 3 s later it probes and opens again and sees
  // the owner. Gesture control drives at its poll at 10 s, its next read fails at 13 s, and 3 s
  // later it opens the camera again and sees the exit card.
  EXPECT_THAT(timedActions(testing::carFrames(result.err)),
              ElementsAre("4.500 buzzer", "9.010 lamp", "10.000 forward", "11.000 stop",
                          "16.000 lamp", "18.000 buzzer"));
  EXPECT_EQ(count(result.out, "camera failed\n"), 2u);
  EXPECT_EQ(count(result.out, "找到电脑摄像头, 摄像头编号是:\n0\n"), 4u);
}

TEST_F(Scenario, FailingGesturePluginDrivesNothing) {
  // The gesture plug-in without its list of cards fails on every picture.
  std::string settings = testing::readText(directory.path() / "gesture/runConfig.ini");
  settings.erase(settings.find("[cards]"), settings.find("[rules]") - settings.find("[cards]"));
  testing::writeText(directory.path() / "gesture/runConfig.ini", settings);
  auto result = run({"--fast", "--car", kCar, "--camera",
                     "0=" + camera({"nobody", "owner", "owner", "forward", "exit"})},
                    kCar + "\n");
  ASSERT_FALSE(result.timedOut) << result.out << result.err;
  EXPECT_THAT(testing::actions(testing::carFrames(result.err)), ElementsAre("buzzer", "lamp"));
  // Both cards fail alike: the failure, with the plug-in's folder, is said once while it lasts.
  EXPECT_EQ(count(result.out,
                  "返回程序执行错误消息，该消息是：gesture/: ValueError: no [cards] "
                  "section in " +
                      (directory.path() / "gesture/runConfig.ini").string() + "\n"),
            1u);
  EXPECT_EQ(count(result.out, "开始执行：手势识别\n"), 2u);
  EXPECT_THAT(result.out, Not(HasSubstr("手势识别结果：")));
  // Failed runs take no pause: both cards are read at once, then the pictures run out, and the
  // camera probe that follows finds none: nothing is left that can drive the car.
  EXPECT_THAT(result.out, HasSubstr("camera failed\n"));
  EXPECT_EQ(result.status, 4);
}

TEST_F(Scenario, RefusedWifiOfANetworkCameraThenJoinedByHand) {
  setting("visit_mode", kNetworkCamera);
  std::string pictures = camera({"owner", "forward", "exit"});  // a stream: no probe
  auto result = run(
      {"--fast", "--car", kCar, "--stream", kNetworkCamera + "=" + pictures, "--wifi", "refuse"},
      kCar + "\nCarCam\nfirst-try\n0\nCarCam\nsecond-try\n1\n\n");
  ASSERT_FALSE(result.timedOut) << result.out << result.err;
  EXPECT_EQ(result.status, 0) << result.err;
  // Two joins of 19 s each (3 s, a scan and 15 s of waiting for the network, which is out of
  // reach, 1 s) hold every task from the owner watch's poll at 6 s; then the stream opens, the
  // owner is seen, and gesture control (its poll overdue) drives at once.
  EXPECT_THAT(timedActions(testing::carFrames(result.err)),
              ElementsAre("4.500 buzzer", "44.000 lamp", "44.000 forward", "45.000 stop",
                          "47.000 lamp", "49.000 buzzer"));
  EXPECT_EQ(count(result.out, "connect failed!\n"), 2u);
  EXPECT_EQ(count(result.out, "车载摄像头连接不上，请检查设备后再试\n"), 2u);
  EXPECT_EQ(count(result.out, "摄像头wifi名称："), 2u);
  EXPECT_THAT(result.out,
              HasSubstr("请到windows WIFI控制中进行操作，操作成功后返回此处按任意键继续："));
  EXPECT_THAT(result.out, AllOf(Not(HasSubstr("first-try")), Not(HasSubstr("second-try"))));
}

TEST_F(Scenario, OptionsThatDescribeNoWorldAreRefusedBeforeAnythingRuns) {
  struct Case {
    std::vector<std::string> options;
    std::string message;
  };
  fs::path quiet = directory.path() / "quiet.wav";
  ASSERT_EQ(std::system(("sox -n -r 16000 -c 1 -b 16 '" + quiet.string() + "' trim 0 0.1").c_str()),
            0);
  for (const Case& item : std::vector<Case>{
           {{"--bogus"}, "unrecognized option '--bogus'"},
           {{"--car"}, "--car needs a value"},
           {{"--camera", "2000=" + camera({"owner"})}, "no camera index 2000"},
           {{"--camera", "0"}, "--camera takes WHAT=PATH, not 0"},
           {{"--camera", "0=" + (directory.path() / "missing").string()}, "missing"},
           {{"--camera-fails-after", "some"}, "not a number: some"},
           {{"--wifi", "maybe"}, "--wifi takes accept, refuse or none, not maybe"},
           {{"--mic", quiet.string()}, "recorded at 16000 Hz, not 64000 Hz"},
           {{"--fast=yes"}, "--fast takes no value"},
       }) {
    auto result = run(item.options, "");
    EXPECT_EQ(result.status, 2) << item.options.front();
    EXPECT_THAT(result.err, HasSubstr(item.message)) << item.options.front();
    EXPECT_EQ(result.out, "") << item.options.front();
  }
  auto help = run({"--help"}, "");
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.out, ::testing::StartsWith("Usage: tarvelo-sim [OPTION]..."));
}

// The cases where a run can no longer move the car: a task it needs has ended (the link manager
// before the link was ready, the owner watch before the owner was seen, the control mode's task)
// or a camera probe gave up. After the lines the program prints there, the error stream says in
// one line what cannot go on and how to mend it, the car's link is closed, and the run ends with
// status 4, whatever the world still holds.
TEST_F(Scenario, ARunThatCanGoNoFurtherSaysHowToMendItAndEnds) {
  struct Case {
    std::string name;
    std::vector<std::string> options;
    std::string input;
    std::function<void(const fs::path& config)> change;
    std::vector<std::string> lastLines;   // of standard output
    std::vector<std::string> lastErrors;  // of the error stream, before the car's summary
    std::vector<std::string> frames;
  };
  const std::string warmingUp = "Bluetooh LE hardware warming up...";
  const std::string noAdapter = "link manager: no Bluetooth adapter: [Errno 19] No such device";
  const std::string noLink = "tarvelo-sim: no link to the car can be made, so the run ends: ";
  const std::string noOwner =
      "tarvelo-sim: the owner can no longer be recognised, so the run ends: ";
  const std::string noDriving = "tarvelo-sim: the car can no longer be driven, so the run ends: ";
  const std::string noCamera =
      "no camera gives a picture: connect one (`ls /dev/video*` lists them), close the program "
      "that holds it, or set visit_mode in Config.ini to a network camera's address; "
      "`tarvelo-sim --doctor` checks the camera";
  const std::vector<std::string> probeGaveUp = {"我尽力了，但找不到电脑摄像头",
                                                "请检查摄像头，然后再次启动本程序"};
  // The first `from` of the section replaced.
  auto config = [](std::string section, std::string from, std::string to) {
    return [section, from, to](const fs::path& file) {
      std::string text = testing::readText(file);
      text.replace(text.find(from, text.find("[" + section + "]")), from.size(), to);
      testing::writeText(file, text);
    };
  };
  auto none = [](const fs::path&) {};
  const std::string nobody = "['nobody:1.000\\n']";
  for (const Case& item : std::vector<Case>{
           {"no adapter",
            {"--adapter", "none"},
            kCar + "\n",
            none,
            {warmingUp},
            {noAdapter, noLink + "no adapter: plug in a Bluetooth adapter (a USB dongle), or "
                                 "switch the computer's own on (`rfkill list` shows the switches, "
                                 "`sudo rfkill unblock bluetooth` opens them); then run "
                                 "tarvelo-sim again"},
            {}},
           {"adapter blocked by rfkill",
            {"--adapter", "blocked"},
            kCar + "\n",
            none,
            {warmingUp},
            {noAdapter, noLink + "hci0 (00:1A:7D:DA:71:00) is blocked by rfkill: `sudo rfkill "
                                 "unblock bluetooth`, then `bluetoothctl power on`; then run "
                                 "tarvelo-sim again"},
            {}},
           {"adapter powered off",
            {"--adapter", "off"},
            kCar + "\n",
            none,
            {warmingUp},
            {noAdapter, noLink + "hci0 (00:1A:7D:DA:71:00) is powered off: `bluetoothctl power "
                                 "on` (bluetoothd must run: `sudo systemctl start bluetooth`); "
                                 "then run tarvelo-sim again"},
            {}},
           {"end of input at the car's prompt",
            {"--camera", "0=" + camera({"owner"})},
            "",
            none,
            {"[('00:1A:7D:DA:71:01', 'TarveloCar')]", "智能小车蓝牙编号："},
            {"link manager: EOF when reading a line",
             noLink + "the input ended at the prompt for the car's name (智能小车蓝牙编号：): run "
                      "tarvelo-sim again and type the car's Bluetooth name, or its address, "
                      "there"},
            {}},
           {"no camera",
            {},
            kCar + "\n",
            none,
            probeGaveUp,
            {noOwner + noCamera},
            {"4.500 buzzer"}},
           {"the camera gone after the owner",
            {"--camera", "0=" + camera({"nobody", "owner"})},
            kCar + "\n",
            none,
            probeGaveUp,
            {noDriving + noCamera},
            {"4.500 buzzer", "6.000 lamp"}},
           {"no [gestureClassName]",
            {"--camera", "0=" + camera({"nobody", "owner", "nobody", "nobody"})},
            kCar + "\n",
            [](const fs::path& file) {
              std::string text = testing::readText(file);
              const auto from = text.find("[gestureClassName]");
              text.erase(from, text.find("\n\n", from) - from);
              testing::writeText(file, text);
            },
            {"['none:1\\n']"},
            {"gesture control: No section: 'gestureClassName'",
             noDriving + "./Config.ini: missing section [gestureClassName] (keys forward, "
                         "backward, left, right, stop, exit, confidence): mend it and run "
                         "tarvelo-sim again"},
            {"4.500 buzzer", "6.000 lamp"}},
           {"a confidence with a decimal comma",
            {"--camera", "0=" + camera({"nobody", "nobody"})},
            kCar + "\n",
            config("faceClassName", "confidence = 0.6", "confidence = 0,6"),
            {nobody},
            {"owner watch: confidence in section faceClassName is not a number: '0,6'",
             noOwner + "./Config.ini: [faceClassName] confidence '0,6' is not a decimal number: "
                       "mend it and run tarvelo-sim again"},
            {"4.500 buzzer"}},
           {"a lone percent sign",
            {"--camera", "0=" + camera({"nobody", "nobody"})},
            kCar + "\n",
            config("faceClassName", "master = owner\n", "master = owner 100%\n"),
            {nobody},
            {"owner watch: bad % substitution in value of 'master' in section 'faceClassName' "
             "('owner 100%'): '%' must be followed by '%' or '(', found '%'",
             noOwner + "./Config.ini: [faceClassName] master: bad % substitution in value of "
                       "'master' in section 'faceClassName' ('owner 100%'): '%' must be followed "
                       "by '%' or '(', found '%': mend it and run tarvelo-sim again"},
            {"4.500 buzzer"}},
       }) {
    SCOPED_TRACE(item.name);
    fs::copy_file(fs::path(TARVELO_SOURCE_DIR) / "example/Config.ini",
                  directory.path() / "Config.ini", fs::copy_options::overwrite_existing);
    item.change(directory.path() / "Config.ini");
    std::vector<std::string> options = {"--fast", "--car", kCar};
    options.insert(options.end(), item.options.begin(), item.options.end());
    auto result = run(options, item.input, 60);
    ASSERT_FALSE(result.timedOut) << result.out << result.err;
    EXPECT_EQ(result.status, 4) << result.err;
    std::vector<std::string> out = testing::lines(result.out);
    ASSERT_GE(out.size(), item.lastLines.size());
    EXPECT_THAT(std::vector<std::string>(out.end() - item.lastLines.size(), out.end()),
                ElementsAreArray(item.lastLines));
    std::vector<std::string> errors;
    for (const std::string& line : testing::lines(result.err))
      if (!line.starts_with("car ") || line.starts_with("car summary: ")) errors.push_back(line);
    ASSERT_GT(errors.size(), item.lastErrors.size());
    EXPECT_THAT(
        std::vector<std::string>(errors.end() - item.lastErrors.size() - 1, errors.end() - 1),
        ElementsAreArray(item.lastErrors));
    EXPECT_THAT(errors.back(), ::testing::StartsWith("car summary: "));
    EXPECT_THAT(timedActions(testing::carFrames(result.err)), ElementsAreArray(item.frames));
  }
}

// Worlds where, once what they hold is used up, every task is still there but can only poll: a
// microphone that never opens (voice control tries again, for one plugged in meanwhile), a
// network camera whose stream has ended (the owner watch opens it again). Virtual time would
// race through the polls for ever; the run ends instead, saying why, with the car's summary.
TEST_F(Scenario, StillRunsEndWithAClearLineInsteadOfSpinning) {
  struct Case {
    std::string name;
    std::string mode;
    std::string visitMode;
    std::vector<std::string> options;
    std::string input;
  };
  for (const Case& item : std::vector<Case>{
           {"microphone that never opens",
            "speech",
            "0",
            {"--car", kCar, "--camera", "0=" + camera({"nobody", "owner"}), "--mic-fail"},
            kCar + "\n"},
           {"network camera whose stream has ended",
            "gesture",
            kNetworkCamera,
            {"--car", kCar, "--stream", kNetworkCamera + "=" + camera({"nobody"})},
            kCar + "\nCarCam\nsecret-password\n"},
       }) {
    SCOPED_TRACE(item.name);
    setting("mode", item.mode);
    setting("visit_mode", item.visitMode);
    std::vector<std::string> options = item.options;
    options.insert(options.begin(), "--fast");
    auto result = run(options, item.input, 30);
    ASSERT_FALSE(result.timedOut) << result.out << result.err;
    EXPECT_EQ(result.status, 3) << result.err;
    EXPECT_THAT(result.err, HasSubstr("tarvelo-sim: the run is stuck at "));
    EXPECT_THAT(result.err, HasSubstr("for 600 s of virtual time"));
    EXPECT_THAT(testing::lines(result.err).back(), ::testing::StartsWith("car summary: "));
    // A generous bound: starting the interpreter and racing through ten minutes of polls.
    EXPECT_LT(result.cpuSeconds, 15) << result.err;
  }
}

// The person's Ctrl-C is news still to come: a still run waits for it, however late.
TEST_F(Scenario, AStillRunStillTakesALateInterrupt) {
  setting("mode", "speech");
  auto result = run({"--fast", "--car", kCar, "--camera", "0=" + camera({"nobody", "owner"}),
                     "--mic-fail", "--interrupt-at", "3600"},
                    kCar + "\n");
  ASSERT_FALSE(result.timedOut) << result.out << result.err;
  EXPECT_EQ(result.status, 130) << result.err;
  EXPECT_THAT(result.err, HasSubstr("tarvelo-sim: Ctrl-C at 3600.000 s\n"));
  EXPECT_THAT(result.err, Not(HasSubstr("stuck")));
  EXPECT_THAT(testing::lines(result.err).back(), ::testing::StartsWith("car summary: "));
}

// A face plug-in whose worker sleeps 300 s in real time holds the program at virtual 6 s. The
// Ctrl-C reaches it there: the simulated one once the wait has held virtual time for the
// shortest hold-up that counts (20 s), a real one whenever it comes; either ends the run at
// once, with the summary.
TEST_F(Scenario, CtrlCReachesAPluginRunThatBlocksInRealTime) {
  testing::writeText(directory.path() / "face/run.py", R"(import threading
import time


class Worker(threading.Thread):
    def __init__(self):
        super().__init__(daemon=True)
        self.msg = ""

    def run(self):
        time.sleep(300)
        self.msg = "success"


def main():
    worker = Worker()
    worker.start()
    return worker
)");
  std::string pictures = camera({"nobody", "owner"});
  for (bool simulated : {true, false}) {
    SCOPED_TRACE(simulated ? "--interrupt-at" : "real SIGINT");
    std::vector<std::string> options = {TARVELO_SIM_PROGRAM, "--fast",       "--car", kCar,
                                        "--camera",          "0=" + pictures};
    if (simulated) options.insert(options.end(), {"--interrupt-at", "8"});
    std::atomic<bool> sent = false;
    testing::ProcessRun process{
        options, kCar + "\n", directory.path(), 60,
        [&](pid_t child, const std::string& out, const std::string&) {
          if (simulated || sent || out.find("masterSate:False") == std::string::npos) return;
          ::kill(child, SIGINT);
          sent = true;
        }};
    auto result = testing::runProcess(process);
    ASSERT_FALSE(result.timedOut) << result.out << result.err;
    EXPECT_EQ(result.status, 130) << result.err;
    EXPECT_LT(result.seconds, 50);
    if (simulated) {
      EXPECT_THAT(result.err, HasSubstr("tarvelo-sim: Ctrl-C at 8.000 s (virtual time held at "
                                        "6.000 s by a wait in real time)\n"));
    }
    EXPECT_THAT(testing::actions(testing::carFrames(result.err)), ElementsAre("buzzer"));
    EXPECT_THAT(testing::lines(result.err).back(),
                ::testing::StartsWith("car summary: 1 frames received"));
  }
}

// Config.ini is a FIFO that no one writes yet: start-up blocks reading the control mode. The
// simulated Ctrl-C reaches it there, as a real one would: start-up is cut short ("User stopped
// program.") and goes on. The test writes the settings once it has seen the Ctrl-C, so that the
// read ends whether or not it gave up at the Ctrl-C.
TEST_F(Scenario, InterruptAtReachesABlockingReadAtStartUp) {
  fs::path settings = directory.path() / "Config.ini";
  std::string text = testing::readText(settings);
  fs::remove(settings);
  ASSERT_EQ(::mkfifo(settings.c_str(), 0600), 0);
  std::atomic<bool> interrupted = false;
  std::atomic<bool> finished = false;
  std::thread writer([&] {
    auto started = std::chrono::steady_clock::now();
    // Only once the Ctrl-C came (or, when it never comes, after a while, to unblock the run).
    while (!interrupted && !finished &&
           std::chrono::steady_clock::now() - started < std::chrono::seconds(40))
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The notice comes just before the signal, and the program takes the signal on a thread of
    // its own: on a busy machine the settings written at once could end the read before the
    // Ctrl-C is taken. A second is far more than that takes.
    if (interrupted) std::this_thread::sleep_for(std::chrono::seconds(1));
    for (int attempt = 0; attempt < 100 && !finished; ++attempt) {
      int fifo = ::open(settings.c_str(), O_WRONLY | O_NONBLOCK);
      if (fifo >= 0) {
        EXPECT_EQ(::write(fifo, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ::close(fifo);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  testing::ProcessRun process{{TARVELO_SIM_PROGRAM, "--fast", "--car", kCar, "--interrupt-at", "1"},
                              "",
                              directory.path(),
                              90,
                              [&](pid_t, const std::string&, const std::string& err) {
                                if (err.find("tarvelo-sim: Ctrl-C at") != std::string::npos)
                                  interrupted = true;
                              }};
  auto result = testing::runProcess(process);
  finished = true;
  writer.join();
  ASSERT_FALSE(result.timedOut) << result.out << result.err;
  EXPECT_THAT(result.err, HasSubstr("tarvelo-sim: Ctrl-C at 1.000 s (virtual time held at 0.000 s "
                                    "by a wait in real time)\n"));
  EXPECT_THAT(result.out, HasSubstr("开始启动小车：\n\nUser stopped program.\n小车启动\n"));
  // Start-up went on: the link manager asked for the car, and the end of input ended the run.
  EXPECT_THAT(result.out, HasSubstr("智能小车蓝牙编号："));
  EXPECT_EQ(result.status, 4) << result.err;
}

// In virtual time the Ctrl-C comes at exactly its moment, here in the middle of a move pulse:
// the car is stopped then, and nothing after it happens.
TEST_F(Scenario, InterruptAtDuringAMovePulseStopsTheCarAtThatMoment) {
  std::string pictures = camera({"nobody", "owner", "owner", "forward", "stop", "exit"});
  auto result = run({"--fast", "--car", kCar, "--camera", "0=" + pictures, "--interrupt-at", "6.5"},
                    kCar + "\n");
  ASSERT_FALSE(result.timedOut) << result.out << result.err;
  EXPECT_EQ(result.status, 130) << result.err;
  EXPECT_THAT(timedActions(testing::carFrames(result.err)),
              ElementsAre("4.500 buzzer", "6.000 lamp", "6.000 forward", "6.500 stop"));
  EXPECT_THAT(testing::lines(result.err).back(),
              ::testing::StartsWith("car summary: 4 frames received, 0.15 m driven"));
}

// Real time: the user's Ctrl-C while the car drives forward stops the car before the program
// ends, and the program ends at once with the interrupted status.
TEST_F(Scenario, CtrlCDuringAMovePulseStopsTheCar) {
  std::string pictures = camera({"nobody", "owner", "owner", "forward", "forward", "forward"});
  std::atomic<bool> sent = false;
  std::chrono::steady_clock::time_point sentAt;
  testing::ProcessRun process{
      {TARVELO_SIM_PROGRAM, "--car", kCar, "--camera", "0=" + pictures},
      kCar + "\n",
      directory.path(),
      60,
      [&](pid_t child, const std::string&, const std::string& err) {
        if (sent) return;
        auto frames = testing::actions(testing::carFrames(err));
        if (std::find(frames.begin(), frames.end(), "forward") == frames.end()) return;
        sentAt = std::chrono::steady_clock::now();
        ::kill(child, SIGINT);
        sent = true;
      }};
  auto result = testing::runProcess(process);
  auto ended = std::chrono::steady_clock::now();
  ASSERT_TRUE(sent) << result.out << result.err;
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.status, 130);
  EXPECT_LT(std::chrono::duration<double>(ended - sentAt).count(), 1.0);
  std::vector<testing::CarFrame> frames = testing::carFrames(result.err);
  ASSERT_THAT(testing::actions(frames), ElementsAre("buzzer", "lamp", "forward", "stop"));
  // The stop came from the interrupt, well before the pulse's own one second was up.
  EXPECT_LT(frames[3].time - frames[2].time, 0.9);
  EXPECT_THAT(result.out, Not(HasSubstr("程序结束")));
  EXPECT_THAT(testing::lines(result.err).back(),
              ::testing::StartsWith("car summary: 4 frames received"));
}

}  // namespace
}  // namespace tarvelo
