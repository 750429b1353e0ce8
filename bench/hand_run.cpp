// The bare-hand recogniser (example/gesture, [recogniser] kind = hand) on a 640x480 frame of a
// real open palm (opencv-doc's handSrc.jpg), run by the embedded runner as the system runs it:
// the first frame of a fresh interpreter (Python's modules and the models loaded), then
// milliseconds per frame with the full and the lite models at 1 and 2 threads, then the
// process's resident memory over 1000 frames with the shipped settings (the plug-in runs for
// hours in one interpreter: it must stay flat). Goals on the project's machine: a frame at 2
// threads <= 100 ms with the shipped models, the first frame <= 1.5 s.
//
// The models: the environment's TARVELO_HAND_MODELS, else the build's hand-models folder.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "bench/runner_support.h"
#include "plugins/interpreter.h"
#include "plugins/runner.h"

namespace {

namespace fs = std::filesystem;
const fs::path kSource = TARVELO_SOURCE_DIR;
const fs::path kPalmPhoto = "/usr/share/doc/opencv-doc/opencv4/html/handSrc.jpg";
constexpr int kRuns = 30;
constexpr int kMemoryFrames = 1000;

using tarvelo::bench::CountingConsole;
using Clock = std::chrono::steady_clock;

std::string readText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

void writeText(const fs::path& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary);
  file << text;
}

// Every "key = ..." line of the plug-in's runConfig.ini set to `value`.
void set(const fs::path& directory, const std::string& key, const std::string& value) {
  const fs::path file = directory / "gesture/runConfig.ini";
  writeText(file, std::regex_replace(readText(file), std::regex("(^|\n)" + key + " *=[^\n]*"),
                                     "$1" + key + " = " + value));
}

double milliseconds(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// The resident memory of this process, in MiB.
double residentMiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
  return -1;
}

struct Run {
  std::string result;  // the first result line, or "error"
  double ms = 0;
  double processorMs = 0;  // all the process's threads: what a busy machine inflates least
};

Run runOnce(CountingConsole& console, const std::string& frame) {
  auto begin = Clock::now();
  std::clock_t beginProcessor = std::clock();
  auto result = tarvelo::plugins::performOperator(console, "run", "gesture", "gesture", frame);
  Run run{result.isError() || result.lines.empty() ? "error" : result.lines.front(),
          milliseconds(begin), 1000.0 * double(std::clock() - beginProcessor) / CLOCKS_PER_SEC};
  run.result = run.result.substr(0, run.result.find('\n'));
  return run;
}

}  // namespace

int main() {
  const char* fromEnvironment = std::getenv("TARVELO_HAND_MODELS");
  const fs::path models =
      fromEnvironment ? fs::path(fromEnvironment) : fs::path(TARVELO_HAND_MODELS_DIR);
  for (const char* file : {"palm_detection_full.onnx", "hand_landmark_full.onnx",
                           "palm_detection_lite.onnx", "hand_landmark_lite.onnx"})
    if (!fs::exists(models / file)) {
      std::fprintf(stderr,
                   "no %s in %s: build the hand models first (or set TARVELO_HAND_MODELS)\n", file,
                   models.c_str());
      return 1;
    }
  if (!fs::exists(kPalmPhoto)) {
    std::fprintf(stderr, "no %s: install opencv-doc\n", kPalmPhoto.c_str());
    return 1;
  }
  fs::path parent = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  fs::path directory = parent / ("tarvelo-hand-bench-" + std::to_string(std::random_device()()));
  fs::create_directories(directory / "gesture");
  for (const auto& entry : fs::directory_iterator(kSource / "example/gesture"))
    if (entry.path().extension() == ".py" || entry.path().filename() == "runConfig.ini")
      fs::copy_file(entry.path(), directory / "gesture" / entry.path().filename());
  set(directory, "kind", "hand");
  set(directory, "models", models.string());
  const std::string shipped = readText(directory / "gesture/runConfig.ini");
  std::smatch variant;
  std::regex_search(shipped, variant, std::regex("\nvariant *= *(\\w+)"));
  const std::string shippedVariant = variant[1];
  const std::string frame = (directory / "frame.jpg").string();
  fs::copy_file(kPalmPhoto, frame);
  // A frame with no hand, plain grey: the whole view and then its four corners are searched.
  const std::string empty = (directory / "empty.ppm").string();
  writeText(empty, "P6\n640 480\n255\n" + std::string(640 * 480 * 3, char(120)));

  tarvelo::plugins::startInterpreter();
  fs::path start = fs::current_path();
  fs::current_path(directory);
  CountingConsole console;
  bool failed = false;

  Run first = runOnce(console, frame);
  std::printf(
      "First frame of a fresh interpreter (%s models, 2 threads, loading included): "
      "%.0f ms [%s]; goal <= 1500 ms\n",
      shippedVariant.c_str(), first.ms, first.result.c_str());
  failed |= !first.result.starts_with("stop:");

  std::printf(
      "One 640x480 frame through the runner, %d runs, ms per frame: wall-clock median "
      "and mean, and the mean processor time of all threads\n",
      kRuns);
  for (const std::string model : {"full", "lite"}) {
    for (const std::string threads : {"1", "2"}) {
      set(directory, "variant", model);
      set(directory, "threads", threads);
      Run run;
      for (int warm = 0; warm < 3; ++warm) run = runOnce(console, frame);
      std::vector<double> times;
      double processor = 0;
      for (int index = 0; index < kRuns; ++index) {
        run = runOnce(console, frame);
        times.push_back(run.ms);
        processor += run.processorMs / kRuns;
        failed |= !run.result.starts_with("stop:");
      }
      std::sort(times.begin(), times.end());
      double mean = 0;
      for (double time : times) mean += time / kRuns;
      std::printf("  %-4s models, %s thread%s: %6.1f %6.1f  (processor %6.1f)  [%s]\n",
                  model.c_str(), threads.c_str(), threads == "1" ? " " : "s", times[kRuns / 2],
                  mean, processor, run.result.c_str());
    }
  }
  {
    set(directory, "variant", shippedVariant);
    set(directory, "threads", "2");
    Run run = runOnce(console, empty);
    double wall = 0, processor = 0;
    for (int index = 0; index < kRuns; ++index) {
      run = runOnce(console, empty);
      wall += run.ms / kRuns;
      processor += run.processorMs / kRuns;
    }
    failed |= run.result != "none:1";
    std::printf(
        "  no hand (corners searched too), %s, 2 threads: mean %6.1f  (processor %6.1f)  "
        "[%s]\n",
        shippedVariant.c_str(), wall, processor, run.result.c_str());
  }
  std::printf("  goal: <= 100 ms at 2 threads with the shipped (%s) models\n",
              shippedVariant.c_str());

  writeText(directory / "gesture/runConfig.ini", shipped);
  double early = 0;
  std::string steps;
  for (int index = 1; index <= kMemoryFrames; ++index) {
    Run run = runOnce(console, frame);
    failed |= !run.result.starts_with("stop:");
    if (index == 100) early = residentMiB();
    if (index % 100 == 0)
      steps += " " + std::to_string(int(residentMiB() * 10 + 0.5) / 10.0).substr(0, 5);
  }
  double late = residentMiB();
  std::printf("Resident memory (MiB) every 100 frames:%s\n", steps.c_str());
  std::printf(
      "Resident memory over %d frames (shipped settings): %.1f MiB at frame 100, %.1f MiB "
      "at frame %d (%+.1f MiB)%s\n",
      kMemoryFrames, early, late, kMemoryFrames, late - early,
      late - early > 8 ? ": GROWING" : ": flat");
  failed |= late - early > 8;
  fs::current_path(start);
  fs::remove_all(directory);
  return failed ? 1 : 0;
}
