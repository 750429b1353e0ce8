// The settings reader and writer on arbitrary text: a file that parses is looked up key by key,
// changed with set, written, and read again; everything must come back as it was held, and
// every look-up must give the same value (or fail the same way) on both readings.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/settings.h"

namespace {

using tarvelo::Settings;
using tarvelo::SettingsError;

[[noreturn]] void failure(const std::string& what) {
  std::fprintf(stderr, "settings_fuzz: %s\n", what.c_str());
  std::abort();
}

// A plain model of what the settings hold, kept by list scans, to check the indexed one against.
struct ModelSection {
  std::string name;
  std::vector<std::pair<std::string, std::string>> entries;

  void put(const std::string& key, const std::string& value) {
    for (auto& entry : entries) {
      if (entry.first == key) {
        entry.second = value;
        return;
      }
    }
    entries.emplace_back(key, value);
  }
  bool operator==(const ModelSection&) const = default;
};

std::vector<ModelSection> modelOf(const Settings& settings) {
  std::vector<ModelSection> model;
  const auto add = [&model](const Settings::Section& section) {
    ModelSection copy{section.name(), {}};
    for (const auto& entry : section.entries()) copy.entries.emplace_back(entry.key, entry.value);
    model.push_back(std::move(copy));
  };
  add(settings.defaults());
  for (const auto& section : settings.sections()) add(section);
  return model;
}

// Every key every section sees (its own, then DEFAULT's), looked up: the value, or nothing when
// the look-up fails.
std::vector<std::optional<std::string>> lookUpAll(const Settings& settings,
                                                  const std::vector<ModelSection>& model) {
  std::vector<std::optional<std::string>> values;
  for (const auto& section : model) {
    const auto lookUp = [&](const std::string& key) {
      if (!settings.hasKey(section.name, key)) failure("hasKey misses " + key);
      try {
        values.emplace_back(settings.get(section.name, key));
      } catch (const SettingsError&) {
        values.emplace_back();
      }
    };
    for (const auto& [key, value] : section.entries) lookUp(key);
    if (&section != &model.front()) {
      for (const auto& [key, value] : model.front().entries) lookUp(key);
    }
  }
  return values;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Settings settings;
  try {
    settings = tarvelo::parseSettings(text);
  } catch (const SettingsError&) {
    return 0;
  }
  std::vector<ModelSection> model = modelOf(settings);
  lookUpAll(settings, model);

  // Every key set again to its own value (refused when its percent signs do not check, as a
  // file may hold what set refuses), and one key added to or replaced in every section.
  for (auto& section : model) {
    const std::string added = section.entries.empty() ? "" : section.entries.front().second;
    for (auto& [key, value] : section.entries) {
      try {
        settings.set(section.name, key, value);
      } catch (const SettingsError&) {
      }
    }
    try {
      settings.set(section.name, "Fuzz_Added", added);
      section.put("fuzz_added", added);
    } catch (const SettingsError&) {
    }
  }
  if (modelOf(settings) != model) failure("set changed more than it was asked to");
  const auto values = lookUpAll(settings, model);

  const std::string written = tarvelo::formatSettings(settings);
  Settings again;
  try {
    again = tarvelo::parseSettings(written);
  } catch (const SettingsError& error) {
    failure(std::string("what was written does not read: ") + error.what());
  }
  if (modelOf(again) != model) failure("what was written reads back differently");
  if (lookUpAll(again, model) != values) failure("a look-up differs after writing");
  if (tarvelo::formatSettings(again) != written) failure("writing again gives other text");
  return 0;
}
