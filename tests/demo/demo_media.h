// The demo media as the demo tests read them: course.txt's lines, and a working directory's
// gesture plug-in set to read what the demo's camera shows.
#pragma once

#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "scenarios/sim_process.h"
#include "support/working_directory.h"

namespace tarvelo::testing {

// A line of course.txt, its words: "gesture: forward left ...", "voice: ...", "gesture-kind: hand".
inline std::vector<std::string> demoCourse(const std::filesystem::path& media,
                                           const std::string& kind) {
  for (const auto& line : lines(readText(media / "course.txt"))) {
    if (!line.starts_with(kind + ":")) continue;
    std::istringstream stream(line.substr(kind.size() + 1));
    std::vector<std::string> words;
    for (std::string word; stream >> word;) words.push_back(word);
    return words;
  }
  throw std::runtime_error("no " + kind + " line in course.txt");
}

// The gesture plug-in of DIRECTORY set to read what the demo's camera shows (course.txt's
// gesture-kind: hand or cards), the hand with the models in HAND_MODELS; a runConfig.ini without
// the choice reads cards.
inline void readWhatTheDemoCameraShows(const std::filesystem::path& directory,
                                       const std::filesystem::path& media,
                                       const std::filesystem::path& handModels) {
  const std::filesystem::path settings = directory / "gesture/runConfig.ini";
  if (readText(settings).find("\nkind") == std::string::npos) return;
  const std::string kind = demoCourse(media, "gesture-kind").at(0);
  setValue(settings, "kind", kind);
  if (kind == "hand") setValue(settings, "models", handModels.string());
}

}  // namespace tarvelo::testing
