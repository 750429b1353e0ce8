// The escaping of device names and service texts on arbitrary bytes: what comes out is valid
// UTF-8 with no control character (C0, DEL, C1) left, and undoing the escapes gives the input
// back (a C1 character and the lone byte of the same value are both shown as \xNN).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "link/printable.h"

namespace {

[[noreturn]] void failure(const char* what) {
  std::fprintf(stderr, "printable_fuzz: %s\n", what);
  std::abort();
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Decodes UTF-8, refusing what is not well formed and every control character.
bool isPrintableUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = lead < 0x80                    ? 1
                         : lead >= 0xC2 && lead <= 0xDF ? 2
                         : lead >= 0xE0 && lead <= 0xEF ? 3
                         : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                        : 0;
    if (length == 0 || i + length > text.size()) return false;
    std::uint32_t code = length == 1 ? lead : lead & (0xFF >> (length + 1));
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    static constexpr std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
      return false;
    if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) return false;
    i += length;
  }
  return true;
}

// The input with every C1 character (two bytes, C2 80..C2 9F) as its single value byte.
std::string c1AsBytes(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {
      out.push_back(static_cast<char>(next));
      ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string unescape(std::string_view shown) {
  std::string out;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (shown[i] != '\\') {
      out.push_back(shown[i]);
      continue;
    }
    if (i + 1 < shown.size() && shown[i + 1] == '\\') {
      out.push_back('\\');
      ++i;
      continue;
    }
    if (i + 3 >= shown.size() || shown[i + 1] != 'x') failure("a lone backslash");
    const int high = hexDigit(shown[i + 2]), low = hexDigit(shown[i + 3]);
    if (high < 0 || low < 0) failure("a bad escape");
    out.push_back(static_cast<char>(high * 16 + low));
    i += 3;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string shown = tarvelo::link::escapeControls(text);
  if (!isPrintableUtf8(shown)) failure("the escaped text is not printable UTF-8");
  if (unescape(shown) != c1AsBytes(text)) failure("undoing the escapes does not give the input");
  return 0;
}
