/*
 * Walks the text one UTF-8 sequence at a time, appending each to a copy either escaped or
 * unchanged.
 */
#include "link/printable.h"

#include <cstdint>
#include <cstdio>

#include "core/utf8.h"

namespace tarvelo::link {
namespace {

void appendHex(std::string& out, unsigned value) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "\\x%02x", value & 0xffu);
  out += buffer;
}

}  // namespace

std::string escapeControls(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    const auto [codePoint, length] = firstUtf8Sequence(text);
    if (length == 0) {
      appendHex(out, static_cast<unsigned char>(text[0]));
      // Skipping just one byte lets decoding resume at the very next one.
      text.remove_prefix(1);
      continue;
    }
    if (codePoint < 0x20 || codePoint == 0x7f || (codePoint >= 0x80 && codePoint <= 0x9f)) {
      // Shows the code point, not its bytes: U+0085, encoded as C2 85, becomes \x85.
      appendHex(out, codePoint);
    } else if (codePoint == '\\') {
      // Keeps a literal \x1b in the text distinct from an escaped control.
      out += "\\\\";
    } else {
      out.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  return out;
}

}  // namespace tarvelo::link
