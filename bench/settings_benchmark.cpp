// The settings reader beside Python's configparser on the same large files: 100,000 keys in one
// section, and 100,000 sections of one key each. Each side reads the file and looks up its last
// key; the best of a few runs counts. The reader should take at most twice configparser's time.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/settings.h"

namespace {

constexpr int kCount = 100000;
constexpr int kRuns = 3;
constexpr double kMostRatio = 2.0;

// One generated file and the lookup to make in it; both readers are given the same file, section
// and key.
struct Case {
  std::string title;
  std::filesystem::path file;
  std::string section;
  std::string key;
};

void writeText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// The file spells its keys with a capital, Key99999, while the lookup asks for key99999, so it
// succeeds only if the reader ignores the case of keys.
Case manyKeys(const std::filesystem::path& directory) {
  std::string text = "[settings]\n";
  for (int i = 0; i < kCount; ++i) {
    text += "Key" + std::to_string(i) + " = value " + std::to_string(i) + "\n";
  }
  writeText(directory / "keys.ini", text);
  return {"100,000 keys in one section", directory / "keys.ini", "settings",
          "key" + std::to_string(kCount - 1)};
}

// Section names are case-sensitive, so here the lookup uses exactly the spelling written:
// section99999.
Case manySections(const std::filesystem::path& directory) {
  std::string text;
  for (int i = 0; i < kCount; ++i) {
    text += "[section" + std::to_string(i) + "]\nkey = value " + std::to_string(i) + "\n";
  }
  writeText(directory / "sections.ini", text);
  return {"100,000 sections", directory / "sections.ini", "section" + std::to_string(kCount - 1),
          "key"};
}

// Each run opens, reads and searches the file afresh, and the fastest is kept, as other load on
// the machine can only add time.
double ourSeconds(const Case& c) {
  double best = 1e9;
  for (int run = 0; run < kRuns; ++run) {
    const auto start = std::chrono::steady_clock::now();
    const std::string value = tarvelo::lookupSetting(c.file, c.section, c.key);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Both files give their last entry the text "value 99999", so one check serves both cases; a
    // time for a wrong answer would mean nothing, so the benchmark stops.
    if (value != "value " + std::to_string(kCount - 1)) {
      std::fprintf(stderr, "wrong value read: %s\n", value.c_str());
      std::exit(1);
    }
    best = std::min(best, seconds);
  }
  return best;
}

// Hands the script the same lookup and number of runs, and returns the figure on its first line.
// It gives -1 if the pipe does not open, nothing is printed or the script exits with an error.
double configparserSeconds(const Case& c) {
  const std::string command = std::string(TARVELO_SYSTEM_PYTHON) + " " + TARVELO_SOURCE_DIR +
                              "/bench/settings_configparser.py '" + c.file.string() + "' '" +
                              c.section + "' '" + c.key + "' " + std::to_string(kRuns);
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  char text[64] = {};
  const bool read = std::fgets(text, sizeof text, pipe) != nullptr;
  const int status = ::pclose(pipe);
  return read && status == 0 ? std::atof(text) : -1;
}

}  // namespace

int main() {
  // mkdtemp writes the generated name over the X's, so this must be a writable array, not a
  // pointer to a literal.
  char pattern[] = "/tmp/tarvelo-settings-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const std::filesystem::path directory = pattern;

  std::printf("Reading a settings file and looking up its last key (best of %d runs):\n", kRuns);
  std::printf("  %-30s %12s %16s %8s\n", "file", "Tarvelo", "configparser", "ratio");
  bool withinTarget = true;
  // The list is built in full before the loop starts, so both files exist before the first timing.
  for (const Case& c : {manyKeys(directory), manySections(directory)}) {
    const double ours = ourSeconds(c);
    const double python = configparserSeconds(c);
    // Text that is not a number reaches here as 0, so this test catches it along with -1 and keeps
    // the division below from a zero divisor.
    if (python <= 0) {
      std::printf("  %-30s %10.3f s   configparser could not run (%s)\n", c.title.c_str(), ours,
                  TARVELO_SYSTEM_PYTHON);
      withinTarget = false;
      continue;
    }
    const double ratio = ours / python;
    // One miss is final: 0.09 s against 0.05 s is 1.8 and passes, 0.11 s is 2.2 and fails the
    // whole run whatever the other case gives.
    withinTarget = withinTarget && ratio <= kMostRatio;
    std::printf("  %-30s %10.3f s %14.3f s %8.2f\n", c.title.c_str(), ours, python, ratio);
  }
  std::printf("ratio Tarvelo / configparser: %s the target of at most %.0f\n",
              withinTarget ? "within" : "OVER", kMostRatio);
  std::filesystem::remove_all(directory);
  return withinTarget ? 0 : 1;
}
