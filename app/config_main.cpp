// tarvelo-config: shows a settings file as Tarvelo reads it, or checks Config.ini for what
// Tarvelo needs, so a user who edits the file sees mistakes before the car does.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings.h"
#include "app/working_directory.h"

namespace {

using tarvelo::Settings;
using tarvelo::SettingsError;

constexpr std::string_view kUsage =
    "Usage: tarvelo-config FILE\n"
    "       tarvelo-config --check [FILE]\n"
    "       tarvelo-config --init DIRECTORY [--force]\n"
    "       tarvelo-config --help\n"
    "\n"
    "tarvelo-config FILE prints FILE as Tarvelo reads it: one JSON object\n"
    "{section: {key: value}} with every section (DEFAULT too, when it has entries), each\n"
    "listing its own keys and the DEFAULT keys it sees, every value after % substitution.\n"
    "A value that does not substitute shows as {\"error\": \"...\"}; a file that does not\n"
    "parse prints {\"error\": \"...\"} alone and exits with status 1.\n"
    "\n"
    "tarvelo-config --check [FILE] checks FILE (./Config.ini if not given) for every key\n"
    "Tarvelo reads, for numeric confidences and for values that substitute. It prints one line\n"
    "for each problem and exits with status 1, or prints an \"ok\" line and exits with 0.\n"
    "\n"
    "tarvelo-config --init DIRECTORY lays out a working directory for tarvelo: Config.ini and\n"
    "the face, gesture and speech plug-ins, copied from the installed example. It writes\n"
    "nothing when any of those files is already there, unless --force is given, which\n"
    "overwrites them (other files in DIRECTORY are left alone).\n";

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

// JSON string text; bytes that are not UTF-8 (a file name may hold them) become U+FFFD, so the
// output is always valid.
std::string jsonString(std::string_view text) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        default:
          if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    // Let the settings reader's UTF-8 check judge one character at a time.
    std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    length = std::min(length, text.size() - i);
    bool valid = true;
    try {
      tarvelo::lowerCaseKey(text.substr(i, length));
    } catch (const SettingsError&) {
      valid = false;
    }
    if (valid) {
      out += text.substr(i, length);
      i += length;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out + "\"";
}

std::string errorObject(std::string_view message) {
  return "{\"error\": " + jsonString(message) + "}";
}

// Opening as the reader does: a missing, unreadable or directory path reads as no sections.
bool canOpen(const std::string& path) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return false;
  struct stat status {};
  const bool regular = ::fstat(descriptor, &status) == 0 && !S_ISDIR(status.st_mode);
  ::close(descriptor);
  return regular;
}

// The keys a section sees: its own in file order, then those of DEFAULT it does not override.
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

struct SectionView {
  std::string name;
  std::vector<std::string> keys;
};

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

int showFile(const std::string& path) {
  if (!canOpen(path)) {
    std::cerr << "tarvelo-config: " << path << " cannot be opened; Tarvelo reads it as empty\n";
  }
  Settings settings;
  try {
    settings = tarvelo::readSettings(path);
  } catch (const SettingsError& error) {
    std::cout << errorObject(error.what()) << "\n";
    return 1;
  }
  const auto views = sectionsSeen(settings);
  std::string out = "{";
  for (std::size_t s = 0; s < views.size(); ++s) {
    out += s == 0 ? "\n  " : ",\n  ";
    out += jsonString(views[s].name) + ": {";
    const auto& keys = views[s].keys;
    for (std::size_t k = 0; k < keys.size(); ++k) {
      out += k == 0 ? "\n    " : ",\n    ";
      out += jsonString(keys[k]) + ": ";
      try {
        out += jsonString(settings.get(views[s].name, keys[k]));
      } catch (const SettingsError& error) {
        out += errorObject(error.what());
      }
    }
    out += keys.empty() ? "}" : "\n  }";
  }
  out += views.empty() ? "}\n" : "\n}\n";
  std::cout << out;
  return 0;
}

// A hint for the commonest slip: section names are case-sensitive.
std::string similarSection(const Settings& settings, std::string_view wanted) {
  const std::string lowerWanted = tarvelo::lowerCaseKey(wanted);
  for (const auto& section : settings.sections()) {
    try {
      if (tarvelo::lowerCaseKey(section.name()) == lowerWanted) return section.name();
    } catch (const SettingsError&) {
    }
  }
  return {};
}

int checkFile(const std::string& path) {
  std::vector<std::string> problems;
  const auto report = [&](const std::string& problem) {
    problems.push_back(path + ": " + problem);
  };
  if (!canOpen(path)) report("cannot be opened; Tarvelo reads it as empty");
  Settings settings;
  try {
    settings = tarvelo::readSettings(path);
  } catch (const SettingsError& error) {
    std::cout << error.what() << "\n";
    return 1;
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
      if (!tarvelo::readDecimal(value)) {
        report("[" + name + "] confidence '" + value + "' is not a decimal number");
      }
    }
  }
  for (const auto& view : sectionsSeen(settings)) {
    for (const auto& key : view.keys) {
      try {
        settings.get(view.name, key);
      } catch (const SettingsError& error) {
        report("[" + view.name + "] " + key + ": " + error.what());
      }
    }
  }
  if (problems.empty()) {
    std::cout << path << ": ok\n";
    return 0;
  }
  for (const auto& problem : problems) std::cout << problem << "\n";
  return 1;
}

int initDirectory(const std::string& directory, bool overwrite) {
  const auto example = tarvelo::installedExample();
  const auto files = tarvelo::layOutWorkingDirectory(example, directory, overwrite);
  std::cout << directory << ": a working directory with " << files.size() << " files from "
            << example.string() << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  try {
    if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) {
      std::cout << kUsage;
      return 0;
    }
    if (!arguments.empty() && arguments[0] == "--check" && arguments.size() <= 2) {
      return checkFile(arguments.size() == 2 ? arguments[1] : "./Config.ini");
    }
    if (arguments.size() == 1 && !arguments[0].starts_with("-")) return showFile(arguments[0]);
    if (arguments.size() >= 2 && arguments.size() <= 3 && arguments[0] == "--init") {
      const bool overwrite = arguments.size() == 3 && arguments[2] == "--force";
      if (arguments.size() == 2 || overwrite) return initDirectory(arguments[1], overwrite);
    }
  } catch (const std::exception& error) {
    std::cerr << "tarvelo-config: " << error.what() << "\n";
    return 1;
  }
  std::cerr << kUsage;
  return 2;
}
