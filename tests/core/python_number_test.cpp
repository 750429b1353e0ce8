// The one reader of Python's number syntax, against Python's own float().
#include "core/python_number.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/settings_test_support.h"

namespace tarvelo {
namespace {

using testing_support::hexBytes;
using testing_support::readFile;
using testing_support::runProgram;
using testing_support::TemporaryDirectory;
using testing_support::writeFile;

// A double's bytes in memory order, as Python's struct.pack('<d') gives them in hex.
std::string doubleBits(double value) {
  unsigned char bytes[sizeof value];
  std::memcpy(bytes, &value, sizeof value);
  return hexBytes(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes)).substr(1);
}

// The reader against Python's own float() (the system Python) on a table of awkward texts and on
// random mixtures of their pieces: the same double, bit for bit, or both refuse the text. (The
// suite's name is from the verdict reader, the first to read numbers so.)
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
      "1\u30002", "1_\u30002", "\uff11_\uff10", "\u0661\u0662e-\u0661", " -iNfInItY\u3000", "inf_",
      "1_0e1_0", "0.1e", "-1e-400", "0.000000000000000000000000000001e-300", "\xe2\x80",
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

  const TemporaryDirectory directory;
  std::string input;
  for (const std::string& text : texts) input += hexBytes(text) + "\n";
  writeFile(directory / "texts", input);
  // Bytes that are not UTF-8 never reach float() as text: they are refused, like float() refuses
  // the surrogates that stand for them.
  const auto result = runProgram({TARVELO_SYSTEM_PYTHON, "-c",
                                  "import struct, sys\n"
                                  "out = []\n"
                                  "for line in open(sys.argv[1]).read().split():\n"
                                  "    try:\n"
                                  "        value = float(bytes.fromhex(line[1:]).decode('utf-8'))\n"
                                  "        out.append(struct.pack('<d', value).hex())\n"
                                  "    except (ValueError, UnicodeDecodeError):\n"
                                  "        out.append('none')\n"
                                  "open(sys.argv[2], 'w').write('\\n'.join(out) + '\\n')\n",
                                  (directory / "texts").string(), (directory / "python").string()},
                                 directory / "run");
  ASSERT_EQ(result.status, 0) << result.err;
  std::istringstream python(readFile(directory / "python"));
  for (const std::string& text : texts) {
    std::string expected;
    ASSERT_TRUE(python >> expected);
    const std::optional<double> ours = readPythonFloat(text);
    EXPECT_EQ(ours ? doubleBits(*ours) : "none", expected) << "text " << hexBytes(text);
  }
}

}  // namespace
}  // namespace tarvelo
