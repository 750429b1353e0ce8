/*
 * Converts between UTF-8 bytes and code points. firstUtf8Sequence() validates and decodes one
 * sequence, and decodeUtf8() steps through a text with it; encodeUtf8() goes the other way, one
 * appendUtf8() per code point.
 */
#include "core/utf8.h"

namespace tarvelo {

Utf8Sequence firstUtf8Sequence(std::string_view text) {
  if (text.empty()) return {};
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
  char32_t value = 0;
  // C0 and C1 are left out as lead bytes because they could only begin overlong forms of ASCII.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    // The second byte's bounds shut out what the lead byte alone cannot: E0 9F BF would be an
    // overlong U+07FF, and ED A0 80 the surrogate U+D800.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    // F4 90 80 80 would be U+110000, just past the last code point.
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {};
  }
  if (length > text.size()) return {};
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[k]);
    const unsigned char min = k == 1 ? low : 0x80;
    const unsigned char max = k == 1 ? high : 0xBF;
    if (next < min || next > max) return {};
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    value = (value << 6) | (next & 0x3F);
  }
  return {value, length};
}

std::size_t decodeUtf8(std::string_view text, std::u32string& out) {
  out.clear();
  // A code point takes at least one byte, so this is always room enough.
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    // ASCII, nearly every byte of a settings file, without the call.
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      out.push_back(lead);
      ++i;
      continue;
    }
    const Utf8Sequence sequence = firstUtf8Sequence(text.substr(i));
    // `out` keeps the code points decoded before the bad byte.
    if (sequence.length == 0) return i;
    out.push_back(sequence.codePoint);
    i += sequence.length;
  }
  return std::string_view::npos;
}

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    // U+00E9 becomes C3 A9: the top bits 3 go in the lead byte, the low six, 0x29, in the next.
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string encodeUtf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) appendUtf8(out, c);
  return out;
}

}  // namespace tarvelo
