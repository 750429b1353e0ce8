/*
 * Checks settings files and plug-in folders and describes what is wrong as text, collecting
 * problems instead of stopping at the first where it can. The main check compares the file with a
 * fixed table of required sections and keys, then reads every visible value once to find those
 * that do not substitute. Errors thrown by the settings reader are caught here and become problem
 * texts, so an empty list means nothing was found.
 */
#include "core/config_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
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
    // A section whose name raises a settings error is passed over as no match; this is only a hint
    // and must not end the check.
    try {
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
  // Opening a directory for reading succeeds on POSIX systems, so the descriptor's type has to be
  // looked at as well.
  const bool regular = ::fstat(descriptor, &status) == 0 && !S_ISDIR(status.st_mode);
  ::close(descriptor);
  return regular;
}

// Lists the section's own keys first, then the defaults it does not override: own keys a and b
// with defaults b and c give a, b, c. A null section gives the defaults alone.
std::vector<std::string> visibleKeys(const Settings& settings, const Settings::Section* section) {
  std::vector<std::string> keys;
  if (section != nullptr) {
    for (const auto& entry : section->entries()) keys.push_back(entry.key);
  }
  for (const auto& entry : settings.defaults().entries()) {
    if (section == nullptr || section->find(entry.key) == nullptr) keys.push_back(entry.key);
  }
  return keys;
}

std::vector<SectionView> sectionsSeen(const Settings& settings) {
  std::vector<SectionView> views;
  // DEFAULT gets a view of its own only when it holds keys, and then comes first.
  if (!settings.defaults().entries().empty()) {
    views.push_back({"DEFAULT", visibleKeys(settings, nullptr)});
  }
  for (const auto& section : settings.sections()) {
    views.push_back({section.name(), visibleKeys(settings, &section)});
  }
  return views;
}

// Each problem carries the section it belongs to, or an empty name when it concerns the whole
// file.
std::vector<ConfigProblem> configProblemsBySection(const std::string& path) {
  std::vector<ConfigProblem> problems;
  const auto report = [&](const std::string& section, const std::string& problem) {
    problems.push_back({section, path + ": " + problem});
  };
  // The check goes on after this report, so a file read as empty also yields a missing-section
  // problem for each required section.
  if (!settingsFileOpens(path)) report("", "cannot be opened; Tarvelo reads it as empty");
  Settings settings;
  try {
    settings = readSettings(path);
  } catch (const SettingsError& error) {
    // Without parsed settings no section can be judged, so this one problem replaces whatever was
    // reported before.
    return {{"", error.what()}};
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
      report(name, problem);
      continue;
    }
    for (const auto key : required.keys) {
      if (!settings.hasKey(name, key)) {
        report(name, "[" + name + "] has no key '" + std::string(key) + "'");
        continue;
      }
      // Confidence is the only required key whose value is judged; for the others it is enough to
      // be present.
      if (key != "confidence") continue;
      std::string value;
      try {
        value = settings.get(name, key);
      } catch (const SettingsError&) {
        continue;  // reported below with every value that does not substitute
      }
      if (!readDecimal(value)) {
        report(name, "[" + name + "] confidence '" + value + "' is not a decimal number");
      }
    }
  }
  for (const auto& view : sectionsSeen(settings)) {
    for (const auto& key : view.keys) {
      try {
        // The value is dropped; the call is made for the error it throws. A default key is tried
        // again in each section that does not override it, so one bad default can be reported
        // several times under different sections.
        settings.get(view.name, key);
      } catch (const SettingsError& error) {
        report(view.name, "[" + view.name + "] " + key + ": " + error.what());
      }
    }
  }
  return problems;
}

std::vector<std::string> configProblems(const std::string& path) {
  std::vector<std::string> texts;
  for (auto& problem : configProblemsBySection(path)) texts.push_back(std::move(problem.text));
  return texts;
}

// Without a mode every section counts as read. Mode "speech" leaves out only gestureClassName, and
// any other mode, even an unknown word, leaves out only speechClassName; sections such as camera
// are read in both cases.
bool sectionReadInMode(std::string_view section, const std::optional<std::string>& mode) {
  if (!mode) return true;
  return section != (*mode == "speech" ? "gestureClassName" : "speechClassName");
}

// The folder is taken relative to the working directory. A missing folder is the sole problem
// returned, while a missing run.py does not keep the settings from being checked too.
std::vector<std::string> pluginFolderProblems(const std::string& folder) {
  namespace fs = std::filesystem;
  const fs::path directory(folder);
  const std::string restore =
      "`tarvelo-config --init .` puts back what is missing of the example's plug-ins and "
      "keeps every file that is there";
  if (!fs::is_directory(directory)) return {"no folder " + folder + "/ here: " + restore};
  std::vector<std::string> problems;
  if (!fs::is_regular_file(directory / "run.py"))
    problems.push_back("no " + folder + "/run.py, the plug-in's entry module: " + restore);
  const fs::path settingsFile = directory / "runConfig.ini";
  if (!fs::is_regular_file(settingsFile)) {
    problems.push_back("no " + folder +
                       "/runConfig.ini: it needs a [config] section with data_path and "
                       "result_path (the folder of the result files); " +
                       restore);
    return problems;
  }
  try {
    Settings settings = readSettings(settingsFile);
    if (!settings.hasSection("config")) {
      problems.push_back(folder +
                         "/runConfig.ini has no [config] section (data_path, "
                         "result_path)");
    } else if (!settings.hasKey("config", "result_path")) {
      problems.push_back(folder +
                         "/runConfig.ini has no result_path under [config]: the "
                         "folder of the result files, relative to the working directory");
    } else {
      // Read only so that a value that does not substitute throws and is reported below; whether
      // the result folder exists is not checked.
      settings.get("config", "result_path");
    }
  } catch (const SettingsError& error) {
    problems.push_back(error.what());  // the reader's description begins with the path
  }
  return problems;
}

}  // namespace tarvelo
