// Verdicts, command choice, move pulses and the exit procedure, on the virtual car in virtual time.
#include "plugins/verdict.h"
#include "drive/commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <sstream>

#include "core/settings.h"
#include "link/frames.h"
#include "plugin_support.h"
#include "support/sim_world.h"
#include "support/working_directory.h"

namespace tarvelo {
namespace {

using drive::Command;
using plugins::BestClass;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using Lines = std::vector<std::string>;

std::string frame(std::string_view view) {
  return std::string(view);
}

TEST(ResultPrint, ShowsTheLinesAsPythonShowsAListOfText) {
  const std::pair<Lines, std::string> cases[] = {
      {{}, "[]"},
      {{"left:0.9\n", "right:0.1"}, "['left:0.9\\n', 'right:0.1']"},
      {{"it's:1"}, "[\"it's:1\"]"},              // a single quote: double quotes
      {{"it's \"x\":1"}, "['it\\'s \"x\":1']"},  // both: single quotes, the single escaped
      {{"a\tb\r\n"}, "['a\\tb\\r\\n']"},
      {{"back\\slash"}, "['back\\\\slash']"},
      {{"\x01\x1b\x7f"}, "['\\x01\\x1b\\x7f']"},              // other control characters
      {{"前进:0.9\n"}, "['前进:0.9\\n']"},                    // printable letters as they are
      {{"é\u00a0\u200b\u2028"}, "['é\\xa0\\u200b\\u2028']"},  // not printable in Python's eyes
      {{"\U0001F697"}, "['\U0001F697']"},
      {{"", ""}, "['', '']"},
  };
  for (const auto& [lines, printed] : cases) EXPECT_EQ(plugins::formatResultLines(lines), printed);
}

std::string hexBytes(std::string_view text) {
  static const char digits[] = "0123456789abcdef";
  std::string out = "x";
  for (const unsigned char c : text) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// A double's bytes in memory order, as Python's struct.pack('<d') gives them in hex.
std::string doubleBits(double value) {
  unsigned char bytes[sizeof value];
  std::memcpy(bytes, &value, sizeof value);
  return hexBytes(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes)).substr(1);
}

TEST(BestClass, FirstOfTheGreatestAboveZero) {
  struct Case {
    Lines lines;
    std::string name;
    double probability;
  };
  const Case cases[] = {
      {{}, "", 0},
      {{"forward:0.6\n", "left:0.6\n"}, "forward", 0.6},  // an equal later line never wins
      {{"forward:0.2\n", "left:0.7\n", "right:0.1"}, "left", 0.7},
      {{"zero:0\n", "minus:-1\n"}, "", 0},     // nothing above 0
      {{" left :\t0.5 \r\n"}, " left ", 0.5},  // the name untrimmed, the number trimmed
      {{"far:1e0\n", "further:inf\n"}, "further", HUGE_VAL},
      {{"a:1_0\n"}, "a", 10},
      {{":0.3"}, "", 0.3},
      // Not a number wins no comparison: such a line is never chosen, wherever it stands.
      {{"forward:nan\n", "left:0.2\n"}, "left", 0.2},
      {{"left:0.2\n", "forward:NaN\n", "right:0.1"}, "left", 0.2},
      {{"forward:-nan\n"}, "", 0},
      // Digits of any script, as float() reads them.
      {{"前进:０.９\n", "后退:0.5\n"}, "前进", 0.9},
      {{"a:\u0661\n"}, "a", 1},
  };
  for (const auto& c : cases) {
    BestClass best = plugins::bestClass(c.lines);
    EXPECT_EQ(best.name, c.name);
    EXPECT_EQ(best.probability, c.probability);
  }
}

TEST(BestClass, MalformedLinesEndTheTaskNamingTheLine) {
  const std::pair<std::string, std::string> cases[] = {
      {"forward 0.9\n", "'forward 0.9\\n'"}, {"a:b:0.9", "'a:b:0.9'"},
      {"left:high", "'left:high'"},          {"left:", "'left:'"},
      {"left:nan(1)", "'left:nan(1)'"},      {"left:0,9", "'left:0,9'"},
      {"left:０.９x", "'left:０.９x'"},
  };
  for (const auto& [line, shown] : cases) {
    try {
      plugins::bestClass({"ok:0.1\n", line});
      ADD_FAILURE() << "no failure for " << line;
    } catch (const std::runtime_error& error) {
      EXPECT_THAT(error.what(), HasSubstr(shown));
    }
  }
}

// Probabilities against Python's own float() (the system Python) on a table of awkward texts
// and on random mixtures of their pieces: the same double, bit for bit, or both refuse the text.
TEST(Probability, ReadAsPythonsFloatReadsText) {
  std::vector<std::string> texts = {
      "0.9", " 0.9\n", "\t+.5\r\n", "-0", "5.", ".", "", " ", "1e3", "1E-3", "1e", "e5", "1e+",
      "1_000", "1__0", "_1", "1_", "1_.5", "1._5", "1e1_0", "1e_1", "1_e1", "+_1", "inf",
      "-Infinity", "iNF", "+inF", "infinit", "infinityy", "in f", "nan", "-nan", "+NaN", "nan(1)",
      "nAn ", "1e400", "-1e400", "1e-400", "2.4e-320", "4.9e-324", "2e-324",
      "1.7976931348623157e308", "1.7976931348623159e308", "0e99999999999999999999",
      "1e99999999999999999999", "1e-99999999999999999999", "00012", "0x10", "1,5", "1 2", "++1",
      "+-1", "1\x1f",
      "\x1c"
      "1",
      "\x0b"
      "1\x0c",
      "1\x7f", std::string("1\0", 2),
      // Unicode white space around the number, and decimal digits of other scripts.
      "\u30000.25\u00a0", "\u00851\u2028", "\u200b1", "\u0661", "\u0661.\u0665", "\uff10.\uff19",
      "\uff11\uff10\uff10", "\u0966_\u0967", "\u0967e\u0967", "\U0001D7CE.\U0001D7D7", "\U0001D7F6",
      "\u2460", "\u00b2", "\u00bd", "\u4e00", "\uff45", "\uff0e5", "\uff0b1", "\uff49\uff4e\uff46",
      "1\u30002", "1_\u30002", "\xe2\x80",
      "\xff"
      "1",
      "\xed\xa0\x80"};
  std::mt19937 random(20261216);
  const std::vector<std::string> pieces{"0",   "1", "9",      "_",      ".",      "e",      "-",
                                        "+",   " ", "\u3000", "\u0663", "\uff18", "\u0e51", "inf",
                                        "nan", "N", "x",      "\x1e",   "00"};
  for (int i = 0; i < 3000; ++i) {
    std::string text;
    for (int k = std::uniform_int_distribution<int>(1, 7)(random); k > 0; --k)
      text += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(random)];
    texts.push_back(text);
  }

  testing::TemporaryWorkingDirectory directory("tarvelo-probability");
  std::string input;
  for (const std::string& text : texts) input += hexBytes(text) + "\n";
  testing::writeFile(directory.path() / "texts", input);
  // Bytes that are not UTF-8 never reach float() as text: they are refused, like float() refuses
  // the surrogates that stand for them.
  ASSERT_EQ(testing::runSystemPython(
                {"-c",
                 "import struct, sys\n"
                 "out = []\n"
                 "for line in open(sys.argv[1]).read().split():\n"
                 "    try:\n"
                 "        value = float(bytes.fromhex(line[1:]).decode('utf-8'))\n"
                 "        out.append(struct.pack('<d', value).hex())\n"
                 "    except (ValueError, UnicodeDecodeError):\n"
                 "        out.append('none')\n"
                 "open(sys.argv[2], 'w').write('\\n'.join(out) + '\\n')\n",
                 (directory.path() / "texts").string(), (directory.path() / "python").string()}),
            0);
  std::istringstream python(testing::readFile(directory.path() / "python"));
  for (const std::string& text : texts) {
    std::string expected;
    ASSERT_TRUE(python >> expected);
    const std::optional<double> ours = plugins::readProbability(text);
    EXPECT_EQ(ours ? doubleBits(*ours) : "none", expected) << "text " << hexBytes(text);
  }
}

TEST(Gate, AcceptsFromTheThresholdUp) {
  EXPECT_EQ(plugins::gate({"left", 0.7}, 0.7), "left");
  EXPECT_EQ(plugins::gate({"left", 0.7}, 0.71), std::nullopt);
  EXPECT_EQ(plugins::gate({"", 0}, 0), "");  // an empty list, threshold 0: the empty name
  EXPECT_EQ(plugins::gate({"", 0}, -1), "");
  EXPECT_EQ(plugins::gate({"", 0}, 0.1), std::nullopt);
}

TEST(OwnerTest, LetterCaseIgnored) {
  EXPECT_TRUE(plugins::isOwner("alice_face", "ALICE"));
  EXPECT_TRUE(plugins::isOwner("Élodie", "éLODIE"));
  EXPECT_TRUE(plugins::isOwner("anyone", ""));  // an empty master: the first accepted verdict
  EXPECT_TRUE(plugins::isOwner("", ""));
  EXPECT_FALSE(plugins::isOwner("bob", "alice"));
  EXPECT_FALSE(plugins::isOwner(std::nullopt, ""));
}

TEST(CommandChoice, FirstConfiguredNameWithinTheVerdict) {
  drive::CommandNames names{"forward", "backward", "left", "right", "stop", "exit"};
  EXPECT_EQ(drive::chooseCommand("left", names), Command::Left);
  EXPECT_EQ(drive::chooseCommand("turn_right_now", names), Command::Right);
  EXPECT_EQ(drive::chooseCommand("exit", names), Command::Exit);
  EXPECT_EQ(drive::chooseCommand("Forward", names), std::nullopt);  // letter case matters
  EXPECT_EQ(drive::chooseCommand("", names), std::nullopt);
  drive::CommandNames inside{"go", "back", "go_left", "go_right", "halt", "bye"};
  EXPECT_EQ(drive::chooseCommand("go_left", inside), Command::Forward);  // forward is first
  drive::CommandNames emptyForward{"", "backward", "left", "right", "stop", "exit"};
  EXPECT_EQ(drive::chooseCommand("exit", emptyForward), Command::Forward);
  EXPECT_EQ(drive::chooseCommand("", emptyForward), Command::Forward);
  EXPECT_EQ(drive::frameOf(Command::Backward), link::houtuiStr);
  EXPECT_EQ(drive::frameOf(Command::Stop), link::tingzhiStr);
}

// The system on the simulated world with a connected car, and a way to run one task to its end
// in virtual time.
struct OnTheCar : ::testing::Test {
  testing::TemporaryWorkingDirectory directory{"tarvelo-verdict"};
  testing::SimWorld world;
  std::vector<std::string> failures;
  TaskLoop loop{world.clock, [this](const std::string&, const std::string& description) {
                  failures.push_back(description);
                }};
  System system{loop, world.devices()};
  link::Connection connection{system};
  sim::VirtualCar& car = world.radio.addCar("Tarvelo", "22:22:22:22:22:22");

  OnTheCar() {
    connection.client = world.radio.openSocket(link::Protocol::Rfcomm);
    connection.client->connect(car.address(), 1);
  }

  TaskLoop::Outcome run(Task task) {
    loop.schedule(std::move(task));
    return loop.run();
  }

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

Task watchMoveState(System& system, std::vector<Timed>& seen) {
  for (double at : {0.5, 1.0}) {
    co_await system.loop.pause(at - system.clock().now());
    seen.emplace_back(system.clock().now(), system.moveState ? "moving" : "still");
  }
}

TEST_F(OnTheCar, MovePulseDrivesForOneSecondThenStops) {
  std::vector<Timed> seen;
  loop.schedule(watchMoveState(system, seen));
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

TEST_F(OnTheCar, StopVerdictSendsStopTwice) {
  run(drive::movePulse(system, connection, link::tingzhiStr));
  EXPECT_THAT(frames(),
              ElementsAre(Timed{0, frame(link::tingzhiStr)}, Timed{1, frame(link::tingzhiStr)}));
}

TEST_F(OnTheCar, FailedSendEndsTheTaskWithTheCarStillFlaggedMoving) {
  car.switchOn(false);
  run(drive::movePulse(system, connection, link::qianjinStr));
  EXPECT_THAT(failures, ElementsAre(HasSubstr("not connected")));
  EXPECT_TRUE(system.moveState);
  EXPECT_TRUE(world.console.lines().empty());
}

TEST_F(OnTheCar, ExitSaysGoodbyeAndStopsTheLoop) {
  // Another task still waiting, as the link manager's hold loop is.
  loop.schedule([](System& system) -> Task {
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

TEST_F(OnTheCar, FailedSendInTheFarewellLeavesTheLoopRunning) {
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

constexpr std::string_view kGestureSection =
    "[gestureClassName]\nforward = forward\nbackward = backward\nleft = left\nright = right\n"
    "stop = stop\nexit = exit\n";

struct ActCase {
  std::string name;
  Lines lines;
  std::string section;  // Config.ini's gestureClassName section, confidence included
  std::vector<Timed> printed;
  std::vector<Timed> frames;
  bool stopsTheLoop = false;
};

void PrintTo(const ActCase& c, std::ostream* out) {
  *out << c.name;
}

const std::string kLabel = "手势识别结果：";
std::string sent(std::string_view frame) {
  return "Sent: " + std::string(frame);
}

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

class ActOnResult : public OnTheCar, public ::testing::WithParamInterface<ActCase> {};

TEST_P(ActOnResult, VerdictLineAndWhatTheCarReceives) {
  const ActCase& c = GetParam();
  directory.write("Config.ini", c.section);
  Lines lines = c.lines;
  auto outcome = run(drive::actOnResult(system, connection, lines, "gestureClassName", kLabel));
  EXPECT_THAT(printed(), ElementsAreArray(c.printed));
  EXPECT_THAT(frames(), ElementsAreArray(c.frames));
  EXPECT_EQ(outcome == TaskLoop::Outcome::Stopped, c.stopsTheLoop);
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
    failures.clear();
    directory.write("Config.ini", config);
    run(drive::actOnResult(system, connection, Lines{"a:0.01\n"}, "speechClassName",
                           "语音识别结果："));
    EXPECT_THAT(failures, ElementsAre(HasSubstr(named))) << config;
  }
  EXPECT_TRUE(world.console.lines().empty());
  EXPECT_TRUE(car.received().empty());
}

TEST_F(OnTheCar, MalformedResultLineEndsTheTask) {
  directory.write("Config.ini", std::string(kGestureSection) + "confidence = 0.5\n");
  run(drive::actOnResult(system, connection, Lines{"left 0.9\n"}, "gestureClassName", kLabel));
  EXPECT_THAT(failures, ElementsAre(HasSubstr("'left 0.9\\n'")));
  EXPECT_TRUE(world.console.lines().empty());
}

TEST(OwnerWatch, RecognisesTheOwnerFromTheFaceLines) {
  testing::TemporaryWorkingDirectory directory("tarvelo-owner");
  struct Case {
    std::string master;
    std::string confidence;
    Lines lines;
    bool owner;
  };
  const Case cases[] = {
      {"ALICE", "0.5", {"bob:0.2\n", "alice_smith:0.8\n"}, true},
      {"alice", "0.9", {"alice:0.8\n"}, false},  // below the threshold
      {"alice", "0.5", {"bob:0.8\n"}, false},
      {"", "0.5", {"bob:0.8\n"}, true},  // an empty master: the first accepted verdict
      {"", "0", {}, true},               // the empty verdict holds the empty master
      {"alice", "0", {}, false},
      {"alice;owner", "0.5", {"alice:0.9\n"}, false},  // the remark is part of the value
  };
  for (const auto& c : cases) {
    directory.write("Config.ini", "[faceClassName]\nmaster = " + c.master +
                                      "\nconfidence = " + c.confidence + "\n");
    EXPECT_EQ(plugins::recognisesOwner(c.lines), c.owner) << c.master << " " << c.confidence;
  }
  // master is read before confidence.
  directory.write("Config.ini", "[faceClassName]\n");
  try {
    plugins::recognisesOwner({"alice:0.9\n"});
    ADD_FAILURE() << "no failure";
  } catch (const SettingsError& error) {
    EXPECT_THAT(error.what(), HasSubstr("master"));
  }
}

}  // namespace
}  // namespace tarvelo
