// Result lines as a plug-in may write them, one per input line: the best class is chosen or the
// lines are refused with an error, never a crash; a chosen class is the name part of one of the
// lines, with a probability above 0 that comparisons can use, and the gate lets it through at
// its own probability and at 0.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/interpreter.h"
#include "plugins/verdict.h"

// The interpreter, which error messages use to show a line as Python would, is never finalised:
// what it holds at exit is not a leak of the code under test.
extern "C" const char* __lsan_default_options() {
  return "print_suppressions=0:suppressions=" TARVELO_SOURCE_DIR "/tests/lsan-python.supp";
}

namespace {

[[noreturn]] void failure(const std::string& what) {
  std::fprintf(stderr, "verdict_fuzz: %s\n", what.c_str());
  std::abort();
}

std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tarvelo::plugins::startInterpreter();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> lines =
      splitLines(std::string_view(reinterpret_cast<const char*>(data), size));
  tarvelo::plugins::BestClass best;
  try {
    best = tarvelo::plugins::bestClass(lines);
  } catch (const std::runtime_error&) {
    return 0;
  }
  if (std::isnan(best.probability) || best.probability < 0) failure("unusable probability");
  if (best.probability == 0) {
    if (!best.name.empty()) failure("a name without a probability");
    return 0;
  }
  bool named = false;
  for (const auto& line : lines) named = named || line.starts_with(best.name + ":");
  if (!named) failure("the best name is no line's name");
  if (tarvelo::plugins::gate(best, best.probability) != best.name) failure("gate at its own");
  if (tarvelo::plugins::gate(best, 0) != best.name) failure("gate at 0");
  return 0;
}
