#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings.h"

namespace tarvelo {

// What a settings file lacks for Tarvelo: every key a run reads, numeric confidences, values
// that substitute. One text per problem, each beginning with the path; none when it is fine. A
// file that does not parse gives the reader's description alone. Shared by tarvelo-config
// --check, tarvelo --doctor and a run's start, so all judge a Config.ini alike.
std::vector<std::string> configProblems(const std::string& path);

struct ConfigProblem {
  std::string section;  // the section it is about; empty for the file as a whole
  std::string text;     // as configProblems gives it
};
// The same problems, each with the section it is about.
std::vector<ConfigProblem> configProblemsBySection(const std::string& path);

// Whether a run in this control mode reads the section: all but the other mode's section of
// class names (speechClassName or gestureClassName); with the mode unknown, all of them.
bool sectionReadInMode(std::string_view section, const std::optional<std::string>& mode);

// What keeps the runner from running the plug-in in `folder` of the working directory ("face",
// "speech", "gesture"), found without loading it: the folder, run.py, and runConfig.ini whose
// [config] takes data_path and gives result_path. One text per problem, with its mend; none when
// the layout is fine.
std::vector<std::string> pluginFolderProblems(const std::string& folder);

// Whether the reader can open the path as a file: a missing, unreadable or directory path reads
// as no sections at all.
bool settingsFileOpens(const std::string& path);

// The keys a section sees: its own in file order, then those of DEFAULT it does not override.
// With no section, DEFAULT's own.
std::vector<std::string> visibleKeys(const Settings& settings, const Settings::Section* section);

struct SectionView {
  std::string name;
  std::vector<std::string> keys;
};

// Every section as a run sees it, DEFAULT first when it has entries.
std::vector<SectionView> sectionsSeen(const Settings& settings);

}  // namespace tarvelo
