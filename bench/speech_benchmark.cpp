// The speech plug-in of example/ on a 2 s and on a 5 s recording (the recorder's longest), each a
// command word said by one of flite's voices of real speakers with quiet and a room's faint noise
// around it, run through the embedded runner as voice control runs it: the first run and the mean
// of the runs after it, in wall-clock and processor time, first with the owner's voice enrolled
// (speech/enrol.py on four takes of each command in the same voice, at other paces) and then
// without a profile (the English model, whose first run loads the model); beside the runner's
// own overhead, the same runner on a plug-in that only writes one result line.
// Goals: enrolment's processing within 10 s of the last take, the first run within 1 s, a 2 s
// recording within 0.3 s and a 5 s one within 0.6 s.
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

#include "bench/runner_support.h"
#include "core/console.h"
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
  // The owner's takes, and the enrolment as a user runs it from the working directory.
  fs::path takes = directory / "takes";
  fs::create_directories(takes);
  std::string say;
  for (const char* command : {"forward", "backward", "left", "right", "stop", "exit"})
    for (const auto& [take, stretch] : {std::pair{1, "0.9"}, {2, "0.95"}, {3, "1.05"}, {4, "1.1"}})
      say += std::string(say.empty() ? "" : " && ") +
             "flite -voice rms --setf duration_stretch=" + stretch + " -t " + command + " -o '" +
             (takes / command).string() + "-" + std::to_string(take) + ".wav'";
  if (std::system(say.c_str()) != 0) {
    std::fprintf(stderr, "could not make the takes (flite)\n");
    return 1;
  }
  fs::current_path(directory);
  const std::string enrolCommand =
      std::string(TARVELO_SYSTEM_PYTHON) + " speech/enrol.py --from takes | tail -n 1";
  auto enrolStart = std::chrono::steady_clock::now();
  std::string enrolled;
  if (FILE* pipe = ::popen(enrolCommand.c_str(), "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) enrolled += line;
    ::pclose(pipe);
  }
  const double enrolWall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - enrolStart).count();
  const auto took = enrolled.find("processing took ");
  if (took == std::string::npos) {
    std::fprintf(stderr, "the enrolment failed: %s\n", enrolled.c_str());
    return 1;
  }
  const double enrolProcessing = std::atof(enrolled.c_str() + took + 16);

  CountingConsole console;
  const int runs = 20;
  Timing ownerFirst = timeRuns(console, shortRecording.string(), 1);
  Timing ownerWarm = timeRuns(console, shortRecording.string(), runs);
  Timing ownerWarmLong = timeRuns(console, longRecording.string(), runs);

  fs::remove(directory / "speech/owner-voice.npz");
  Timing first = timeRuns(console, shortRecording.string(), 1);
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
  std::printf(
      "  enrolment, 24 takes: its processing %6.3f s (enrol.py's own figure), %.3f s "
      "wall in all\n",
      enrolProcessing, enrolWall);
  std::printf(" with the owner's voice enrolled:\n");
  std::printf("  first run, 2 s                     %7.3f s wall  %7.3f s processor  (%s)\n",
              ownerFirst.wall, ownerFirst.processor, ownerFirst.result.c_str());
  std::printf("  each later run, 2 s, mean of %2d    %7.3f s wall  %7.3f s processor  (%s)\n", runs,
              ownerWarm.wall, ownerWarm.processor, ownerWarm.result.c_str());
  std::printf("  each later run, 5 s, mean of %2d    %7.3f s wall  %7.3f s processor  (%s)\n", runs,
              ownerWarmLong.wall, ownerWarmLong.processor, ownerWarmLong.result.c_str());
  std::printf(" without a profile (the English model):\n");
  std::printf("  first run, 2 s (loads the model)   %7.3f s wall  %7.3f s processor  (%s)\n",
              first.wall, first.processor, first.result.c_str());
  std::printf("  each later run, 2 s, mean of %2d    %7.3f s wall  %7.3f s processor  (%s)\n", runs,
              warm.wall, warm.processor, warm.result.c_str());
  std::printf("  each later run, 5 s, mean of %2d    %7.3f s wall  %7.3f s processor  (%s)\n", runs,
              warmLong.wall, warmLong.processor, warmLong.result.c_str());
  std::printf("  the runner alone (trivial plug-in) %7.3f s wall  %7.3f s processor\n",
              overhead.wall, overhead.processor);
  std::printf(
      "  (goals: enrolment's processing 10 s, first run 1 s, 2 s recording 0.3 s, 5 s recording\n"
      "   0.6 s; wall time counts whatever else the machine runs)\n");
  const bool heard = ownerWarm.result.starts_with("forward:") &&
                     ownerWarmLong.result.starts_with("forward:") &&
                     warm.result.starts_with("forward:") && warmLong.result.starts_with("forward:");
  return heard ? 0 : 1;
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
