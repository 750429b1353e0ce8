// The face and gesture recognisers (example/face, example/gesture) on a 640x480 camera frame of
// the demo (the owner; the owner holding up a card), run by the embedded runner as the system
// runs them, beside the recognisers' own work in a plain Python process (bench/recogniser_work.py)
// and beside a trivial plug-in that only writes its result: the runner's own cost. Milliseconds
// per run, in an in-memory working directory (/dev/shm where there is one), as wall-clock time
// and as the process's processor time (all its threads), which a machine busy with other work
// inflates far less. Goals on the project's two-core machine: face 50 ms with detection, cards
// 20 ms.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <opencv2/imgcodecs.hpp>

#include "bench/runner_support.h"
#include "core/console.h"
#include "plugins/interpreter.h"
#include "plugins/runner.h"

namespace {

namespace fs = std::filesystem;
const fs::path kSource = TARVELO_SOURCE_DIR;
const fs::path kMedia = TARVELO_DEMO_MEDIA;
constexpr int kRuns = 100;

using tarvelo::bench::CountingConsole;

void write(const fs::path& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary);
  file << text;
}

// The example's plug-in folder copied, its model (face) taken from the demo media.
void install(const fs::path& directory, const std::string& plugin) {
  fs::create_directories(directory / plugin);
  for (const auto& entry : fs::directory_iterator(kSource / "example" / plugin))
    if (entry.path().extension() == ".py" || entry.path().filename() == "runConfig.ini")
      fs::copy_file(entry.path(), directory / plugin / entry.path().filename());
  // The face plug-in's enrolled owner from the demo media; the gesture plug-in reads cards, the
  // demo's course with the cards (gesture-cards/camera).
  std::ifstream in(directory / plugin / "runConfig.ini");
  std::string text, line;
  while (std::getline(in, line))
    text +=
        (line.starts_with("model_path") ? "model_path = " + (kMedia / "face/model.yml.gz").string()
         : line.starts_with("kind")     ? "kind = cards"
                                        : line) +
        "\n";
  in.close();
  write(directory / plugin / "runConfig.ini", text);
}

void installTrivial(const fs::path& directory) {
  fs::create_directories(directory / "trivial");
  write(directory / "trivial/run.py",
        tarvelo::bench::trivialPlugin("../trivial/result/result.txt"));
  write(directory / "trivial/runConfig.ini", "[config]\nresult_path = trivial/result\n");
  fs::create_directories(directory / "trivial/result");
}

// A demo frame as the system hands it over: a JPEG snapshot.
std::string snapshot(const fs::path& directory, const std::string& shot, const std::string& name) {
  cv::Mat frame = cv::imread((kMedia / "gesture-cards/camera" / shot).string());
  if (frame.empty() || frame.cols != 640 || frame.rows != 480)
    throw std::runtime_error("no 640x480 demo picture " + shot + ": build demo-media first");
  std::string path = (directory / name).string();
  cv::imwrite(path, frame);
  return path;
}

struct Time {
  double wall = -1;
  double processor = -1;
};

Time runnerMilliseconds(tarvelo::Console& console, const std::string& plugin,
                        const std::string& input, std::string& lastResult) {
  tarvelo::plugins::Result result;
  for (int run = 0; run < 5; ++run)
    result = tarvelo::plugins::performOperator(console, "run", plugin, plugin, input);
  auto begin = std::chrono::steady_clock::now();
  std::clock_t beginProcessor = std::clock();
  for (int run = 0; run < kRuns; ++run)
    result = tarvelo::plugins::performOperator(console, "run", plugin, plugin, input);
  Time each;
  each.processor = 1000.0 * double(std::clock() - beginProcessor) / CLOCKS_PER_SEC / kRuns;
  each.wall =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count() /
      kRuns;
  lastResult = result.isError() ? "error" : "";
  for (const auto& line : result.lines) lastResult += line.substr(0, line.find('\n')) + " ";
  return each;
}

}  // namespace

int main() {
  tarvelo::plugins::startInterpreter();
  fs::path parent = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  fs::path directory =
      parent / ("tarvelo-recogniser-bench-" + std::to_string(std::random_device()()));
  fs::create_directories(directory);
  install(directory, "face");
  install(directory, "gesture");
  installTrivial(directory);
  std::string faceFrame = snapshot(directory, "004.png", "face.jpg");
  std::string cardFrame = snapshot(directory, "006.png", "card.jpg");

  fs::path start = fs::current_path();
  fs::current_path(directory);
  CountingConsole console;
  std::string faceResult, cardResult, trivialResult;
  Time face = runnerMilliseconds(console, "face", faceFrame, faceResult);
  Time gesture = runnerMilliseconds(console, "gesture", cardFrame, cardResult);
  Time trivial = runnerMilliseconds(console, "trivial", cardFrame, trivialResult);
  fs::current_path(start);

  std::string command = std::string(TARVELO_SYSTEM_PYTHON) + " '" +
                        (kSource / "bench/recogniser_work.py").string() + "' '" +
                        (directory / "face").string() + "' '" + (directory / "gesture").string() +
                        "' '" + faceFrame + "' '" + cardFrame + "' " + std::to_string(kRuns);
  Time detect, faceWork, gestureWork;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    if (std::fscanf(pipe, "%lf %lf %lf %lf %lf %lf", &detect.wall, &faceWork.wall,
                    &gestureWork.wall, &detect.processor, &faceWork.processor,
                    &gestureWork.processor) != 6)
      detect.wall = -1;
    if (::pclose(pipe) != 0) detect.wall = -1;
  }
  fs::remove_all(directory);

  std::printf("One 640x480 frame, mean of %d runs, in %s; ms per run, wall-clock (processor):\n",
              kRuns, parent.c_str());
  std::printf("                           through the runner    recogniser alone (plain Python)\n");
  auto row = [](const char* name, Time runner, Time alone) {
    if (runner.wall < 0)
      std::printf("  %-24s %21s   ", name, "");
    else
      std::printf("  %-24s %8.2f (%8.2f)   ", name, runner.wall, runner.processor);
    if (alone.wall < 0)
      std::printf("\n");
    else
      std::printf("%8.2f (%8.2f)\n", alone.wall, alone.processor);
  };
  row("face (detection + LBPH)", face, faceWork);
  row("  face detection alone", Time{}, detect);
  row("gesture cards (ArUco)", gesture, gestureWork);
  row("trivial plug-in (runner)", trivial, Time{});
  std::printf("  results: face [%s] cards [%s]\n", faceResult.c_str(), cardResult.c_str());
  std::printf("  goals: face <= 50 ms, cards <= 20 ms\n");
  bool failed =
      detect.wall < 0 || faceResult.find("owner:") != 0 || cardResult.find("forward:") != 0;
  return failed ? 1 : 0;
}
