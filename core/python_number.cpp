#include "core/python_number.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>
#include <string>
#include <system_error>

#include "core/utf8.h"

namespace tarvelo {
namespace {

#include "core/python_number.inc"

// The digit a character stands for in float()'s eyes, or -1.
int decimalDigit(char32_t c) {
  const char32_t* after = std::upper_bound(std::begin(kDigitZeros), std::end(kDigitZeros), c);
  if (after == std::begin(kDigitZeros)) return -1;
  const char32_t offset = c - *(after - 1);
  return offset < 10 ? static_cast<int>(offset) : -1;
}

bool isSpaceOutsideAscii(char32_t c) {
  return std::binary_search(std::begin(kSpaces), std::end(kSpaces), c);
}

// float()'s first step: the text as ASCII, with other white space as a space and other decimal
// digits as their ASCII digit; nothing when any other character is outside ASCII.
std::optional<std::string> asciiNumberText(std::string_view text) {
  std::u32string decoded;
  if (decodeUtf8(text, decoded) != std::string_view::npos) return std::nullopt;
  std::string ascii;
  for (const char32_t c : decoded) {
    if (c < 0x7F) {
      ascii.push_back(static_cast<char>(c));
    } else if (isSpaceOutsideAscii(c)) {
      ascii.push_back(' ');
    } else if (int digit = decimalDigit(c); digit >= 0) {
      ascii.push_back(static_cast<char>('0' + digit));
    } else {
      return std::nullopt;
    }
  }
  return ascii;
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// The underscores taken out, each of which must stand between two digits.
std::optional<std::string> withoutUnderscores(std::string_view text) {
  std::string out;
  char previous = '\0';
  for (const char c : text) {
    if (c == '_' ? !isDigit(previous) : previous == '_' && !isDigit(c)) return std::nullopt;
    if (c != '_') out.push_back(c);
    previous = c;
  }
  if (previous == '_') return std::nullopt;
  return out;
}

bool isAsciiSpace(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

bool equalsIgnoringCase(std::string_view text, std::string_view lowerCase) {
  return std::equal(text.begin(), text.end(), lowerCase.begin(), lowerCase.end(),
                    [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a + 32 : a) == b; });
}

// Digits, then optionally a point and digits, at least one digit in all, then optionally an
// exponent with at least one digit: the whole of `number`, which has no sign.
bool isDecimalNumber(std::string_view number) {
  std::size_t at = 0;
  const auto digits = [&] {
    const std::size_t from = at;
    while (at < number.size() && isDigit(number[at])) ++at;
    return at - from;
  };
  std::size_t count = digits();
  if (at < number.size() && number[at] == '.') {
    ++at;
    count += digits();
  }
  if (count == 0) return false;
  if (at < number.size() && (number[at] == 'e' || number[at] == 'E')) {
    ++at;
    if (at < number.size() && (number[at] == '+' || number[at] == '-')) ++at;
    if (digits() == 0) return false;
  }
  return at == number.size();
}

// A number of the grammar above whose double is out of range: infinity when its first
// significant digit stands above the units, zero when below.
double outOfRange(std::string_view number) {
  const std::size_t exponentAt = number.find_first_of("eE");
  const std::string_view mantissa = number.substr(0, exponentAt);
  long long power = 0;
  if (exponentAt != std::string_view::npos) {
    std::string_view exponent = number.substr(exponentAt + 1);
    const bool negative = exponent.front() == '-';
    if (exponent.front() == '+' || negative) exponent.remove_prefix(1);
    for (const char digit : exponent) power = std::min(power * 10 + (digit - '0'), 1000000000LL);
    if (negative) power = -power;
  }
  const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
  const std::size_t first = mantissa.find_first_not_of("0.");
  if (first == std::string_view::npos) return 0.0;
  power += first < point ? static_cast<long long>(point - first)
                         : -static_cast<long long>(first - point - 1);
  return power > 0 ? std::numeric_limits<double>::infinity() : 0.0;
}

}  // namespace

std::optional<double> readPythonFloat(std::string_view text) {
  std::optional<std::string> ascii = asciiNumberText(text);
  if (!ascii || ascii->find('\0') != std::string::npos) return std::nullopt;
  std::optional<std::string> plain = withoutUnderscores(*ascii);
  if (!plain) return std::nullopt;
  std::string_view body = *plain;
  while (!body.empty() && isAsciiSpace(body.front())) body.remove_prefix(1);
  while (!body.empty() && isAsciiSpace(body.back())) body.remove_suffix(1);
  bool negative = false;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  const double sign = negative ? -1.0 : 1.0;
  if (equalsIgnoringCase(body, "inf") || equalsIgnoringCase(body, "infinity"))
    return std::copysign(std::numeric_limits<double>::infinity(), sign);
  if (equalsIgnoringCase(body, "nan"))
    return std::copysign(std::numeric_limits<double>::quiet_NaN(), sign);
  if (!isDecimalNumber(body)) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value);
  if (error == std::errc::result_out_of_range)
    value = outOfRange(body);
  else if (error != std::errc() || end != body.data() + body.size())
    return std::nullopt;
  return std::copysign(value, sign);
}

}  // namespace tarvelo
