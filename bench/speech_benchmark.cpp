// The speech plug-in of example/ on a 2 s and on a 5 s recording (the recorder's longest), each a
// command word said by one of flite's voices of real speakers with quiet and a room's faint noise
// around it, run through the embedded runner as voice control runs it: the first run, which loads
// the model, and the mean of the runs after it, in wall-clock and processor time; beside the
// runner's own overhead, the same runner on a plug-in that only writes one result line.
// Goals: the first run within 1 s, a 2 s recording within 0.3 s and a 5 s one within 0.6 s.
#include <sys/resource.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>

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
  // Recordings at the microphone's format: the word 0.4 s in, a quiet room's noise throughout
  // (the recorder keeps what the microphone hears, not digital silence).
  fs::path word = directory / "word.wav";
  fs::path shortRecording = directory / "recording-2s.wav";
  fs::path longRecording = directory / "recording-5s.wav";
  fs::path padded = directory / "padded.wav";
  fs::path noise = directory / "noise.wav";
  std::string make = "flite -voice rms -t forward -o '" + word.string() + "'";
  for (const auto& [recording, seconds] : {std::pair{shortRecording, 2}, {longRecording, 5}}) {
    std::string length = std::to_string(seconds);
    make += " && sox -V1 '" + word.string() + "' -r 64000 -b 16 '" + padded.string() +
            "' pad 0.4 " + length + " trim 0 " + length + " && sox -n -r 64000 -c 1 -b 16 '" +
            noise.string() + "' synth " + length + " pinknoise vol 0.003 && sox -m '" +
            padded.string() + "' '" + noise.string() + "' '" + recording.string() + "'";
  }
  if (std::system(make.c_str()) != 0) {
    std::fprintf(stderr, "could not make the recordings (flite, sox)\n");
    return 1;
  }
  fs::current_path(directory);
  CountingConsole console;
  Timing first = timeRuns(console, shortRecording.string(), 1);
  const int runs = 20;
  Timing warm = timeRuns(console, shortRecording.string(), runs);
  Timing warmLong = timeRuns(console, longRecording.string(), runs);

  fs::path trivial = directory / "trivial";
  fs::create_directories(trivial / "speech/result");
  std::ofstream(trivial / "speech/run.py") << kTrivialPlugin;
  std::ofstream(trivial / "speech/runConfig.ini") << "[config]\nresult_path = speech/result\n";
  fs::current_path(trivial);
  timeRuns(console, shortRecording.string(), 20);
  Timing overhead = timeRuns(console, shortRecording.string(), 200);

  std::printf("Speech plug-in (example/speech) on recordings of \"forward\" (flite, rms):\n");
  std::printf("  first run, 2 s (loads the model)   %7.3f s wall  %7.3f s processor  (%s)\n",
              first.wall, first.processor, first.result.c_str());
  std::printf("  each later run, 2 s, mean of %2d    %7.3f s wall  %7.3f s processor  (%s)\n", runs,
              warm.wall, warm.processor, warm.result.c_str());
  std::printf("  each later run, 5 s, mean of %2d    %7.3f s wall  %7.3f s processor  (%s)\n", runs,
              warmLong.wall, warmLong.processor, warmLong.result.c_str());
  std::printf("  the runner alone (trivial plug-in) %7.3f s wall  %7.3f s processor\n",
              overhead.wall, overhead.processor);
  std::printf(
      "  (goals: first run 1 s, 2 s recording 0.3 s, 5 s recording 0.6 s; wall time counts\n"
      "   whatever else the machine runs)\n");
  return warm.result.starts_with("forward:") && warmLong.result.starts_with("forward:") ? 0 : 1;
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
