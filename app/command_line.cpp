/*
 * Builds each message whole and writes it with a single fputs, the version to standard output and
 * usage errors to standard error, then returns the exit status to pass on.
 */
#include "app/command_line.h"

#include <cstdio>
#include <string>

#ifndef TARVELO_VERSION
#error "TARVELO_VERSION names the project's version"
#endif

namespace tarvelo {

std::string_view projectVersion() {
  return TARVELO_VERSION;
}

int showVersion(std::string_view program) {
  std::string line = std::string(program) + " (Tarvelo) " + std::string(projectVersion()) + "\n";
  std::fputs(line.c_str(), stdout);
  return 0;
}

int usageError(std::string_view program, std::string_view problem, std::string_view synopsis) {
  // A synopsis goes in unchanged, so one that is not empty must bring its own final newline.
  std::string text = std::string(program) + ": " + std::string(problem) + "\n" +
                     std::string(synopsis) + "Try '" + std::string(program) +
                     " --help' for more information.\n";
  std::fputs(text.c_str(), stderr);
  return kUsageErrorStatus;
}

}  // namespace tarvelo
