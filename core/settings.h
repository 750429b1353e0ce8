#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarvelo {

// A failed parse, look-up or set; the description names the missing section or key.
struct SettingsError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Text keys that can be looked up by string_view without a copy.
struct SettingsKeyHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const {
    return std::hash<std::string_view>{}(text);
  }
};
using SettingsIndex =
    std::unordered_map<std::string, std::size_t, SettingsKeyHash, std::equal_to<>>;

// One settings file in the system's INI dialect (Config.ini, and each plug-in's runConfig.ini).
// Values are held as written; percent substitution happens on look-up. Sections and entries keep
// the order they were read or added in (the writer needs it), with an index by name beside each
// list, so that a file of many keys or sections reads in linear time.
class Settings {
 public:
  struct Entry {
    std::string key;  // lower case
    std::string value;
  };
  class Section {
   public:
    explicit Section(std::string name) : name_(std::move(name)) {}
    const std::string& name() const { return name_; }
    const std::vector<Entry>& entries() const { return entries_; }
    // The value held for a lower-case key, or nullptr.
    const std::string* find(std::string_view lowerKey) const;
    // A new key at the end; nullptr when the key is there already.
    std::string* add(std::string lowerKey, std::string value);
    // Replaces the value of a key in its place, or adds the key at the end.
    void put(std::string lowerKey, std::string value);

   private:
    std::string name_;
    std::vector<Entry> entries_;
    SettingsIndex positions_;
  };

  // The DEFAULT section, seen by every other section.
  const Section& defaults() const { return defaults_; }
  // Every other section, in the order first read or created.
  const std::vector<Section>& sections() const { return sections_; }

  // As in the file: "DEFAULT" is not a section of its own (get and set still reach it by name).
  bool hasSection(std::string_view name) const;
  // The key is there, in the section itself or in DEFAULT, whether or not its value substitutes.
  bool hasKey(std::string_view section, std::string_view key) const;
  // The value after percent substitution. Throws SettingsError.
  std::string get(std::string_view section, std::string_view key) const;
  // Adds or replaces; the section must exist and the text must pass the percent check. Throws
  // SettingsError.
  void set(std::string_view section, std::string_view key, std::string value);

  // A section (DEFAULT by that name), or nullptr.
  const Section* findSection(std::string_view name) const;
  Section* findSection(std::string_view name);
  // A new empty section at the end; nullptr when one of that name is there (DEFAULT always is).
  Section* addSection(std::string name);

 private:
  Section defaults_{"DEFAULT"};
  std::vector<Section> sections_;
  SettingsIndex sectionPositions_;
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

// A value such as a confidence read as a decimal number: what readPythonFloat
// (core/python_number.h) reads, as Python's float() reads text, except NaN and digits outside
// ASCII, which the settings refuse. Nothing when the text is not such a number.
std::optional<double> readDecimal(std::string_view text);

// How keys are folded: Python's str.lower() on UTF-8 text (full Unicode mapping, final sigma
// included). Throws SettingsError on text that is not UTF-8.
std::string lowerCaseKey(std::string_view key);
// The white space the reader trims and counts as indentation: Python's str.isspace().
bool isSettingsSpace(char32_t character);

}  // namespace tarvelo
