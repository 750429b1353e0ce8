// Verdicts: result lines as shown, the best class and its probability, the gate and the owner
// test.
#include "plugins/verdict.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/settings.h"
#include "plugin_support.h"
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
