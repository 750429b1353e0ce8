#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarvelo {

// The one UTF-8 codec of the system: well-formed UTF-8 only (no overlong forms, surrogates or
// code points past U+10FFFF), as Python's strict decoder takes it.

// The code point at the start of `text` and its length in bytes; length 0 when the text does not
// start with a well-formed sequence (or is empty).
struct Utf8Sequence {
  char32_t codePoint = 0;
  std::size_t length = 0;
};
Utf8Sequence firstUtf8Sequence(std::string_view text);

// Decodes the whole text into `out`. Returns the offset of the first bad byte, or npos.
std::size_t decodeUtf8(std::string_view text, std::u32string& out);

void appendUtf8(std::string& out, char32_t codePoint);
std::string encodeUtf8(std::u32string_view text);

}  // namespace tarvelo
