// tarvelo-config: shows a settings file as Tarvelo reads it, or checks Config.ini for what
// Tarvelo needs, so a user who edits the file sees mistakes before the car does.

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/command_line.h"
#include "app/working_directory.h"
#include "core/config_check.h"
#include "core/settings.h"
#include "core/utf8.h"

namespace {

using tarvelo::Settings;
using tarvelo::SettingsError;

// Ends in a newline because usageError puts its "Try" line straight after it.
constexpr std::string_view kSynopsis =
    "Usage: tarvelo-config FILE\n"
    "       tarvelo-config --check [FILE]\n"
    "       tarvelo-config --init DIRECTORY [--force]\n"
    "       tarvelo-config --help | --version\n";

// Opens with a blank line, as --help prints it directly behind kSynopsis.
constexpr std::string_view kDescription =
    "\n"
    "tarvelo-config FILE prints FILE as Tarvelo reads it: one JSON object\n"
    "{section: {key: value}} with every section (DEFAULT too, when it has entries), each\n"
    "listing its own keys and the DEFAULT keys it sees, every value after % substitution.\n"
    "A value that does not substitute shows as {\"error\": \"...\"}, the car's PIN ([car] pin)\n"
    "as {\"hidden\": \"the car's PIN\"}; a file that does not parse prints {\"error\": \"...\"}\n"
    "alone and exits with status 1.\n"
    "\n"
    "tarvelo-config --check [FILE] checks FILE (./Config.ini if not given) for every key\n"
    "Tarvelo reads, for numeric confidences and for values that substitute. It prints one line\n"
    "for each problem and exits with status 1, or prints an \"ok\" line and exits with 0.\n"
    "\n"
    "tarvelo-config --init DIRECTORY lays out a working directory for tarvelo: Config.ini and\n"
    "the face, gesture and speech plug-ins, copied from the installed example. Only what is\n"
    "missing is copied: a file already there (an edited Config.ini, an enrolled face) is kept,\n"
    "so `tarvelo-config --init .` in a working directory puts back a deleted plug-in folder\n"
    "alone. --force overwrites the example's files too (other files are left alone).\n"
    "\n"
    "tarvelo-config --version prints the program's name and version.\n"
    "\n"
    "tarvelo --doctor checks a whole working directory: Config.ini as --check judges it, the\n"
    "plug-ins and the devices a run needs.\n";

// JSON string text; bytes that are not UTF-8 (a file name may hold them) become U+FFFD, so the
// output is always valid.
std::string jsonString(std::string_view text) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < text.size()) {
    // Taken as unsigned: where plain char is signed, a byte from 0x80 up would be negative and
    // pass the test below as ASCII.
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
            // A backslash, u, four hex digits and the final null take 7 of the 8 bytes; byte 0x1b
            // ends in 001b.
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
    // One character at a time, as the settings reader's UTF-8 decoder takes it.
    const std::size_t length = tarvelo::firstUtf8Sequence(text.substr(i)).length;
    // Length 0 means no valid sequence starts at i. One byte is then replaced and skipped, so the
    // loop advances on either path and can pick up the next good character.
    if (length > 0) {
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

int showFile(const std::string& path) {
  // Only a warning, on standard error: standard output still gets valid JSON, which for a file
  // read as empty is {} with status 0.
  if (!tarvelo::settingsFileOpens(path)) {
    std::cerr << "tarvelo-config: " << path << " cannot be opened; Tarvelo reads it as empty\n";
  }
  Settings settings;
  try {
    settings = tarvelo::readSettings(path);
  } catch (const SettingsError& error) {
    std::cout << errorObject(error.what()) << "\n";
    return 1;
  }
  const auto views = tarvelo::sectionsSeen(settings);
  // The object is built in full before it is printed, so an exception that reaches main leaves no
  // half-written JSON on standard output.
  std::string out = "{";
  for (std::size_t s = 0; s < views.size(); ++s) {
    // The separator goes before each entry but the first, as JSON allows no trailing comma.
    out += s == 0 ? "\n  " : ",\n  ";
    out += jsonString(views[s].name) + ": {";
    const auto& keys = views[s].keys;
    for (std::size_t k = 0; k < keys.size(); ++k) {
      out += k == 0 ? "\n    " : ",\n    ";
      out += jsonString(keys[k]) + ": ";
      try {
        // The car's Bluetooth PIN is a secret: shown nowhere, here neither.
        out += views[s].name == "car" && keys[k] == "pin"
                   ? std::string("{\"hidden\": \"the car's PIN\"}")
                   : jsonString(settings.get(views[s].name, keys[k]));
      } catch (const SettingsError& error) {
        // The failure stays with this one value: the other keys are still shown and the exit
        // status remains 0.
        out += errorObject(error.what());
      }
    }
    out += keys.empty() ? "}" : "\n  }";
  }
  out += views.empty() ? "}\n" : "\n}\n";
  std::cout << out;
  return 0;
}

int checkFile(const std::string& path) {
  const std::vector<std::string> problems = tarvelo::configProblems(path);
  if (problems.empty()) {
    std::cout << path << ": ok\n";
    return 0;
  }
  for (const auto& problem : problems) std::cout << problem << "\n";
  return 1;
}

// What is wrong with a command line that matches no form of the usage.
std::string usageProblem(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return "a FILE or an option is needed";
  for (const auto& argument : arguments) {
    // A file name that begins with a dash is taken for an option here and in main; written as
    // ./-name it is accepted as a file.
    if (argument.starts_with("-") && argument != "--check" && argument != "--init" &&
        argument != "--force" && argument != "--help" && argument != "-h" &&
        argument != "--version")
      return "unrecognized option '" + argument + "'";
  }
  // Reached when the options are known but their arrangement is not: "--check a b" gives "wrong
  // use of --check", and two bare files "a b" give "wrong use of a".
  return "wrong use of " + arguments[0];
}

std::string files(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " file" : " files");
}

// "gesture/ (4 files), Config.ini": the files by the folder of the working directory they are in.
std::string byFolder(const std::vector<std::filesystem::path>& written) {
  // Keeps the order in which the files come and merges neighbours only, so the files of one folder
  // must stand together, or that folder is named more than once.
  std::vector<std::pair<std::string, std::size_t>> folders;
  for (const auto& file : written) {
    const std::string top = file.begin()->string();
    // A path of one component stays as it is, and a longer one counts under its first folder:
    // gesture/run.py goes to "gesture/", Config.ini to "Config.ini". The paths must be relative
    // and not empty, as the first component is read without a test.
    const std::string name = std::next(file.begin()) == file.end() ? top : top + "/";
    if (folders.empty() || folders.back().first != name) folders.emplace_back(name, 0);
    ++folders.back().second;
  }
  std::string text;
  for (const auto& [name, count] : folders) {
    text += (text.empty() ? "" : ", ") + name;
    if (name.ends_with("/")) text += " (" + files(count) + ")";
  }
  return text;
}

int initDirectory(const std::string& directory, bool overwrite) {
  const auto example = tarvelo::installedExample();
  const auto laidOut = tarvelo::layOutWorkingDirectory(example, directory, overwrite);
  const std::string kept =
      "kept the " + files(laidOut.kept.size()) + " already there (--force overwrites them)";
  // Nothing kept reads as a fresh layout, nothing written as a complete directory, and both
  // together as a repair: with Config.ini written and 5 files kept, the last message names
  // Config.ini and says "kept the 5 files already there".
  if (laidOut.kept.empty()) {
    std::cout << directory << ": a working directory with " << laidOut.written.size()
              << " files from " << example.string() << "\n";
  } else if (laidOut.written.empty()) {
    std::cout << directory << ": nothing was missing from " << example.string() << ": " << kept
              << "\n";
  } else {
    std::cout << directory << ": put back what was missing, from " << example.string() << ": "
              << byFolder(laidOut.written) << "; " << kept << "\n";
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  // Each accepted form returns from inside the try, so whatever falls out of it matched none and
  // ends in the usage error. An exception gives status 1, a wrong command line status 2.
  try {
    if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) {
      std::cout << kSynopsis << kDescription;
      return 0;
    }
    if (arguments.size() == 1 && arguments[0] == "--version") {
      return tarvelo::showVersion("tarvelo-config");
    }
    // Whatever follows --check is taken as the path, even with a leading dash, unlike the bare
    // FILE form below.
    if (!arguments.empty() && arguments[0] == "--check" && arguments.size() <= 2) {
      return checkFile(arguments.size() == 2 ? arguments[1] : "./Config.ini");
    }
    if (arguments.size() == 1 && !arguments[0].starts_with("-")) return showFile(arguments[0]);
    if (arguments.size() >= 2 && arguments.size() <= 3 && arguments[0] == "--init") {
      // With three arguments, a last one other than --force leaves overwrite false, the inner test
      // fails and the usage error follows. "--init --force DIR" ends there too, as --force counts
      // only after the directory.
      const bool overwrite = arguments.size() == 3 && arguments[2] == "--force";
      if (arguments.size() == 2 || overwrite) return initDirectory(arguments[1], overwrite);
    }
  } catch (const std::exception& error) {
    std::cerr << "tarvelo-config: " << error.what() << "\n";
    return 1;
  }
  return tarvelo::usageError("tarvelo-config", usageProblem(arguments), kSynopsis);
}
