// Command choice, move pulses, the exit procedure and what a verdict does to the car, on the
// virtual car in virtual time.
#include "drive/commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "link/frames.h"
#include "support/sim_world.h"
#include "support/working_directory.h"

namespace tarvelo {
namespace {

using drive::Command;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using Lines = std::vector<std::string>;

// Copies the view into an owned string, so that it can be joined to text and sits beside the
// strings that the car's log holds.
std::string frame(std::string_view view) {
  return std::string(view);
}

// A verdict matches a command when it contains that command's configured name, and the names are
// tried in the order forward, backward, left, right, stop, exit. So "turn_right_now" gives Right
// because "right" is inside it.
TEST(CommandChoice, FirstConfiguredNameWithinTheVerdict) {
  drive::CommandNames names{"forward", "backward", "left", "right", "stop", "exit"};
  EXPECT_EQ(drive::chooseCommand("left", names), Command::Left);
  EXPECT_EQ(drive::chooseCommand("turn_right_now", names), Command::Right);
  EXPECT_EQ(drive::chooseCommand("exit", names), Command::Exit);
  EXPECT_EQ(drive::chooseCommand("Forward", names), std::nullopt);  // letter case matters
  EXPECT_EQ(drive::chooseCommand("", names), std::nullopt);
  drive::CommandNames inside{"go", "back", "go_left", "go_right", "halt", "bye"};
  // Both "go" and "go_left" occur in this verdict; the order of the names decides, not the length
  // or closeness of the match.
  EXPECT_EQ(drive::chooseCommand("go_left", inside), Command::Forward);  // forward is first
  drive::CommandNames emptyForward{"", "backward", "left", "right", "stop", "exit"};
  // An empty string is found in every string, so an empty forward name takes each verdict, even
  // "exit" and the empty one, before a later name is tried.
  EXPECT_EQ(drive::chooseCommand("exit", emptyForward), Command::Forward);
  EXPECT_EQ(drive::chooseCommand("", emptyForward), Command::Forward);
  EXPECT_EQ(drive::frameOf(Command::Backward), link::houtuiStr);
  EXPECT_EQ(drive::frameOf(Command::Stop), link::tingzhiStr);
}

// The system on the simulated world with a connected car, and a way to run one task to its end
// in virtual time.
struct OnTheCar : ::testing::Test {
  // The order of these members matters: the loop takes the world's clock, the system takes the
  // loop and the world's devices, and the connection takes the system. They are built from top to
  // bottom and destroyed in reverse, so nothing outlives what it was built from.
  testing::TemporaryWorkingDirectory directory{"tarvelo-verdict"};
  testing::SimWorld world;
  std::vector<std::string> failures;
  // Keeps only the failure's description. A task that throws therefore shows up as an entry in
  // failures, and the tests check that list.
  TaskLoop loop{world.clock, [this](const std::string&, const std::string& description) {
                  failures.push_back(description);
                }};
  System system{loop, world.devices()};
  link::Connection connection{system};
  sim::VirtualCar& car = world.radio.addCar("Tarvelo", "22:22:22:22:22:22");

  // Connects straight to the car without running the link manager, so no greeting frames are sent
  // and the car's log starts empty for each test.
  OnTheCar() {
    connection.client = world.radio.openSocket(link::Protocol::Rfcomm);
    connection.client->connect(car.address(), 1);
  }

  // Runs the loop until it is stopped or has no tasks left, so tasks that a test scheduled
  // beforehand run alongside this one.
  TaskLoop::Outcome run(Task task) {
    loop.schedule(std::move(task));
    return loop.run();
  }

  // Pairs each frame with the virtual time of its arrival, so that one comparison checks content,
  // order and timing.
  std::vector<std::pair<double, std::string>> frames() const {
    std::vector<std::pair<double, std::string>> result;
    for (const auto& received : car.received()) result.emplace_back(received.time, received.frame);
    return result;
  }
  std::vector<std::pair<double, std::string>> printed() const {
    std::vector<std::pair<double, std::string>> result;
    for (const auto& line : world.console.lines()) result.emplace_back(line.time, line.text);
    return result;
  }
};

using Timed = std::pair<double, std::string>;

// Looks at the moving flag in the middle of a pulse and at the moment it ends.
Task watchMoveState(System& system, std::vector<Timed>& seen) {
  for (double at : {0.5, 1.0}) {
    // The times are absolute but pause takes a duration: the first wait is 0.5 - 0, the second 1.0
    // - 0.5.
    co_await system.loop.pause(at - system.clock().now());
    seen.emplace_back(system.clock().now(), system.moveState ? "moving" : "still");
  }
}

TEST_F(OnTheCar, MovePulseDrivesForOneSecondThenStops) {
  std::vector<Timed> seen;
  loop.schedule(watchMoveState(system, seen));
  // Both tasks come to an end by themselves and nobody stops the loop, hence NothingLeft.
  EXPECT_EQ(run(drive::movePulse(system, connection, link::qianjinStr)),
            TaskLoop::Outcome::NothingLeft);
  EXPECT_THAT(frames(),
              ElementsAre(Timed{0, frame(link::qianjinStr)}, Timed{1, frame(link::tingzhiStr)}));
  EXPECT_THAT(printed(), ElementsAre(Timed{0, "Sent: " + frame(link::qianjinStr)},
                                     Timed{1, "Sent: " + frame(link::tingzhiStr)}));
  // At 1.0 the pulse, which paused first, resumes first: the car is stopped when the watcher looks.
  EXPECT_THAT(seen, ElementsAre(Timed{0.5, "moving"}, Timed{1, "still"}));
  EXPECT_FALSE(system.moveState);
  EXPECT_TRUE(failures.empty());
}

// The pulse has no special case for stop: it sends the given frame at 0 and the stop frame at 1,
// whatever the first one was.
TEST_F(OnTheCar, StopVerdictSendsStopTwice) {
  run(drive::movePulse(system, connection, link::tingzhiStr));
  EXPECT_THAT(frames(),
              ElementsAre(Timed{0, frame(link::tingzhiStr)}, Timed{1, frame(link::tingzhiStr)}));
}

// The flag is raised before the first send, and the failure ends the task before the line that
// would lower it. The "Sent:" line follows a successful send, so the console stays empty.
TEST_F(OnTheCar, FailedSendEndsTheTaskWithTheCarStillFlaggedMoving) {
  car.switchOn(false);
  run(drive::movePulse(system, connection, link::qianjinStr));
  EXPECT_THAT(failures, ElementsAre(HasSubstr("not connected")));
  EXPECT_TRUE(system.moveState);
  EXPECT_TRUE(world.console.lines().empty());
}

// The farewell takes three virtual seconds: the lamp at 0, the buzzer at 2, then the closing lines
// at 3.
TEST_F(OnTheCar, ExitSaysGoodbyeAndStopsTheLoop) {
  // Another task still waiting, as the link manager's hold loop is.
  loop.schedule([](System& system) -> Task {
    // This task never finishes, so the run can end only if the exit procedure stops the loop.
    for (;;) co_await system.loop.pause(1.0);
  }(system));
  EXPECT_EQ(run(drive::exitProgram(system, connection)), TaskLoop::Outcome::Stopped);
  EXPECT_THAT(frames(), ElementsAre(Timed{0, frame(link::liangdengStr)},
                                    Timed{2, frame(link::fengmingqiStr)}));
  EXPECT_TRUE(car.closed());
  EXPECT_THAT(printed(), ElementsAre(Timed{0, "Disconnecting..."}, Timed{3, "True"},
                                     Timed{3, "程序结束,记得关闭小车哦~"}));
  EXPECT_TRUE(failures.empty());
}

// The car goes off at 1, between the lamp at 0 and the buzzer due at 2. The buzzer's send fails
// and ends the exit task before it closes the socket or stops the loop, so the run ends only for
// want of tasks.
TEST_F(OnTheCar, FailedSendInTheFarewellLeavesTheLoopRunning) {
  // The references are passed as parameters, not captured: the lambda object is gone after this
  // statement, while a coroutine keeps its parameters in its own frame.
  loop.schedule([](System& system, sim::VirtualCar& car) -> Task {
    co_await system.loop.pause(1.0);
    car.switchOn(false);
  }(system, car));
  EXPECT_EQ(run(drive::exitProgram(system, connection)), TaskLoop::Outcome::NothingLeft);
  EXPECT_FALSE(loop.stopped());
  EXPECT_THAT(frames(), ElementsAre(Timed{0, frame(link::liangdengStr)}));
  EXPECT_FALSE(car.closed());
  EXPECT_THAT(printed(), ElementsAre(Timed{0, "Disconnecting..."}));
  EXPECT_THAT(failures, ElementsAre(HasSubstr("not connected")));
}

// The confidence key is left out so that each case can append its own; the text must end with a
// newline and stay within this section for that to work.
constexpr std::string_view kGestureSection =
    "[gestureClassName]\nforward = forward\nbackward = backward\nleft = left\nright = right\n"
    "stop = stop\nexit = exit\n";

struct ActCase {
  // Also becomes part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  std::string name;
  // The recogniser's lines, each a class, a colon and a probability; the newline at the end may be
  // missing.
  Lines lines;
  std::string section;  // Config.ini's gestureClassName section, confidence included
  std::vector<Timed> printed;
  std::vector<Timed> frames;
  bool stopsTheLoop = false;
};

// GoogleTest finds this by its name and prints the case's name in place of the struct's raw bytes.
void PrintTo(const ActCase& c, std::ostream* out) {
  *out << c.name;
}

const std::string kLabel = "手势识别结果：";
std::string sent(std::string_view frame) {
  return "Sent: " + std::string(frame);
}

// Two kinds of refusal differ in what is printed. Below the threshold (0.49 against 0.5) the
// verdict is "None" and nothing follows; an accepted class without a command, such as "wave", gets
// a second line saying so. An empty list gives an empty verdict, which passes a threshold of 0 and
// then matches only an empty name.
std::vector<ActCase> actCases() {
  std::string standard = std::string(kGestureSection) + "confidence = 0.5\n";
  return {
      {"EqualProbabilitiesTheEarlierWins",
       {"forward:0.6\n", "left:0.6\n"},
       standard,
       {{0, kLabel + "forward"}, {0, sent(link::qianjinStr)}, {1, sent(link::tingzhiStr)}},
       {{0, frame(link::qianjinStr)}, {1, frame(link::tingzhiStr)}}},
      {"BelowTheThresholdNoVerdict", {"left:0.49\n"}, standard, {{0, kLabel + "None"}}, {}},
      {"AtTheThresholdAccepted",
       {"backward:0.5"},
       standard,
       {{0, kLabel + "backward"}, {0, sent(link::houtuiStr)}, {1, sent(link::tingzhiStr)}},
       {{0, frame(link::houtuiStr)}, {1, frame(link::tingzhiStr)}}},
      {"UnknownClass",
       {"wave:0.9\n"},
       standard,
       {{0, kLabel + "wave"}, {0, "未识别出有效指令"}},
       {}},
      {"EmptyForwardNameDrivesForward",
       {"left:0.9\n"},
       "[gestureClassName]\nforward =\nbackward = b\nleft = left\nright = r\nstop = s\nexit = e\n"
       "confidence = 0.5\n",
       {{0, kLabel + "left"}, {0, sent(link::qianjinStr)}, {1, sent(link::tingzhiStr)}},
       {{0, frame(link::qianjinStr)}, {1, frame(link::tingzhiStr)}}},
      {"ForwardNameInsideTheLeftClass",
       {"go_left:0.9\n"},
       "[gestureClassName]\nforward = go\nbackward = back\nleft = go_left\nright = go_right\n"
       "stop = halt\nexit = bye\nconfidence = 0.5\n",
       {{0, kLabel + "go_left"}, {0, sent(link::qianjinStr)}, {1, sent(link::tingzhiStr)}},
       {{0, frame(link::qianjinStr)}, {1, frame(link::tingzhiStr)}}},
      {"EmptyListThresholdZeroOnlyAnEmptyNameMatches",
       {},
       std::string(kGestureSection) + "confidence = 0\n",
       {{0, kLabel}, {0, "未识别出有效指令"}},
       {}},
      {"EmptyListThresholdZeroEmptyStopName",
       {},
       "[gestureClassName]\nforward = f\nbackward = b\nleft = l\nright = r\nstop =\nexit = e\n"
       "confidence = 0\n",
       {{0, kLabel}, {0, sent(link::tingzhiStr)}, {1, sent(link::tingzhiStr)}},
       {{0, frame(link::tingzhiStr)}, {1, frame(link::tingzhiStr)}}},
      {"ExitCommand",
       {"exit:0.95\n"},
       standard,
       {{0, kLabel + "exit"},
        {0, "Disconnecting..."},
        {3, "True"},
        {3, "程序结束,记得关闭小车哦~"}},
       {{0, frame(link::liangdengStr)}, {2, frame(link::fengmingqiStr)}},
       true},
  };
}

// Each case gets a fresh fixture, so its clock starts at 0 and its logs are empty.
class ActOnResult : public OnTheCar, public ::testing::WithParamInterface<ActCase> {};

TEST_P(ActOnResult, VerdictLineAndWhatTheCarReceives) {
  const ActCase& c = GetParam();
  directory.write("Config.ini", c.section);
  Lines lines = c.lines;
  auto outcome = run(drive::actOnResult(system, connection, lines, "gestureClassName", kLabel));
  EXPECT_THAT(printed(), ElementsAreArray(c.printed));
  EXPECT_THAT(frames(), ElementsAreArray(c.frames));
  EXPECT_EQ(outcome == TaskLoop::Outcome::Stopped, c.stopsTheLoop);
  // The message after << is evaluated only when the check fails, so front() is never called on an
  // empty list.
  EXPECT_TRUE(failures.empty()) << failures.front();
}

INSTANTIATE_TEST_SUITE_P(Verdicts, ActOnResult, ::testing::ValuesIn(actCases()),
                         [](const auto& info) { return info.param.name; });

TEST_F(OnTheCar, SettingsFailuresEndTheTaskBeforeAnythingIsPrinted) {
  const std::pair<std::string, std::string> cases[] = {
      // All seven keys are read in order before the gate: the first missing one is reported.
      {"[speechClassName]\nforward = a\nbackward = b\nright = d\nstop = e\nexit = f\n", "left"},
      {"[speechClassName]\nforward = a\nbackward = b\nleft = c\nright = d\nstop = e\nexit = f\n"
       "confidence = high\n",
       "high"},
      {"[speechClassName]\nforward = a\nbackward = b\nleft = c\nright = d\nstop = e\nexit = f\n"
       "confidence = nan\n",
       "nan"},
      {"", "speechClassName"},
  };
  for (const auto& [config, named] : cases) {
    // All the cases share one fixture, so the failure of the case before must be dropped first.
    failures.clear();
    directory.write("Config.ini", config);
    // The temporary list lives until run returns, because both are in the same full expression;
    // the task can use it throughout.
    run(drive::actOnResult(system, connection, Lines{"a:0.01\n"}, "speechClassName",
                           "语音识别结果："));
    EXPECT_THAT(failures, ElementsAre(HasSubstr(named))) << config;
  }
  // Checked once after the loop: the console and the car's log are never cleared, so output from
  // any of the cases would show here.
  EXPECT_TRUE(world.console.lines().empty());
  EXPECT_TRUE(car.received().empty());
}

// Without a colon the line can't be split into class and probability. The failure quotes it with
// its newline written as a backslash and an n, and it comes before the verdict line is printed.
TEST_F(OnTheCar, MalformedResultLineEndsTheTask) {
  directory.write("Config.ini", std::string(kGestureSection) + "confidence = 0.5\n");
  run(drive::actOnResult(system, connection, Lines{"left 0.9\n"}, "gestureClassName", kLabel));
  EXPECT_THAT(failures, ElementsAre(HasSubstr("'left 0.9\\n'")));
  EXPECT_TRUE(world.console.lines().empty());
}

}  // namespace
}  // namespace tarvelo
