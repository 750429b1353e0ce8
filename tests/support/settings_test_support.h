#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace tarvelo::testing_support {

// A fresh directory, removed with everything in it at the end of the test.
struct TemporaryDirectory {
  std::filesystem::path path;

  TemporaryDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarvelo-settings-XXXXXX");
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = pattern;
  }
  ~TemporaryDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  std::filesystem::path operator/(const std::string& name) const { return path / name; }
};

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Text as "x" and its bytes in hexadecimal: how the Python programs of the tests take and give it.
inline std::string hexBytes(std::string_view text) {
  static const char digits[] = "0123456789abcdef";
  std::string out = "x";
  for (const unsigned char c : text) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct ProgramResult {
  int status = -1;  // exit status, or -1 when it did not exit normally
  std::string out;
  std::string err;
};

// Runs a program with its standard output and error caught in files next to `scratch`.
inline ProgramResult runProgram(const std::vector<std::string>& arguments,
                                const std::filesystem::path& scratch) {
  const std::string outPath = scratch.string() + ".out";
  const std::string errPath = scratch.string() + ".err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t child = 0;
  const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + arguments[0]);
  int wait = 0;
  ::waitpid(child, &wait, 0);
  ProgramResult result;
  result.status = WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
  result.out = readFile(outPath);
  result.err = readFile(errPath);
  return result;
}

#ifdef TARVELO_CONFIG_PROGRAM  // in the test programs that run tarvelo-config
inline const std::string kConfigProgram = TARVELO_CONFIG_PROGRAM;
#endif
inline const std::string kOracle =
    std::string(TARVELO_SOURCE_DIR) + "/tests/core/configparser_oracle.py";

}  // namespace tarvelo::testing_support
