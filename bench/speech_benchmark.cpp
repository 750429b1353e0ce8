// The speech plug-in of example/ on a 2 s recording (a command word spoken by espeak-ng in the
// middle of it), run through the embedded runner as voice control runs it: the first run, which
// loads the model, and the mean of the runs after it, in wall-clock and processor time; beside
// the runner's own overhead, the same runner on a plug-in that only writes one result line.
#include <sys/resource.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "app/console.h"
#include "bench/runner_support.h"
#include "plugins/interpreter.h"
#include "plugins/runner.h"

namespace {

namespace fs = std::filesystem;

using tarvelo::bench::CountingConsole;

const std::string kTrivialPlugin = tarvelo::bench::trivialPlugin("../speech/result/result.txt");

double processorSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Timing {
  double wall = 0;
  double processor = 0;
  std::string result;
};

Timing timeRuns(tarvelo::Console& console, const std::string& recording, int runs) {
  auto begin = std::chrono::steady_clock::now();
  double processor = processorSeconds();
  Timing timing;
  for (int run = 0; run < runs; ++run) {
    auto result =
        tarvelo::plugins::performOperator(console, "run", "语音识别", "speech", recording);
    timing.result = result.isError() ? "error" : (result.lines.empty() ? "" : result.lines[0]);
    while (!timing.result.empty() && std::isspace(static_cast<unsigned char>(timing.result.back())))
      timing.result.pop_back();
  }
  timing.wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count() / runs;
  timing.processor = (processorSeconds() - processor) / runs;
  return timing;
}

int run(const fs::path& directory) {
  fs::path example = fs::path(TARVELO_SOURCE_DIR) / "example/speech";
  fs::create_directories(directory / "speech/result");
  for (const auto& entry : fs::directory_iterator(example))
    if (entry.is_regular_file())
      fs::copy_file(entry.path(), directory / "speech" / entry.path().filename());
  // A 2 s recording at the microphone's format: the word with silence before and after it.
  fs::path word = directory / "word.wav";
  fs::path recording = directory / "recording.wav";
  std::string make = "'" TARVELO_SOURCE_DIR "/scripts/make-demo-media' --say forward '" +
                     word.string() + "' && sox '" + word.string() + "' '" + recording.string() +
                     "' pad 0.4 1 trim 0 2";
  if (std::system(make.c_str()) != 0) {
    std::fprintf(stderr, "could not make the recording (espeak-ng, sox)\n");
    return 1;
  }
  fs::current_path(directory);
  CountingConsole console;
  Timing first = timeRuns(console, recording.string(), 1);
  const int runs = 20;
  Timing warm = timeRuns(console, recording.string(), runs);

  fs::path trivial = directory / "trivial";
  fs::create_directories(trivial / "speech/result");
  std::ofstream(trivial / "speech/run.py") << kTrivialPlugin;
  std::ofstream(trivial / "speech/runConfig.ini") << "[config]\nresult_path = speech/result\n";
  fs::current_path(trivial);
  timeRuns(console, recording.string(), 20);
  Timing overhead = timeRuns(console, recording.string(), 200);

  std::printf("Speech plug-in (example/speech) on a 2 s recording of \"forward\":\n");
  std::printf("  first run (loads the model)        %7.3f s wall  %7.3f s processor  (%s)\n",
              first.wall, first.processor, first.result.c_str());
  std::printf("  each later run, mean of %2d         %7.3f s wall  %7.3f s processor  (%s)\n", runs,
              warm.wall, warm.processor, warm.result.c_str());
  std::printf("  the runner alone (trivial plug-in) %7.3f s wall  %7.3f s processor\n",
              overhead.wall, overhead.processor);
  std::printf("  (goal: at most 0.5 s a run; wall time counts whatever else the machine runs)\n");
  return warm.result.starts_with("forward:") ? 0 : 1;
}

}  // namespace

int main() {
  tarvelo::plugins::startInterpreter();
  fs::path start = fs::current_path();
  fs::path directory = fs::temp_directory_path() /
                       ("tarvelo-speech-bench-" + std::to_string(std::random_device()()));
  int status = run(directory);
  fs::current_path(start);
  fs::remove_all(directory);
  return status;
}
