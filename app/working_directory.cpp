/*
 * Copies an example working directory into a target file by file, and works out where the
 * installed example lies. The list of files is built and sorted before the first copy. A copy that
 * fails throws, and the files copied before it stay in the target.
 */
#include "app/working_directory.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <system_error>

namespace tarvelo {
namespace {

namespace fs = std::filesystem;

// Left behind by runs of the program and its plug-ins, never part of a fresh directory.
bool leftByARun(const fs::path& name) {
  static constexpr std::array<std::string_view, 5> kNames = {
      "result", "__pycache__", "capturedImg.jpg", "recordVoice.wav", ".gitignore"};
  // Only the last path component is compared, at any depth and in full: "face/result" matches,
  // "face/results" does not.
  return std::find(kNames.begin(), kNames.end(), name.filename().string()) != kNames.end();
}

std::vector<fs::path> filesToCopy(const fs::path& example) {
  std::vector<fs::path> files;
  std::error_code error;
  fs::recursive_directory_iterator walk(example, error);
  if (error) throw WorkingDirectoryError(example.string() + ": " + error.message());
  for (auto entry = fs::begin(walk); entry != fs::end(walk); entry.increment(error)) {
    if (error) throw WorkingDirectoryError(example.string() + ": " + error.message());
    if (leftByARun(entry->path())) {
      // Without this the walk would still enter a skipped folder and list its files.
      entry.disable_recursion_pending();
      continue;
    }
    if (entry->is_regular_file()) files.push_back(fs::relative(entry->path(), example));
  }
  // Directory order is unspecified; sorting gives `written` and `kept` a stable order.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

LaidOut layOutWorkingDirectory(const fs::path& example, const fs::path& target, bool overwrite) {
  if (!fs::is_regular_file(example / "Config.ini"))
    throw WorkingDirectoryError("no example working directory at " + example.string());
  LaidOut laidOut;
  for (const auto& file : filesToCopy(example)) {
    std::error_code error;
    // symlink_status does not follow links, so even a dangling link counts as present and is kept.
    if (!overwrite && fs::exists(fs::symlink_status(target / file, error))) {
      laidOut.kept.push_back(file);
      continue;
    }
    fs::create_directories((target / file).parent_path(), error);
    if (!error) {
      fs::copy_file(example / file, target / file, fs::copy_options::overwrite_existing, error);
    }
    if (error) throw WorkingDirectoryError((target / file).string() + ": " + error.message());
    laidOut.written.push_back(file);
  }
  return laidOut;
}

fs::path installedExample() {
  std::error_code error;
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  if (error) return TARVELO_INSTALLED_EXAMPLE;
  // /usr/bin/tarvelo gives /usr/share/tarvelo/example.
  return program.parent_path().parent_path() / "share" / "tarvelo" / "example";
}

}  // namespace tarvelo
