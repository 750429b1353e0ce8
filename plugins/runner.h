#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/console.h"

namespace tarvelo::plugins {

// What one recognition run gives back: the result file's lines (each ending in "\n" but a last
// line without a line break), or the error result.
struct Result {
  std::vector<std::string> lines;
  bool error = false;

  bool isError() const { return error; }
  static Result errorResult() { return Result{{}, true}; }
};

// Runs one recognition plug-in on one input file in the embedded interpreter: cmd is the entry
// name ("run"), cmdStr the display name, pyPath the plug-in directory under the working
// directory, file_name the full path of the input. Blocks until the plug-in's worker is done.
// Throws tarvelo::ProgramExit when plug-in code on this thread asks the program to exit.
Result performOperator(Console& console, std::string_view cmd, std::string_view cmdStr,
                       std::string_view pyPath, const std::string& file_name);

}  // namespace tarvelo::plugins
