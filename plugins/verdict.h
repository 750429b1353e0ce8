#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings.h"

namespace tarvelo::plugins {

// The one line that shows a run's result lines: the list as Python displays a list of str
// ("['left:0.9\n', 'right:0.1']", "[]"), Chinese and other printable text as it is.
std::string formatResultLines(const std::vector<std::string>& lines);

struct BestClass {
  std::string name;  // exactly as in the line, untrimmed
  double probability = 0;
};

// The first line with the greatest probability above 0; ("", 0) when there is none. Probabilities
// are read as Python's float() reads a str (readPythonFloat, core/python_number.h), digits of
// any script and NaN included; a NaN wins no comparison, so its line is never chosen. A line
// without exactly one colon, or whose probability is not a number, throws std::runtime_error
// naming the line: it ends the calling control task.
BestClass bestClass(const std::vector<std::string>& lines);

// The verdict: the best name when its probability reaches the confidence. A confidence is a
// settings value read by readDecimal, which refuses NaN: a "nan" threshold fails the cycle
// instead of letting everything through.
std::optional<std::string> gate(const BestClass& best, double confidence);

// The owner test: master occurs within the verdict, letter case ignored (Unicode's lower case).
bool isOwner(const std::optional<std::string>& verdict, std::string_view master);

// The confidence of a section of a settings file, read by readDecimal. Throws SettingsError
// naming the section when it is no number.
double readConfidence(const Settings& settings, std::string_view section);

// The owner watch's test of a face run's lines against master and confidence of
// faceClassName in ./Config.ini (read in that order).
bool recognisesOwner(const std::vector<std::string>& lines);

}  // namespace tarvelo::plugins
