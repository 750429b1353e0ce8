// Start-up and the link manager on the simulated radio, in virtual time.
#include "app/startup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/dead_end.h"
#include "core/settings.h"
#include "link/frames.h"
#include "support/sim_world.h"
#include "support/working_directory.h"

namespace tarvelo {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Stand-ins for the owner watch and the control modes: each notes when it started and when it
// saw the link ready, and the control mode ends the run some time after that.
struct Notes {
  std::vector<std::string> started;
  double readyAt = -1;
};

Task watchLink(System& system, link::Connection& connection, Notes& notes, std::string name,
               double endAfterReady) {
  notes.started.push_back(name);
  while (!connection.ready()) co_await system.loop.pause(0.25);
  if (notes.readyAt < 0) notes.readyAt = system.clock().now();
  if (endAfterReady < 0) co_return;
  co_await system.loop.pause(endAfterReady);
  system.loop.stop();
}

// Ends the run at a virtual time, whatever else happens.
Task deadline(System& system, double at) {
  co_await system.loop.pause(at);
  system.loop.stop();
}

// The owner watch's stand-in recognises the owner as soon as the link is ready.
Task recogniseAtOnce(System& system, link::Connection& connection, Notes& notes) {
  co_await watchLink(system, connection, notes, "owner watch", -1);
  system.masterState = true;
}

ControlTasks standIns(Notes& notes, double endAfterReady = 1, double endAt = 120) {
  auto mode = [&notes, endAfterReady, endAt](std::string name) {
    return [&notes, name, endAfterReady, endAt](System& system, link::Connection& connection) {
      system.loop.schedule(deadline(system, endAt));
      return watchLink(system, connection, notes, name, endAfterReady);
    };
  };
  return ControlTasks{[&notes](System& system, link::Connection& connection) {
                        return recogniseAtOnce(system, connection, notes);
                      },
                      mode("voice control"), mode("gesture control")};
}

struct StartUp : ::testing::Test {
  testing::TemporaryWorkingDirectory directory;
  testing::SimWorld world;
  Notes notes;

  int run(ControlTasks tasks) { return runTarvelo(world.devices(), world.clock, tasks); }
  int run() { return run(standIns(notes)); }
};

TEST_F(StartUp, FindsTheCarByNameConnectsAndSoundsTheBuzzer) {
  testing::layOutWorkingDirectory(directory);
  world.radio.addDevice("Headphones", "11:11:11:11:11:11");
  auto& car = world.radio.addCar("Tarvelo", "22:22:22:22:22:22",
                                 {testing::serialPort("22:22:22:22:22:22")});
  world.radio.addCar("Tarvelo", "33:33:33:33:33:33");  // same name, later: not chosen
  world.console.type("Tarvelo");

  EXPECT_EQ(run(), 0);

  auto lines = world.console.texts();
  ASSERT_GE(lines.size(), 12u);
  EXPECT_THAT(std::vector<std::string>(lines.begin(), lines.begin() + 12),
              ElementsAre("开始启动小车：", "小车启动", "Starting connection manager.",
                          "Bluetooh LE hardware warming up...",
                          "[('11:11:11:11:11:11', 'Headphones'), ('22:22:22:22:22:22', "
                          "'Tarvelo'), ('33:33:33:33:33:33', 'Tarvelo')]",
                          "智能小车蓝牙编号：Tarvelo", "寻找智能小车蓝牙设备 Tarvelo",
                          "Connecting to Tarvelo", "Service Name: SerialPort",
                          "Host: 22:22:22:22:22:22", "Protocol: RFCOMM", "Port (PSM): 1"));
  EXPECT_EQ(notes.started, (std::vector<std::string>{"owner watch", "gesture control"}));
  // Selected after the 0.5 s warm-up; buzzer 4 s later; ready 1 s after the buzzer.
  double selected = world.console.timeOf("Connecting to Tarvelo");
  EXPECT_DOUBLE_EQ(selected, 0.5);
  auto received = car.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].frame, link::fengmingqiStr);
  EXPECT_DOUBLE_EQ(received[0].time, selected + 4);
  EXPECT_NEAR(notes.readyAt, selected + 5, 0.25);
  EXPECT_EQ(world.console.timeOf("Connected to Tarvelo"), selected + 4);
  EXPECT_EQ(world.console.timeOf("蜂鸣器响，Send: $0,0,1,0,0,0,0,0,0#"), selected + 4);
  EXPECT_EQ(car.connectedProtocol(), link::Protocol::Rfcomm);
  EXPECT_EQ(car.connectedPort(), 1);
  // The other car of that name can be told apart only by its address.
  EXPECT_EQ(world.console.errors(),
            "2 devices are named Tarvelo (22:22:22:22:22:22, 33:33:33:33:33:33): the first is "
            "taken; type an address instead of the name at the prompt to pick one\n");
}

TEST_F(StartUp, ANameWithATrailingSpaceDoesNotMatchAndTheSelectionStartsAgain) {
  testing::layOutWorkingDirectory(directory);
  world.radio.addCar("Tarvelo", "22:22:22:22:22:22");
  world.console.type("Tarvelo ");
  world.console.type("Tarvelo");
  EXPECT_EQ(run(), 0);
  auto lines = world.console.texts();
  auto notFound = std::find(lines.begin(), lines.end(),
                            "未找到小车蓝牙设备，请检查小车是否打开或者是否插上蓝牙后重新运行程序");
  ASSERT_NE(notFound, lines.end());
  EXPECT_EQ(*(notFound - 1), "寻找智能小车蓝牙设备 Tarvelo ");
  EXPECT_EQ(*(notFound + 1), "Bluetooh LE hardware warming up...");
  EXPECT_EQ(world.radio.inquiries(), 2);
  EXPECT_DOUBLE_EQ(world.console.timeOf("Connecting to Tarvelo"), 1.0);
}

TEST_F(StartUp, ACarSwitchedOffIsSelectedAgainAfterAPauseWithoutABusyLoop) {
  testing::layOutWorkingDirectory(directory);
  auto& car = world.radio.addCar("Tarvelo", "22:22:22:22:22:22");
  car.switchOn(false);
  world.console.type("Tarvelo");
  world.console.type("Tarvelo");
  // The car is switched on while the user reads the failure; the second attempt succeeds.
  world.onLine("Bluetooh LE hardware warming up...", [&](int seen) {
    if (seen == 2) car.switchOn(true);
  });
  EXPECT_EQ(run(), 0);

  auto lines = world.console.texts();
  auto at = [&](std::string_view text) { return world.console.timeOf(text); };
  EXPECT_THAT(lines, ::testing::Contains("蓝牙连接失败：[Errno 112] Host is down"));
  EXPECT_THAT(lines, ::testing::Contains("[Errno 107] Transport endpoint is not connected"));
  // Failed connect at 0.5 s; the link is declared up 2 s later and the buzzer send fails; after
  // a 2 s pause the selection starts again.
  EXPECT_DOUBLE_EQ(at("蓝牙连接失败：[Errno 112] Host is down"), 0.5);
  EXPECT_DOUBLE_EQ(at("[Errno 107] Transport endpoint is not connected"), 4.5);
  std::vector<double> warmUps;
  for (const auto& line : world.console.lines())
    if (line.text == "Bluetooh LE hardware warming up...") warmUps.push_back(line.time);
  ASSERT_EQ(warmUps.size(), 2u);
  EXPECT_DOUBLE_EQ(warmUps[1], 6.5);
  EXPECT_EQ(world.radio.inquiries(), 2);
  EXPECT_THAT(car.frames(), ElementsAre(link::fengmingqiStr));
  EXPECT_NEAR(notes.readyAt, 7.0 + 5, 0.25);
}

// The link manager ends before the link is ready, and no other task can make one: the run ends
// there, after the task's own line, with the line that says how to mend it.
TEST_F(StartUp, EndOfInputAtTheCarPromptEndsTheRun) {
  testing::layOutWorkingDirectory(directory);
  world.radio.addCar("Tarvelo", "22:22:22:22:22:22");
  EXPECT_EQ(run(standIns(notes, 1, 30)), kDeadEndStatus);
  EXPECT_EQ(world.console.errors(),
            "link manager: EOF when reading a line\n"
            "tarvelo: no link to the car can be made, so the run ends: the input ended at the "
            "prompt for the car's name (智能小车蓝牙编号：): run tarvelo again and type the car's "
            "Bluetooth name, or its address, there\n");
  EXPECT_DOUBLE_EQ(world.clock.now(), 0.5);  // at the prompt, not at the stand-ins' deadline
  EXPECT_EQ(notes.readyAt, -1);
}

// An inquiry that fails is told apart by the adapter's state, as the doctor tells it.
TEST_F(StartUp, AnInquiryThatFailsEndsTheRunWithTheAdaptersMend) {
  struct Case {
    std::string name;
    std::vector<link::Adapter> adapters;
    std::string mend;
  };
  link::Adapter adapter{"hci0", "00:1A:7D:DA:71:00", false, false, true};
  auto with = [&](bool soft, bool hard, bool powered) {
    link::Adapter changed = adapter;
    changed.softBlocked = soft;
    changed.hardBlocked = hard;
    changed.powered = powered;
    return std::vector<link::Adapter>{changed};
  };
  for (const Case& item : std::vector<Case>{
           {"none", {}, "no adapter: plug in a Bluetooth adapter (a USB dongle)"},
           {"blocked by rfkill", with(true, false, false),
            "hci0 (00:1A:7D:DA:71:00) is blocked by rfkill: `sudo rfkill unblock bluetooth`, "
            "then `bluetoothctl power on`; then run tarvelo again"},
           {"blocked by a switch", with(false, true, false),
            "hci0 (00:1A:7D:DA:71:00) is blocked by a switch or key of the computer"},
           {"powered off", with(false, false, false),
            "hci0 (00:1A:7D:DA:71:00) is powered off: `bluetoothctl power on`"},
           {"up, but failing", with(false, false, true),
            "the Bluetooth stack failed (the line above says how): `tarvelo --doctor` checks the "
            "adapter"},
       }) {
    SCOPED_TRACE(item.name);
    testing::SimWorld world;
    testing::layOutWorkingDirectory(directory);
    world.radio.setAdapters(item.adapters);
    world.radio.failWith("no Bluetooth adapter: [Errno 19] No such device");
    EXPECT_EQ(runTarvelo(world.devices(), world.clock, standIns(notes, 1, 10)), kDeadEndStatus);
    EXPECT_THAT(world.console.errors(),
                ::testing::StartsWith("link manager: no Bluetooth adapter: [Errno 19] No such "
                                      "device\ntarvelo: no link to the car can be made, so the "
                                      "run ends: " +
                                      item.mend));
    EXPECT_EQ(world.console.prompts().size(), 0u);
  }
}

// The owner watch's or the control mode's stand-in: once the link is ready (and, for the control
// mode, the owner recognised) it does what `end` says.
enum class Ending { Fails, FailsMidPulse, LosesTheCar, GivesUp, RecognisesAndEnds, StopsTheRun };

Task endAs(System& system, link::Connection& connection, Ending end, bool control) {
  while (!connection.ready() || (control && !system.masterState)) co_await system.loop.pause(0.25);
  switch (end) {
    case Ending::Fails:
      throw std::runtime_error("the camera fell off");
    case Ending::FailsMidPulse:
      system.moveState = true;
      connection.send(link::qianjinStr);
      co_await system.loop.pause(0.5);
      throw SettingsError("No section: 'gestureClassName'");
    case Ending::LosesTheCar:
      connection.client->close();  // as when the car is switched off
      connection.send(link::qianjinStr);
      co_return;
    case Ending::GivesUp:
      co_return;
    case Ending::RecognisesAndEnds:
      system.masterState = true;
      co_return;
    case Ending::StopsTheRun:
      co_await system.loop.pause(30);
      system.loop.stop();
  }
}

// A task's end leaves the run at a dead end when a task still needed is gone: the link manager
// until the link is ready, the owner watch until the owner is recognised, the control mode's
// task always. The run then ends with its line, the car's link closed and, when a move pulse
// was cut short, the car stopped first. A task that ends with its work done changes nothing.
TEST_F(StartUp, ARunEndsWhenNoTaskIsLeftThatCanMoveTheCar) {
  struct Case {
    std::string name;
    Ending owner;
    Ending control;
    int status;
    std::vector<std::string> frames;
    std::string lastError;  // empty: none at all
  };
  const std::string stop(link::tingzhiStr);
  for (const Case& item : std::vector<Case>{
           {"the owner watch ends before the owner is seen",
            Ending::Fails,
            Ending::StopsTheRun,
            kDeadEndStatus,
            {std::string(link::fengmingqiStr)},
            "tarvelo: the owner can no longer be recognised, so the run ends: `tarvelo --doctor` "
            "checks what a run needs (the line above says what failed)"},
           {"the camera gives up before the owner is seen",
            Ending::GivesUp,
            Ending::StopsTheRun,
            kDeadEndStatus,
            {std::string(link::fengmingqiStr)},
            "tarvelo: the owner can no longer be recognised, so the run ends: no camera gives a "
            "picture: connect one (`ls /dev/video*` lists them), close the program that holds "
            "it, or set visit_mode in Config.ini to a network camera's address; `tarvelo "
            "--doctor` checks the camera"},
           {"the control mode fails in a move pulse",
            Ending::RecognisesAndEnds,
            Ending::FailsMidPulse,
            kDeadEndStatus,
            {std::string(link::fengmingqiStr), std::string(link::qianjinStr), stop},
            "tarvelo: the car can no longer be driven, so the run ends: ./Config.ini: No "
            "section: 'gestureClassName': mend it and run tarvelo again"},
           {"the control mode loses the car",
            Ending::RecognisesAndEnds,
            Ending::LosesTheCar,
            kDeadEndStatus,
            {std::string(link::fengmingqiStr)},
            "tarvelo: the car can no longer be driven, so the run ends: the link to the car is "
            "lost: switch the car on, or bring it nearer, and run tarvelo again"},
           {"the owner watch ends with its work done",
            Ending::RecognisesAndEnds,
            Ending::StopsTheRun,
            0,
            {std::string(link::fengmingqiStr)},
            ""},
       }) {
    SCOPED_TRACE(item.name);
    testing::SimWorld world;
    testing::layOutWorkingDirectory(directory);
    auto& car = world.radio.addCar("Tarvelo", "22:22:22:22:22:22",
                                   {testing::serialPort("22:22:22:22:22:22")});
    world.console.type("Tarvelo");
    auto task = [](Ending end, bool control) {
      return [end, control](System& system, link::Connection& connection) {
        return endAs(system, connection, end, control);
      };
    };
    ControlTasks tasks{task(item.owner, false), task(item.control, true), task(item.control, true)};
    EXPECT_EQ(runTarvelo(world.devices(), world.clock, tasks), item.status);
    EXPECT_EQ(car.frames(), item.frames);
    const std::string errors = world.console.errors();
    if (item.lastError.empty()) {
      EXPECT_EQ(errors, "");
      EXPECT_FALSE(car.closed());
      EXPECT_DOUBLE_EQ(world.clock.now(), 5.5 + 30);  // the link ready at 5.5 s, then 30 s
    } else {
      EXPECT_THAT(errors, ::testing::EndsWith(item.lastError + "\n"));
      EXPECT_TRUE(car.closed());
      EXPECT_LT(world.clock.now(), 10);  // at once, not after the control mode's 30 s
    }
  }
}

// Before the car is asked for, start-up says once on the error stream what tarvelo-config
// --check finds in the sections this run reads, and what the mode's plug-in folders lack, each
// with its mend; the run then goes on as usual, as the settings are read afresh at every use.
TEST_F(StartUp, BeforeTheCarItSaysWhatConfigIniAndThePluginFoldersLack) {
  testing::layOutWorkingDirectory(directory);
  std::string config = directory.read("Config.ini");
  const auto confidence = config.find("confidence = 0.6", config.find("[gestureClassName]"));
  config.replace(confidence, 16, "confidence = 0,6");
  // Voice control's section, which a run in gesture mode never reads.
  const auto speech = config.find("[speechClassName]");
  config.erase(speech, config.find("[gestureClassName]") - speech);
  directory.write("Config.ini", config);
  std::filesystem::remove_all(directory.path() / "gesture");
  world.radio.addCar("Tarvelo", "22:22:22:22:22:22");
  world.console.type("Tarvelo");
  std::string saidBeforeTheLoop;
  world.onLine("Starting connection manager.",
               [&](int) { saidBeforeTheLoop = world.console.errors(); });
  EXPECT_EQ(run(), 0);
  const std::string expected =
      "tarvelo: ./Config.ini: [gestureClassName] confidence '0,6' is not a decimal number; edit "
      "Config.ini (the run reads it afresh at every use)\n"
      "tarvelo: no folder gesture/ here: `tarvelo-config --init .` puts back what is missing of "
      "the example's plug-ins and keeps every file that is there\n";
  EXPECT_EQ(saidBeforeTheLoop, expected);
  EXPECT_EQ(world.console.errors(), expected);  // once
  EXPECT_EQ(world.console.timeOf("Starting connection manager."), 0);
  EXPECT_GE(world.console.timeOf("Connecting to Tarvelo"), 0);
  EXPECT_THAT(notes.started, ElementsAre("owner watch", "gesture control"));
}

TEST_F(StartUp, DeviceNamesCannotDriveTheTerminal) {
  testing::layOutWorkingDirectory(directory);
  world.radio.addDevice(
      "evil\x1b]0;owned\x07\r\n\\ \xc2\x9b"
      "2J \xff name 小车",
      "44:44:44:44:44:44");
  EXPECT_EQ(run(standIns(notes, 1, 5)), kDeadEndStatus);  // nothing typed at the prompt
  EXPECT_THAT(world.console.texts(),
              ::testing::Contains("[('44:44:44:44:44:44', 'evil\\x1b]0;owned\\x07\\x0d\\x0a\\\\ "
                                  "\\x9b2J \\xff name 小车')]"));
}

// The outcome of start-up for each Config.ini: which control mode runs, or the failure. A run's
// Config.ini is the example's with the case's text in place of its [controlMode] section.
struct ModeCase {
  std::string name;
  std::optional<std::string> config;  // nothing: no Config.ini at all
  std::string expectedTask;           // empty: start-up fails
  std::string expectedError;          // of a failed start-up, or all a run's error stream says

  friend void PrintTo(const ModeCase& mode, std::ostream* out) { *out << mode.name; }
};

class StartUpModes : public StartUp, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(StartUpModes, ChoosesTheModeOrFailsBeforeAnyTaskRuns) {
  const ModeCase& mode = GetParam();
  testing::layOutWorkingDirectory(directory);
  const std::string example = directory.read("Config.ini");
  if (mode.config) {
    directory.write("Config.ini", *mode.config + example.substr(example.find("[camera]")));
  } else {
    std::filesystem::remove("Config.ini");
  }
  world.radio.addCar("Tarvelo", "22:22:22:22:22:22");
  world.console.type("Tarvelo");
  int status = run();
  if (mode.expectedTask.empty()) {
    EXPECT_EQ(status, 1);
    EXPECT_THAT(world.console.texts(), ElementsAre("开始启动小车：", "小车启动"));
    EXPECT_THAT(world.console.errors(), HasSubstr(mode.expectedError));
    EXPECT_TRUE(notes.started.empty());
    EXPECT_EQ(world.radio.inquiries(), 0);
  } else {
    EXPECT_EQ(status, 0);
    EXPECT_THAT(notes.started, ElementsAre("owner watch", mode.expectedTask));
    EXPECT_EQ(world.console.errors(), mode.expectedError);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Config, StartUpModes,
    ::testing::Values(
        ModeCase{"Speech", "[controlMode]\nmode = speech\n", "voice control", ""},
        ModeCase{"SpeechWithSpaces", "[controlMode]\nmode=   speech  \n", "voice control", ""},
        // A mode that is neither of the two is named before the car, with the one that runs.
        ModeCase{"SpeechInOtherCase", "[controlMode]\nmode = Speech\n", "gesture control",
                 "tarvelo: ./Config.ini: [controlMode] mode 'Speech' is neither speech nor "
                 "gesture (letter case counts): this run is in gesture mode\n"},
        ModeCase{"KeyInOtherCase", "[controlMode]\nMODE = speech\n", "voice control", ""},
        ModeCase{"Missing", std::nullopt, "", "controlMode"},
        ModeCase{"HeaderInOtherCase", "[ControlMode]\nmode = speech\n", "", "controlMode"},
        ModeCase{"MissingKey", "[controlMode]\nmodes = speech\n", "", "mode"},
        ModeCase{"ByteOrderMark", "\xef\xbb\xbf[controlMode]\nmode = speech\n", "", ""},
        ModeCase{"LonePercent", "[controlMode]\nmode = 100%\n", "", "%"},
        ModeCase{"DoubledPercentIsText", "[controlMode]\nmode = speech%%\n", "gesture control",
                 "tarvelo: ./Config.ini: [controlMode] mode 'speech%' is neither speech nor "
                 "gesture (letter case counts): this run is in gesture mode\n"},
        ModeCase{"Gesture", "[controlMode]\nmode = gesture\n", "gesture control", ""}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tarvelo

namespace tarvelo {
namespace {

Task noteStart(Notes& notes, std::string name) {
  notes.started.push_back(std::move(name));
  co_return;
}

// Ctrl-C during start-up, before the control mode's task was scheduled: the run goes on with
// the link manager and the owner watch, and ends once the owner is seen, as nothing could
// drive the car then.
TEST_F(StartUp, AStartUpCutShortBeforeTheControlModeEndsOnceTheOwnerIsSeen) {
  testing::layOutWorkingDirectory(directory);
  world.radio.addCar("Tarvelo", "22:22:22:22:22:22", {testing::serialPort("22:22:22:22:22:22")});
  world.console.type("Tarvelo");
  Interrupts interrupts;
  ControlTasks tasks = standIns(notes);
  ControlTask ownerWatch = tasks.ownerWatch;
  tasks.ownerWatch = [&](System& system, link::Connection& connection) {
    interrupts.request();  // the user presses Ctrl-C here
    return ownerWatch(system, connection);
  };
  EXPECT_EQ(runTarvelo(world.devices(), world.clock, tasks, &interrupts), kDeadEndStatus);
  EXPECT_THAT(notes.started, ElementsAre("owner watch"));
  EXPECT_EQ(world.console.errors(),
            "tarvelo: the car can no longer be driven, so the run ends: start-up was cut short "
            "(Ctrl-C) before the control mode's task began: run tarvelo again\n");
  EXPECT_NEAR(world.clock.now(), 5.5, 0.25);  // once the link was ready and the owner seen
}

// Ctrl-C while start-up schedules the tasks cuts start-up short; what is scheduled stays.
TEST_F(StartUp, AnInterruptWhileSchedulingKeepsWhatIsScheduledAndGoesOn) {
  testing::layOutWorkingDirectory(directory);
  Interrupts interrupts;
  ControlTasks tasks{
      [&](System&, link::Connection&) {
        interrupts.request();  // the user presses Ctrl-C here
        return noteStart(notes, "owner watch");
      },
      [&](System&, link::Connection&) { return noteStart(notes, "voice control"); },
      [&](System&, link::Connection&) { return noteStart(notes, "gesture control"); }};
  TaskLoop loop(world.clock, [](const std::string&, const std::string&) {});
  System system{loop, world.devices()};
  auto connection = controlCars(system, tasks, &interrupts);
  EXPECT_THAT(world.console.texts(), ElementsAre("", "User stopped program.", "小车启动"));
  EXPECT_FALSE(interrupts.requested());
  loop.run();
  EXPECT_THAT(notes.started, ElementsAre("owner watch"));
  EXPECT_EQ(world.console.texts()[3], "Starting connection manager.");
}

}  // namespace
}  // namespace tarvelo
