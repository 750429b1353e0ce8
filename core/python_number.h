#pragma once

#include <optional>
#include <string_view>

namespace tarvelo {

// A number read from UTF-8 text as Python's float() reads a str: white space around it
// (str.isspace's, except U+001C..U+001F, which float() keeps), an optional sign, decimal digits
// of any script with single underscores between them, an optional fraction and exponent, or
// "inf", "infinity" or "nan" in any letter case (a NaN keeps its sign). Too large is infinity,
// too small zero. Nothing where float() raises ValueError, and for text that is not UTF-8.
// Callers with rules of their own (the settings refuse NaN) apply them on top.
std::optional<double> readPythonFloat(std::string_view text);

}  // namespace tarvelo
