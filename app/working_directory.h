#pragma once

#include <filesystem>
#include <stdexcept>
#include <vector>

namespace tarvelo {

struct WorkingDirectoryError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// What laying out a working directory did: the files written and the files already there, kept,
// each relative to the target.
struct LaidOut {
  std::vector<std::filesystem::path> written;
  std::vector<std::filesystem::path> kept;
};

// Lays out a working directory (Config.ini and the plug-in folders) in `target` from the example
// working directory `example`, creating `target` if needed. What runs leave behind in the
// example (snapshots, recordings, result folders, Python's caches) is not copied. Without
// `overwrite` only what is missing is copied and every file already there is kept, so an edited
// Config.ini or an enrolled face is never lost, and a deleted plug-in folder is put back alone;
// with it every file of the example is copied over what is there.
LaidOut layOutWorkingDirectory(const std::filesystem::path& example,
                               const std::filesystem::path& target, bool overwrite);

// The installed example working directory: share/tarvelo/example beside the program's bin
// folder, so an installed package finds its own wherever its prefix is.
std::filesystem::path installedExample();

}  // namespace tarvelo
