#pragma once

// Voice control's test bench: a working directory with Config.ini, the tone plug-in as the speech
// plug-in (tests/voice/fixtures/tones) and, for whole runs, a face plug-in that always names the
// owner; the simulated world with its task loop; and the tones the speech plug-in heard.

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/system.h"
#include "core/task_loop.h"
#include "link/connection.h"
#include "support/sim_world.h"
#include "support/working_directory.h"

namespace tarvelo::testing {

// What each tone means to the speech plug-in. A tone not listed makes it fail.
inline constexpr int kForwardTone = 300;
inline constexpr int kBackwardTone = 400;
inline constexpr int kStopTone = 500;
inline constexpr int kExitTone = 700;
inline constexpr int kUnsureTone = 900;    // the best class below the confidence
inline constexpr int kUnknownTone = 1100;  // a confident class that names no command
inline constexpr int kUnlistedTone = 1300;

inline const std::map<int, std::string> kTones = {
    {kForwardTone, "forward_word:0.9 | left_word:0.05"},
    {kBackwardTone, "backward_word:0.85"},
    {kStopTone, "stop_word:0.95"},
    {kExitTone, "goodbye_word:0.97"},
    {kUnsureTone, "forward_word:0.3 | left_word:0.2"},
    {kUnknownTone, "cough:0.9"},
};

inline constexpr const char* kVoiceConfig =
    "[controlMode]\nmode = speech\n"
    "[camera]\nvisit_mode = 0\n"
    "[faceClassName]\nmaster = owner\nconfidence = 0.6\n"
    "[speechClassName]\nforward = forward_word\nbackward = backward_word\nleft = left_word\n"
    "right = right_word\nstop = stop_word\nexit = goodbye_word\nconfidence = 0.6\n";

inline void installPlugin(const std::filesystem::path& workingDirectory, const std::string& folder,
                          const std::string& fixture, const std::string& extraSettings) {
  const std::filesystem::path plugin = workingDirectory / folder;
  std::filesystem::create_directories(plugin);
  std::filesystem::copy_file(
      std::filesystem::path(TARVELO_SOURCE_DIR) / "tests/voice/fixtures" / fixture / "run.py",
      plugin / "run.py", std::filesystem::copy_options::overwrite_existing);
  std::ofstream settings(plugin / "runConfig.ini");
  settings << "[config]\ndata_path = \nresult_path = " << folder << "/results\n\n" << extraSettings;
}

inline void installSpeechPlugin(const std::filesystem::path& workingDirectory) {
  std::string tones = "[tones]\n";
  for (const auto& [frequency, lines] : kTones)
    tones += std::to_string(frequency) + " = " + lines + "\n";
  installPlugin(workingDirectory, "speech", "tones", tones);
}

inline void installOwnerFacePlugin(const std::filesystem::path& workingDirectory) {
  installPlugin(workingDirectory, "face", "owner_face", "");
}

// The recordings the speech plug-in judged, in order: loudest frequency and length in seconds.
inline std::vector<std::pair<int, double>> recordingsHeard(
    const std::filesystem::path& workingDirectory) {
  std::vector<std::pair<int, double>> heard;
  std::ifstream file(workingDirectory / "speech" / "heard.txt");
  int frequency;
  double seconds;
  while (file >> frequency >> seconds) heard.emplace_back(frequency, seconds);
  return heard;
}

// The frames the car received, with their times.
inline std::vector<std::pair<double, std::string>> framesReceived(const sim::VirtualCar& car) {
  std::vector<std::pair<double, std::string>> frames;
  for (const auto& received : car.received()) frames.emplace_back(received.time, received.frame);
  return frames;
}

// The times at which a line was printed.
inline std::vector<double> timesOf(const sim::ScriptedConsole& console, const std::string& text) {
  std::vector<double> times;
  for (const auto& line : console.lines())
    if (line.text == text) times.push_back(line.time);
  return times;
}

}  // namespace tarvelo::testing
