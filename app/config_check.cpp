/*
 * Judges a settings file in two passes: a fixed table of sections and keys must be present, with
 * numeric confidences, and then every key a section sees is fetched so that its substitution is
 * tried. configProblems gathers the texts of both passes, while a parse failure replaces them all.
 * The second pass walks the same merged view of DEFAULT and section keys that sectionsSeen offers
 * to other callers.
 */
#include "app/config_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <string_view>

namespace tarvelo {
namespace {

struct RequiredSection {
  std::string_view name;
  std::vector<std::string_view> keys;
};

const std::array<RequiredSection, 5>& requiredSettings() {
  static const std::array<RequiredSection, 5> required = {{
      {"controlMode", {"mode"}},
      {"camera", {"visit_mode"}},
      {"faceClassName", {"master", "confidence"}},
      {"speechClassName", {"forward", "backward", "left", "right", "stop", "exit", "confidence"}},
      {"gestureClassName", {"forward", "backward", "left", "right", "stop", "exit", "confidence"}},
  }};
  return required;
}

// A hint for the commonest slip: section names are case-sensitive.
std::string similarSection(const Settings& settings, std::string_view wanted) {
  const std::string lowerWanted = lowerCaseKey(wanted);
  for (const auto& section : settings.sections()) {
    try {
      // A name that cannot be folded is passed over, so the hint never turns into a failure of its
      // own.
      if (lowerCaseKey(section.name()) == lowerWanted) return section.name();
    } catch (const SettingsError&) {
    }
  }
  return {};
}

}  // namespace

bool settingsFileOpens(const std::string& path) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return false;
  struct stat status {};
  // Opening a directory read-only succeeds, so the descriptor's own status has to rule it out.
  const bool regular = ::fstat(descriptor, &status) == 0 && !S_ISDIR(status.st_mode);
  ::close(descriptor);
  return regular;
}

std::vector<std::string> visibleKeys(const Settings& settings, const Settings::Section* section) {
  std::vector<std::string> keys;
  if (section != nullptr) {
    for (const auto& entry : section->entries()) keys.push_back(entry.key);
  }
  for (const auto& entry : settings.defaults().entries()) {
    // A key in both places is listed once, at the section's position: a section with a and b over
    // a DEFAULT with b and c gives a, b, c.
    if (section == nullptr || section->find(entry.key) == nullptr) keys.push_back(entry.key);
  }
  return keys;
}

std::vector<SectionView> sectionsSeen(const Settings& settings) {
  std::vector<SectionView> views;
  if (!settings.defaults().entries().empty()) {
    views.push_back({"DEFAULT", visibleKeys(settings, nullptr)});
  }
  for (const auto& section : settings.sections()) {
    views.push_back({section.name(), visibleKeys(settings, &section)});
  }
  return views;
}

std::vector<std::string> configProblems(const std::string& path) {
  std::vector<std::string> problems;
  const auto report = [&](const std::string& problem) {
    problems.push_back(path + ": " + problem);
  };
  // Reading goes on after this report, so a path that reads as empty also gets a "missing section"
  // line for each entry of the table.
  if (!settingsFileOpens(path)) report("cannot be opened; Tarvelo reads it as empty");
  Settings settings;
  try {
    settings = readSettings(path);
  } catch (const SettingsError& error) {
    // Drops whatever was gathered so far and bypasses report, so the reader's text stands alone
    // without an added path.
    return {error.what()};
  }
  for (const auto& required : requiredSettings()) {
    const std::string name(required.name);
    if (!settings.hasSection(name)) {
      std::string keys;
      for (const auto key : required.keys) keys += (keys.empty() ? "" : ", ") + std::string(key);
      std::string problem = "missing section [" + name + "] (keys " + keys + ")";
      const std::string similar = similarSection(settings, name);
      if (!similar.empty()) {
        problem += "; [" + similar + "] is another section, as names are case-sensitive";
      }
      report(problem);
      // The missing-section text has already named the keys; going on would report each of them a
      // second time.
      continue;
    }
    for (const auto key : required.keys) {
      if (!settings.hasKey(name, key)) {
        report("[" + name + "] has no key '" + std::string(key) + "'");
        continue;
      }
      if (key != "confidence") continue;
      std::string value;
      try {
        value = settings.get(name, key);
      } catch (const SettingsError&) {
        continue;  // reported below with every value that does not substitute
      }
      if (!readDecimal(value)) {
        report("[" + name + "] confidence '" + value + "' is not a decimal number");
      }
    }
  }
  for (const auto& view : sectionsSeen(settings)) {
    for (const auto& key : view.keys) {
      try {
        // Fetched only for the exception it may throw. A DEFAULT key is tried under DEFAULT and
        // again under each section that sees it, so one bad value there can give several lines.
        settings.get(view.name, key);
      } catch (const SettingsError& error) {
        report("[" + view.name + "] " + key + ": " + error.what());
      }
    }
  }
  return problems;
}

}  // namespace tarvelo
