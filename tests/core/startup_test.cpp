// Start-up and the link manager on the simulated radio, in virtual time.
#include "app/startup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "link/frames.h"
#include "support/sim_world.h"
#include "support/working_directory.h"

namespace tarvelo {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr std::string_view kConfig = "[controlMode]\nmode = gesture\n[camera]\nvisit_mode = 0\n";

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

ControlTasks standIns(Notes& notes, double endAfterReady = 1, double endAt = 120) {
  auto mode = [&notes, endAfterReady, endAt](std::string name) {
    return [&notes, name, endAfterReady, endAt](System& system, link::Connection& connection) {
      system.loop.schedule(deadline(system, endAt));
      return watchLink(system, connection, notes, name, endAfterReady);
    };
  };
  return ControlTasks{[&notes](System& system, link::Connection& connection) {
                        return watchLink(system, connection, notes, "owner watch", -1);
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
  directory.write("Config.ini", kConfig);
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
  EXPECT_EQ(world.console.errors(), "");
}

TEST_F(StartUp, ANameWithATrailingSpaceDoesNotMatchAndTheSelectionStartsAgain) {
  directory.write("Config.ini", kConfig);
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
  directory.write("Config.ini", kConfig);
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

TEST_F(StartUp, EndOfInputAtTheCarPromptEndsOnlyTheLinkManager) {
  directory.write("Config.ini", kConfig);
  world.radio.addCar("Tarvelo", "22:22:22:22:22:22");
  EXPECT_EQ(run(standIns(notes, 1, 30)), 0);
  EXPECT_THAT(world.console.errors(), HasSubstr("link manager: EOF when reading a line"));
  EXPECT_DOUBLE_EQ(world.clock.now(), 30);  // the others went on until the deadline
  EXPECT_EQ(notes.readyAt, -1);
}

TEST_F(StartUp, ARadioWithoutAdapterEndsTheLinkManagerWithItsError) {
  directory.write("Config.ini", kConfig);
  world.radio.failWith("no Bluetooth adapter");
  EXPECT_EQ(run(standIns(notes, 1, 10)), 0);
  EXPECT_EQ(world.console.errors(), "link manager: no Bluetooth adapter\n");
  EXPECT_EQ(world.console.prompts().size(), 0u);
}

TEST_F(StartUp, DeviceNamesCannotDriveTheTerminal) {
  directory.write("Config.ini", kConfig);
  world.radio.addDevice(
      "evil\x1b]0;owned\x07\r\n\\ \xc2\x9b"
      "2J \xff name 小车",
      "44:44:44:44:44:44");
  EXPECT_EQ(run(standIns(notes, 1, 5)), 0);
  EXPECT_THAT(world.console.texts(),
              ::testing::Contains("[('44:44:44:44:44:44', 'evil\\x1b]0;owned\\x07\\x0d\\x0a\\\\ "
                                  "\\x9b2J \\xff name 小车')]"));
}

// The outcome of start-up for each Config.ini: which control mode runs, or the failure.
struct ModeCase {
  std::string name;
  std::optional<std::string> config;  // nothing: no Config.ini at all
  std::string expectedTask;           // empty: start-up fails
  std::string expectedError;

  friend void PrintTo(const ModeCase& mode, std::ostream* out) { *out << mode.name; }
};

class StartUpModes : public StartUp, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(StartUpModes, ChoosesTheModeOrFailsBeforeAnyTaskRuns) {
  const ModeCase& mode = GetParam();
  if (mode.config) directory.write("Config.ini", *mode.config);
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
    EXPECT_EQ(world.console.errors(), "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Config, StartUpModes,
    ::testing::Values(
        ModeCase{"Speech", "[controlMode]\nmode = speech\n", "voice control", ""},
        ModeCase{"SpeechWithSpaces", "[controlMode]\nmode=   speech  \n", "voice control", ""},
        ModeCase{"SpeechInOtherCase", "[controlMode]\nmode = Speech\n", "gesture control", ""},
        ModeCase{"KeyInOtherCase", "[controlMode]\nMODE = speech\n", "voice control", ""},
        ModeCase{"Missing", std::nullopt, "", "controlMode"},
        ModeCase{"HeaderInOtherCase", "[ControlMode]\nmode = speech\n", "", "controlMode"},
        ModeCase{"MissingKey", "[controlMode]\nmodes = speech\n", "", "mode"},
        ModeCase{"ByteOrderMark", "\xef\xbb\xbf[controlMode]\nmode = speech\n", "", ""},
        ModeCase{"LonePercent", "[controlMode]\nmode = 100%\n", "", "%"},
        ModeCase{"DoubledPercentIsText", "[controlMode]\nmode = speech%%\n", "gesture control",
                 ""}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tarvelo

namespace tarvelo {
namespace {

Task noteStart(Notes& notes, std::string name) {
  notes.started.push_back(std::move(name));
  co_return;
}

// Ctrl-C while start-up schedules the tasks cuts start-up short; what is scheduled stays.
TEST_F(StartUp, AnInterruptWhileSchedulingKeepsWhatIsScheduledAndGoesOn) {
  directory.write("Config.ini", kConfig);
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
