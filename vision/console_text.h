#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarvelo::vision {

// Text typed at the console, which comes in the character set of the current locale, as UTF-8;
// nothing when it is not valid text in that character set. Where the locale names no character
// set beyond ASCII (C, POSIX), text that is valid UTF-8 is taken as it is, as a terminal today
// sends it.
std::optional<std::string> consoleTextToUtf8(std::string_view text);

}  // namespace tarvelo::vision
