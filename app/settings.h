#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelo {

// A failed parse, look-up or set; the description names the missing section or key.
struct SettingsError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One settings file in the system's INI dialect (Config.ini, and each plug-in's runConfig.ini).
// Values are held as written; percent substitution happens on look-up.
struct Settings {
  struct Entry {
    std::string key;  // lower case
    std::string value;
  };
  struct Section {
    std::string name;
    std::vector<Entry> entries;
  };

  std::vector<Entry> defaults;    // the DEFAULT section, seen by every other section
  std::vector<Section> sections;  // in the order first read or created

  // As in the file: "DEFAULT" is not a section of its own (get and set still reach it by name).
  bool hasSection(std::string_view name) const;
  // The key is there, in the section itself or in DEFAULT, whether or not its value substitutes.
  bool hasKey(std::string_view section, std::string_view key) const;
  // The value after percent substitution. Throws SettingsError.
  std::string get(std::string_view section, std::string_view key) const;
  // Adds or replaces; the section must exist and the text must pass the percent check. Throws
  // SettingsError.
  void set(std::string_view section, std::string_view key, std::string value);
};

// Reads a file as UTF-8. A file that does not exist or cannot be opened reads as no sections;
// invalid UTF-8 and parse failures throw SettingsError.
Settings readSettings(const std::filesystem::path& path);
// Parses text already read.
Settings parseSettings(std::string_view text);
// Rewrites the whole file. Operating-system failures throw std::system_error (or
// std::filesystem::filesystem_error) carrying the errno, so callers can tell their kinds apart.
void writeSettings(const Settings& settings, const std::filesystem::path& path);
std::string formatSettings(const Settings& settings);

// Reads the file afresh and looks one value up: what the control tasks do at every use.
std::string lookupSetting(const std::filesystem::path& path, std::string_view section,
                          std::string_view key);

// A value such as a confidence read as a decimal number, as Python's float() reads text: white
// space around it (str.isspace's, except U+001C..U+001F, which float() keeps), an optional
// sign, digits with single underscores between them, an optional fraction and exponent, or
// "inf" / "infinity" in any letter case. Too large is infinity, too small zero. NaN and digits
// outside ASCII are refused. Nothing when the text is not such a number.
std::optional<double> readDecimal(std::string_view text);

// How keys are folded: Python's str.lower() on UTF-8 text (full Unicode mapping, final sigma
// included). Throws SettingsError on text that is not UTF-8.
std::string lowerCaseKey(std::string_view key);
// The white space the reader trims and counts as indentation: Python's str.isspace().
bool isSettingsSpace(char32_t character);

}  // namespace tarvelo
