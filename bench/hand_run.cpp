// The bare-hand recogniser (example/gesture, [recogniser] kind = hand) run by the embedded runner
// as the system runs it, on 640x480 frames of a real open palm (opencv-doc's handSrc.jpg) and of
// a real scene without a hand (opencv-doc's home.jpg): the first frame of a fresh interpreter
// (Python's modules and the models loaded), then milliseconds per frame with the full and the
// lite models at 1 and 2 threads, for
//   (a) a held gesture in a camera's stream: the palm moving a few pixels a frame, the hand
//       followed from the last frame (the goal is judged on it);
//   (b) a frame that must find the hand anew: the palm after a frame without a hand;
//   (c) a frame with no hand after one with none (the whole view and one corner), and the frame
//       the hand leaves (its old place looked at, then as (c));
// and the same frames with `follow = no`, each a first sight (the whole view and all four
// corners when there is no hand); then the process's resident memory over 1000 frames of the
// stream with the shipped settings (the plug-in runs for hours in one interpreter: it must stay
// flat). Goals on the project's machine: (a) at 2 threads <= 100 ms with the shipped models,
// the first frame <= 1.5 s. Medians; give uptime's load beside them: the machine is shared.
//
// The models: the environment's TARVELO_HAND_MODELS, else the build's hand-models folder. They run
// on OpenCV's dnn, or with TARVELO_HAND_RUNTIME=onnxruntime on onnxruntime (the bench sets
// `[hand] runtime` from it): the first line says which.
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

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "bench/runner_support.h"
#include "plugins/interpreter.h"
#include "plugins/runner.h"

namespace {

namespace fs = std::filesystem;
const fs::path kSource = TARVELO_SOURCE_DIR;
const fs::path kPalmPhoto = "/usr/share/doc/opencv-doc/opencv4/html/handSrc.jpg";
const fs::path kScenePhoto = "/usr/share/doc/opencv-doc/examples/data/home.jpg";
// The stream's frames: the palm photo shifted by up to kStreamSteps x (4, 2) pixels and back.
constexpr int kStreamSteps = 15;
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

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// Frame `index` of the stream: the palm shifted along (4, 2) pixels a step, there and back.
cv::Mat streamFrame(const cv::Mat& palm, int index) {
  int step = index % (2 * kStreamSteps);
  step = step <= kStreamSteps ? step : 2 * kStreamSteps - step;
  cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, 4.0 * step - 30, 0, 1, 2.0 * step - 15);
  cv::Mat frame;
  cv::warpAffine(palm, frame, shift, palm.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  return frame;
}

// Milliseconds (wall clock) of the runs of one kind, and whether each gave `expected`.
struct Series {
  std::vector<double> ms;
  double processorMs = 0;
  std::string result;
  bool wrong = false;
  void add(const Run& run, const std::string& expected) {
    ms.push_back(run.ms);
    processorMs += run.processorMs;
    result = run.result;
    wrong |= !run.result.starts_with(expected);
  }
  std::string text() const {
    char line[96];
    std::snprintf(line, sizeof line, "%6.1f (processor %6.1f) [%s]", median(ms),
                  ms.empty() ? 0.0 : processorMs / double(ms.size()), result.c_str());
    return line;
  }
};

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
  for (const fs::path& photo : {kPalmPhoto, kScenePhoto})
    if (!fs::exists(photo)) {
      std::fprintf(stderr, "no %s: install opencv-doc\n", photo.c_str());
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
  set(directory, "follow", "yes");
  const char* runtimeWanted = std::getenv("TARVELO_HAND_RUNTIME");
  const bool onnxruntime = runtimeWanted && std::string(runtimeWanted) == "onnxruntime";
  set(directory, "runtime", onnxruntime ? "onnxruntime" : "opencv");
  const std::string shipped = readText(directory / "gesture/runConfig.ini");
  std::smatch variant;
  std::regex_search(shipped, variant, std::regex("\nvariant *= *(\\w+)"));
  const std::string shippedVariant = variant[1];
  const cv::Mat palm = cv::imread(kPalmPhoto.string());
  std::vector<std::string> stream;
  for (int index = 0; index < 2 * kStreamSteps; ++index) {
    stream.push_back((directory / ("stream-" + std::to_string(index) + ".jpg")).string());
    cv::imwrite(stream.back(), streamFrame(palm, index));
  }
  cv::Mat scene;
  cv::resize(cv::imread(kScenePhoto.string()), scene, cv::Size(640, 480), 0, 0, cv::INTER_AREA);
  const std::string empty = (directory / "no-hand.jpg").string();
  cv::imwrite(empty, scene);

  std::printf("The models run on %s\n", onnxruntime ? "onnxruntime" : "OpenCV's dnn");

  tarvelo::plugins::startInterpreter();
  fs::path start = fs::current_path();
  fs::current_path(directory);
  CountingConsole console;
  bool failed = false;

  Run first = runOnce(console, stream[0]);
  std::printf(
      "First frame of a fresh interpreter (%s models, 2 threads, loading included): "
      "%.0f ms [%s]; goal <= 1500 ms\n",
      shippedVariant.c_str(), first.ms, first.result.c_str());
  failed |= !first.result.starts_with("stop:");

  std::printf(
      "640x480 frames through the runner, ms per frame: the wall-clock median and the mean "
      "processor time of all threads\n"
      "  (a) the palm held, followed through the stream (%d frames)\n"
      "  (b) the palm found anew, after a frame without a hand (%d frames)\n"
      "  (c) no hand, after a frame without one (%d frames); (c') the frame the hand leaves\n",
      2 * kRuns, kRuns / 2, kRuns / 2);
  for (const std::string follow : {"yes", "no"}) {
    std::printf("follow = %s%s\n", follow.c_str(),
                follow == "yes" ? "" : " (every frame a first sight; no hand: all four corners)");
    for (const std::string model : {"full", "lite"}) {
      for (const std::string threads : {"1", "2"}) {
        set(directory, "follow", follow);
        set(directory, "variant", model);
        set(directory, "threads", threads);
        Series held, anew, none, leaving;
        for (int warm = 0; warm < 3; ++warm) runOnce(console, stream[warm]);
        for (int index = 0; index < 2 * kRuns; ++index)
          held.add(runOnce(console, stream[(3 + index) % stream.size()]), "stop:");
        for (int index = 0; index < kRuns / 2; ++index) {
          leaving.add(runOnce(console, empty), "none:1");
          none.add(runOnce(console, empty), "none:1");
          anew.add(runOnce(console, stream[index % stream.size()]), "stop:");
        }
        failed |= held.wrong || anew.wrong || none.wrong || leaving.wrong;
        std::printf("  %-4s models, %s thread%s: (a) %s\n", model.c_str(), threads.c_str(),
                    threads == "1" ? " " : "s", held.text().c_str());
        std::printf("%24s(b) %s\n", "", anew.text().c_str());
        std::printf("%24s(c) %s\n", "", none.text().c_str());
        std::printf("%23s(c') %s\n", "", leaving.text().c_str());
      }
    }
  }
  std::printf("  goal: (a) <= 100 ms at 2 threads with the shipped (%s) models\n",
              shippedVariant.c_str());

  writeText(directory / "gesture/runConfig.ini", shipped);
  double early = 0;
  std::string steps;
  for (int index = 1; index <= kMemoryFrames; ++index) {
    Run run = runOnce(console, stream[index % stream.size()]);
    failed |= !run.result.starts_with("stop:");
    if (index == 100) early = residentMiB();
    if (index % 100 == 0)
      steps += " " + std::to_string(int(residentMiB() * 10 + 0.5) / 10.0).substr(0, 5);
  }
  double late = residentMiB();
  std::printf("Resident memory (MiB) every 100 frames:%s\n", steps.c_str());
  std::printf(
      "Resident memory over %d frames of the stream (shipped settings): %.1f MiB at frame 100, "
      "%.1f MiB "
      "at frame %d (%+.1f MiB)%s\n",
      kMemoryFrames, early, late, kMemoryFrames, late - early,
      late - early > 8 ? ": GROWING" : ": flat");
  failed |= late - early > 8;
  fs::current_path(start);
  fs::remove_all(directory);
  return failed ? 1 : 0;
}
