// Verdicts: result lines as shown, the best class and its probability, the gate and the owner
// test.
#include "plugins/verdict.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/settings.h"
#include "support/working_directory.h"

namespace tarvelo {
namespace {

using plugins::BestClass;
using ::testing::HasSubstr;
using Lines = std::vector<std::string>;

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
