/*
 * Validates or converts typed text by the locale's codeset: under UTF-8 or ASCII it is checked and
 * copied unchanged, otherwise g_convert translates it and the result must pass the same check.
 */
#include "vision/console_text.h"

#include <glib.h>
#include <langinfo.h>

#include <cstring>

namespace tarvelo::vision {

std::optional<std::string> consoleTextToUtf8(std::string_view text) {
  auto validUtf8 = [](std::string_view candidate) {
    // Fails on a NUL byte too, which no C string could carry on.
    return g_utf8_validate_len(candidate.data(), candidate.size(), nullptr) != FALSE;
  };
  const char* codeset = ::nl_langinfo(CODESET);
  bool asciiOnly = std::strcmp(codeset, "ANSI_X3.4-1968") == 0 ||
                   std::strcmp(codeset, "ASCII") == 0 || std::strcmp(codeset, "US-ASCII") == 0;
  if (asciiOnly || std::strcmp(codeset, "UTF-8") == 0) {
    if (!validUtf8(text)) return std::nullopt;
    return std::string(text);
  }
  gsize written = 0;
  gchar* converted = g_convert(text.data(), static_cast<gssize>(text.size()), "UTF-8", codeset,
                               nullptr, &written, nullptr);
  if (converted == nullptr) return std::nullopt;
  // Built with the written length, so that a NUL byte in the converted text reaches the check
  // below instead of cutting the string short.
  std::string result(converted, written);
  g_free(converted);
  if (!validUtf8(result)) return std::nullopt;
  return result;
}

}  // namespace tarvelo::vision
