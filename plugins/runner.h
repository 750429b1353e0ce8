#pragma once

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/console.h"

namespace tarvelo::plugins {

// What one recognition run gives back: the result file's lines (each ending in "\n" but a last
// line without a line break), or the error result.
struct Result {
  std::vector<std::string> lines;
  bool error = false;

  bool isError() const { return error; }
  static Result errorResult() { return Result{{}, true}; }
};

// The failure lines of a task's last run of a plug-in, kept by the task from run to run: a
// failure that repeats run after run (on every frame of a camera) is said once while it lasts.
struct PluginFailures {
  std::vector<std::string> lastSaid;  // none after a good run
};

// Runs one recognition plug-in on one input file in the embedded interpreter: cmd is the entry
// name ("run"), cmdStr the display name, pyPath the plug-in directory under the working
// directory, file_name the full path of the input. Blocks until the plug-in's worker is done.
// Throws tarvelo::ProgramExit when plug-in code on this thread asks the program to exit (SystemExit
// at load time or in main; its code read as Python reads it), after restoring the working
// directory and the module search path. The interpreter lock is held for the run and given up by
// the worker's join while it waits. What main returns is the plug-in's business: when it is not
// a thread (no join, is_alive or ident, or an ident that is not an integer), the run fails with
// the message for that error, also when the failed run's request to stop it fails in its turn,
// and the calling task goes on.
//
// A failure names the plug-in's folder and, where it is one, the file it is about, after the
// message's own words ("运行出错啦: gesture/runConfig.ini: No section: 'config'",
// "返回程序执行错误消息，该消息是：gesture/: ..."). With `failures`, a failure line that the
// caller's last run said too is not said again.
Result performOperator(Console& console, std::string_view cmd, std::string_view cmdStr,
                       std::string_view pyPath, const std::string& file_name,
                       PluginFailures* failures = nullptr);

// The message a failed run prints for what it caught, by kind, first match:
//   FileNotFoundError, or an operating-system error with ENOENT  -> "运行出错啦：FileNotFoundError"
//   PermissionError, or EACCES / EPERM                            -> "运行出错啦:PermissionError"
//   any other OSError, or any other operating-system error        -> "运行出错啦:OSError"
//   anything else                          -> "运行出错啦: " followed by its description
// Python errors are told apart the way `except` would (subclasses included), operating-system
// errors from this side (std::system_error and std::filesystem::filesystem_error) by their errno,
// mapped as Python's OSError maps errno to its subclasses. A Python error needs the interpreter
// lock held.
//
// With `place` (a folder or file of the plug-in, relative to the working directory), the message
// names it: after the first three messages as ": " and the place, in the last one between the
// message's words and the description ("运行出错啦: gesture/run.py: invalid syntax ...").
std::string failureMessage(std::exception_ptr error, std::string_view place = {});

// The result file of a run: among the entries of directory, in the order the operating system
// lists them, the regular files (symbolic links followed) whose extension is exactly ".txt", the
// one with the greatest modification time, the first listed among equal times, none at or before
// time 0. A name whose characters before its last dot are all dots has no extension. A directory
// that cannot be listed throws std::filesystem::filesystem_error.
std::optional<std::filesystem::path> newestResultFile(const std::filesystem::path& directory);

// The text stored as a settings value so that reading it back, by this system or by Python's
// configparser, gives text unchanged: every "%" doubled.
std::string literalSettingValue(std::string_view text);

}  // namespace tarvelo::plugins
