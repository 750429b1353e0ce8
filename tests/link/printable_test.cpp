/*
 * Compares the whole output of escapeControls with a table that sets control bytes, DEL, C1
 * characters, backslashes and malformed UTF-8 beside text that must come through unchanged.
 */
#include "link/printable.h"

#include <gtest/gtest.h>

namespace tarvelo::link {
namespace {

TEST(EscapeControls, ShowsControlsAndBrokenUtf8AsHexAndKeepsPrintableText) {
  struct Case {
    std::string text;
    std::string shown;
  };
  // Literals are split after \x9b because C++ would otherwise read the digits 31 as part of the
  // hex escape.
  const Case cases[] = {
      {"Tarvelo 小车", "Tarvelo 小车"},
      {"a\x1b[2Jb", "a\\x1b[2Jb"},
      {"tab\tnew\nline\r", "tab\\x09new\\x0aline\\x0d"},
      {"del\x7f", "del\\x7f"},
      {"c1 \xc2\x9b"
       "31m",
       "c1 \\x9b31m"},  // the eight-bit CSI
      {"back\\slash", "back\\\\slash"},
      {"bad \xff\xfe end", "bad \\xff\\xfe end"},
      {"cut \xe5\xb0", "cut \\xe5\\xb0"},
      {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
      {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(escapeControls(c.text), c.shown) << c.shown;
}

}  // namespace
}  // namespace tarvelo::link
