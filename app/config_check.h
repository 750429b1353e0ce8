#pragma once

#include <string>
#include <vector>

#include "app/settings.h"

namespace tarvelo {

// What a settings file lacks for Tarvelo: every key a run reads, numeric confidences, values
// that substitute. One text per problem, each beginning with the path; none when it is fine. A
// file that does not parse gives the reader's description alone. Shared by tarvelo-config
// --check and tarvelo --doctor, so both judge a Config.ini alike.
std::vector<std::string> configProblems(const std::string& path);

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
