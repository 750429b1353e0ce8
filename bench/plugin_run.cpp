// One recognition run on a trivial plug-in (its worker writes one result line) through the
// embedded runner, beside the same steps written as a plain Python program run by the system's
// python3 (bench/plugin_run.py): microseconds per run and their ratio. Measured twice: in an
// in-memory file system (/dev/shm), where the runner's own work shows, and in the temporary
// directory on disk, where rewriting runConfig.ini and the result file in place can cost more
// than everything else together.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "bench/runner_support.h"
#include "core/console.h"
#include "plugins/interpreter.h"
#include "plugins/runner.h"

namespace {

namespace fs = std::filesystem;

using tarvelo::bench::CountingConsole;

const std::string kPlugin = tarvelo::bench::trivialPlugin("results/result.txt");

void write(const fs::path& path, std::string_view text) {
  std::ofstream file(path, std::ios::binary);
  file << text;
}

fs::path makeWorkingDirectory(const fs::path& parent) {
  fs::path directory = parent / ("tarvelo-plugin-bench-" + std::to_string(std::random_device()()));
  fs::create_directories(directory / "gesture/results");
  write(directory / "gesture/run.py", kPlugin);
  write(directory / "gesture/runConfig.ini",
        "[model]\nthreshold = 0.5\n\n[config]\nresult_path = gesture/results\n");
  write(directory / "capturedImg.jpg", "");
  return directory;
}

double pythonMicroseconds(const fs::path& directory, int runs) {
  std::string command = std::string(TARVELO_SYSTEM_PYTHON) + " " + TARVELO_SOURCE_DIR +
                        "/bench/plugin_run.py '" + directory.string() + "' " + std::to_string(runs);
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  char text[64] = {};
  bool read = std::fgets(text, sizeof text, pipe) != nullptr;
  int status = ::pclose(pipe);
  return read && status == 0 ? std::stod(text) : -1;
}

struct Figures {
  double runner = 0;
  double python = 0;
  int failures = 0;
};

Figures measure(const fs::path& parent, int runs) {
  fs::path directory = makeWorkingDirectory(parent);
  fs::path start = fs::current_path();
  fs::current_path(directory);
  std::string input = (directory / "capturedImg.jpg").string();
  CountingConsole console;
  Figures figures;
  for (int run = 0; run < 20; ++run)
    tarvelo::plugins::performOperator(console, "run", "手势识别", "gesture", input);
  auto begin = std::chrono::steady_clock::now();
  for (int run = 0; run < runs; ++run) {
    if (tarvelo::plugins::performOperator(console, "run", "手势识别", "gesture", input).isError())
      ++figures.failures;
  }
  figures.runner =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count() /
      runs;
  fs::current_path(start);
  figures.python = pythonMicroseconds(directory, runs);
  fs::remove_all(directory);
  return figures;
}

void print(const char* where, int runs, const Figures& figures) {
  std::printf("One recognition run on a trivial plug-in, %s, mean of %d runs:\n", where, runs);
  std::printf("  embedded runner (performOperator)            %9.1f us/run%s\n", figures.runner,
              figures.failures ? "  (some runs failed)" : "");
  if (figures.python < 0) {
    std::printf("  plain Python (configparser, exec, threading)  failed to run\n");
    return;
  }
  std::printf("  plain Python (configparser, exec, threading) %9.1f us/run\n", figures.python);
  std::printf("  ratio runner / plain Python                  %9.2f\n",
              figures.runner / figures.python);
}

}  // namespace

int main() {
  tarvelo::plugins::startInterpreter();
  const int memoryRuns = 2000;
  const int diskRuns = 1000;
  bool haveMemory = fs::is_directory("/dev/shm");
  Figures memory;
  if (haveMemory) memory = measure("/dev/shm", memoryRuns);
  Figures disk = measure(fs::temp_directory_path(), diskRuns);

  if (haveMemory) print("in memory (/dev/shm)", memoryRuns, memory);
  print(("on disk (" + fs::temp_directory_path().string() + ")").c_str(), diskRuns, disk);
  bool failed = memory.failures || disk.failures || memory.python < 0 || disk.python < 0;
  return failed ? 1 : 0;
}
