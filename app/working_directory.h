#pragma once

#include <filesystem>
#include <stdexcept>
#include <vector>

namespace tarvelo {

struct WorkingDirectoryError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Lays out a working directory (Config.ini and the plug-in folders) in `target` from the example
// working directory `example`, creating `target` if needed. What runs leave behind in the
// example (snapshots, recordings, result folders, Python's caches) is not copied. Without
// `overwrite` nothing is written when any file to be copied is already there, so an edited
// Config.ini or an enrolled face is never lost by accident. Returns the files written, relative
// to `target`.
std::vector<std::filesystem::path> layOutWorkingDirectory(const std::filesystem::path& example,
                                                          const std::filesystem::path& target,
                                                          bool overwrite);

// The installed example working directory: share/tarvelo/example beside the program's bin
// folder, so an installed package finds its own wherever its prefix is.
std::filesystem::path installedExample();

}  // namespace tarvelo
