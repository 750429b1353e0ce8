#include "plugins/plugin_check.h"

#include <pybind11/embed.h>

#include <filesystem>

#include "core/config_check.h"
#include "core/watchdog.h"
#include "plugins/entry_module.h"
#include "plugins/interpreter.h"

namespace py = pybind11;

namespace tarvelo::plugins {
namespace {

namespace fs = std::filesystem;

// "TypeName: message", as Python's last traceback line shows an exception.
std::string describe(const py::error_already_set& error) {
  try {
    std::string type = py::str(error.type().attr("__name__"));
    std::string message = py::str(error.value());
    return message.empty() ? type : type + ": " + message;
  } catch (const py::error_already_set&) {
    return "an exception that cannot be described";
  }
}

// Interrupts the plug-in's Python code on this (the calling) thread once the time limit has
// passed, until it is dismissed. Both sides decide under the interpreter lock, so the exception
// can only be raised while the plug-in's code is still running, and none is left pending after.
class PluginWatchdog {
 public:
  explicit PluginWatchdog(double timeLimit)
      : thread_(PyThread_get_thread_ident()), watchdog_(timeLimit, [this] { interrupt(); }) {}
  ~PluginWatchdog() { dismiss(); }
  PluginWatchdog(const PluginWatchdog&) = delete;
  PluginWatchdog& operator=(const PluginWatchdog&) = delete;

  // Called with the interpreter lock held.
  void dismiss() {
    if (dismissedUnderInterpreterLock_) return;
    dismissedUnderInterpreterLock_ = true;
    if (fired_) PyThreadState_SetAsyncExc(thread_, nullptr);  // none may stay pending
    // The watchdog may be waiting for the interpreter lock, which this thread holds.
    py::gil_scoped_release release;
    watchdog_.dismiss();
  }
  bool fired() const { return fired_; }

 private:
  // On the watchdog's thread, once the time is up.
  void interrupt() {
    py::gil_scoped_acquire python;
    if (dismissedUnderInterpreterLock_) return;
    fired_ = true;
    PyThreadState_SetAsyncExc(thread_, PyExc_TimeoutError);
  }

  unsigned long thread_;
  bool dismissedUnderInterpreterLock_ = false;  // read and written under the interpreter lock
  bool fired_ = false;                          // likewise
  Watchdog watchdog_;                           // last: it may call interrupt() once made
};

// check()'s list, sorted into problems and notes.
void takeCheckResult(const py::object& result, PluginFindings& findings) {
  if (!py::isinstance<py::list>(result) && !py::isinstance<py::tuple>(result)) {
    findings.problems.push_back("check() returned " + std::string(py::str(py::repr(result))) +
                                ", not a list of problems");
    return;
  }
  const std::string notePrefix = "note: ";
  for (py::handle item : result) {
    if (!py::isinstance<py::str>(item)) {
      findings.problems.push_back("check() listed " + std::string(py::str(py::repr(item))) +
                                  ", not a text");
      continue;
    }
    std::string text = py::str(item);
    if (text.starts_with(notePrefix))
      findings.notes.push_back(text.substr(notePrefix.size()));
    else
      findings.problems.push_back(std::move(text));
  }
}

// run.py loaded and its check() asked, in the plug-in folder; the caller holds the interpreter
// lock and has made the folder the working directory and put it on the search path.
PluginFindings loadAndCheck(const fs::path& entryFile, double timeLimit) {
  PluginWatchdog watchdog(timeLimit);
  PluginFindings findings;
  std::vector<std::string>& problems = findings.problems;
  bool checking = false;  // past the load, in the plug-in's check()
  try {
    py::object module = py::module_::import("types").attr("ModuleType")("run");
    executeEntryFile(module, entryFile);
    py::object main = py::getattr(module, "main", py::none());
    if (main.is_none() || !PyCallable_Check(main.ptr()))
      problems.push_back("run.py defines no main(), which each run calls");
    py::object check = py::getattr(module, "check", py::none());
    if (!check.is_none()) {
      checking = true;
      if (!PyCallable_Check(check.ptr())) {
        problems.push_back("check in run.py is not a function");
      } else {
        takeCheckResult(check(), findings);
      }
    }
  } catch (py::error_already_set& error) {
    // Once the time is up, whatever the plug-in's code ends with comes of it: a library may turn
    // the interruption into an error of its own (numpy, cut short while it loads, raises
    // "ImportError: numpy.core.multiarray failed to import").
    const bool timedOut = watchdog.fired();
    watchdog.dismiss();
    if (timedOut) {
      findings.cutShort = true;
      char limit[32];
      std::snprintf(limit, sizeof limit, "%g", timeLimit);
      problems.push_back(std::string(checking ? "check() did not finish" : "run.py did not load") +
                         " within " + limit + " s");
    } else {
      const std::string stage = checking ? "check() failed" : "run.py does not load";
      problems.push_back(error.matches(PyExc_SystemExit)
                             ? stage + ": it asks the program to exit (" + describe(error) + ")"
                             : stage + ": " + describe(error));
    }
    return findings;
  }
  watchdog.dismiss();
  return findings;
}

}  // namespace

PluginFindings checkPlugin(const std::string& folder, double timeLimit) {
  PluginFindings findings;
  findings.problems = pluginFolderProblems(folder);
  const fs::path directory = fs::absolute(folder);
  if (!fs::is_regular_file(directory / "run.py")) return findings;

  startInterpreter();
  py::gil_scoped_acquire lock;
  py::module_ sys = py::module_::import("sys");
  const py::object writesBytecode = sys.attr("dont_write_bytecode");
  sys.attr("dont_write_bytecode") = true;
  const fs::path startDirectory = fs::current_path();
  const py::str searchEntry = pythonPath(directory);
  struct Restore {
    py::module_& sys;
    const py::object& writesBytecode;
    const fs::path& startDirectory;
    const py::str& searchEntry;
    ~Restore() {
      py::list path = sys.attr("path");
      if (path.contains(searchEntry)) path.attr("remove")(searchEntry);
      sys.attr("dont_write_bytecode") = writesBytecode;
      std::error_code ignored;
      fs::current_path(startDirectory, ignored);
    }
  } restore{sys, writesBytecode, startDirectory, searchEntry};
  fs::current_path(directory);
  sys.attr("path").attr("append")(searchEntry);
  PluginFindings loaded = loadAndCheck(directory / "run.py", timeLimit);
  for (auto& problem : loaded.problems) findings.problems.push_back(std::move(problem));
  findings.notes = std::move(loaded.notes);
  findings.cutShort = loaded.cutShort;
  return findings;
}

}  // namespace tarvelo::plugins
