#pragma once

#include <string_view>

namespace tarvelo {

// The project's version, as the build names it ("0.1.0").
std::string_view projectVersion();

// What --version prints, as Debian's programs do: "tarvelo (Tarvelo) 0.1.0" on standard
// output. Returns the exit status, 0.
int showVersion(std::string_view program);

// A command line the program does not take: the problem, the synopsis when given, and where to
// look, on standard error; returns the usage-error status, 2. Nothing runs.
int usageError(std::string_view program, std::string_view problem, std::string_view synopsis = {});

inline constexpr int kUsageErrorStatus = 2;

}  // namespace tarvelo
