#include "plugins/runner.h"

#include <dirent.h>
#include <sys/stat.h>

#include <pybind11/embed.h>

#include <algorithm>
#include <cerrno>
#include <ios>
#include <memory>
#include <string>
#include <system_error>

#include "core/settings.h"
#include "core/task_loop.h"
#include "plugins/entry_module.h"
#include "plugins/interpreter.h"
#include "plugins/worker.h"

namespace py = pybind11;

namespace tarvelo::plugins {

namespace {

std::string utf8(py::handle text) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
  if (!data) throw py::error_already_set();
  return std::string(data, static_cast<std::size_t>(size));
}

// str(object), as Python shows an object it prints.
std::string describe(py::handle object) {
  try {
    return utf8(py::str(object));
  } catch (const py::error_already_set&) {
    return "<exception str() failed>";
  }
}

// What the run remembers for its clean-up on every way out, and for its failure lines.
struct RunState {
  std::optional<std::filesystem::path> startDirectory;
  std::optional<std::filesystem::path> pluginDirectory;
  py::object worker = py::none();
  bool stopRequested = false;  // terminateThread has been called on the worker
  // What the step under way is about, relative to the working directory: the plug-in's folder
  // ("gesture/") or a file of it ("gesture/runConfig.ini").
  std::string place;
  PluginFailures* failures = nullptr;
  std::vector<std::string> failuresSaid;  // this run's
};

// A failure line of the run, unless the caller's last run said it too.
void sayFailure(Console& console, RunState& state, const std::string& line) {
  state.failuresSaid.push_back(line);
  const std::vector<std::string>* last = state.failures ? &state.failures->lastSaid : nullptr;
  if (last && std::find(last->begin(), last->end(), line) != last->end()) return;
  console.say(line);
}

// A plug-in's settings file, a parse failure worded without its full path: the failure's place
// names the file.
Settings readPluginSettings(const std::filesystem::path& file) {
  try {
    return readSettings(file);
  } catch (const SettingsError& error) {
    const std::string prefix = file.string() + ": ";
    std::string description = error.what();
    if (description.starts_with(prefix)) description.erase(0, prefix.size());
    throw SettingsError(description);
  }
}

void removeFromSearchPath(const std::filesystem::path& directory) {
  py::list path = py::module_::import("sys").attr("path");
  path.attr("remove")(pythonPath(directory));
}

bool onSearchPath(const std::filesystem::path& directory) {
  py::list path = py::module_::import("sys").attr("path");
  return path.contains(pythonPath(directory));
}

// A fresh module object for every run, never registered in sys.modules, so that the next run
// executes run.py again. Operating-system errors while reading or executing it are reported and
// absorbed: the module keeps whatever its top level defined before the error.
py::object loadEntryModule(Console& console, RunState& state, std::string_view name,
                           const std::filesystem::path& entryFile) {
  py::object module = py::module_::import("types").attr("ModuleType")(py::str(std::string(name)));
  try {
    executeEntryFile(module, entryFile);
  } catch (const py::error_already_set& error) {
    if (!error.matches(PyExc_OSError)) throw;
    sayFailure(console, state, "Error loading module: " + describe(error.value()));
  }
  return module;
}

std::vector<std::string> readResultLines(const std::filesystem::path& file) {
  // Python reads it, in the locale's encoding with universal newlines, as plug-ins write it.
  py::object lines =
      readAndClose(py::module_::import("builtins").attr("open")(pythonPath(file)), "readlines");
  std::vector<std::string> result;
  for (py::handle line : lines) result.push_back(utf8(line));
  return result;
}

Result runSteps(Console& console, RunState& state, std::string_view cmd,
                const std::string& file_name, std::string_view pyPath) {
  const std::string folder(pyPath);
  state.place = folder + "/";
  std::filesystem::path workingDirectory = std::filesystem::current_path();
  std::filesystem::path pluginDirectory = workingDirectory / pyPath;
  std::filesystem::path entryFile = workingDirectory / pyPath / (std::string(cmd) + ".py");
  state.pluginDirectory = pluginDirectory;
  state.startDirectory = workingDirectory;

  std::filesystem::current_path(pluginDirectory);
  py::module_::import("sys").attr("path").attr("append")(pythonPath(pluginDirectory));

  const std::string settingsName = std::string(cmd) + "Config.ini";
  std::filesystem::path settingsFile = pluginDirectory / settingsName;
  state.place = folder + "/" + settingsName;
  Settings settings = readPluginSettings(settingsFile);
  settings.set("config", "data_path", literalSettingValue(file_name));
  writeSettings(settings, settingsFile);

  state.place = folder + "/" + std::string(cmd) + ".py";
  py::object module = loadEntryModule(console, state, cmd, entryFile);

  state.worker = module.attr("main")();
  state.worker.attr("join")();

  removeFromSearchPath(pluginDirectory);
  console.say("removed sys.path:");
  std::filesystem::current_path(workingDirectory);

  py::object message = state.worker.attr("msg");
  int differs = PyObject_RichCompareBool(message.ptr(), py::str("success").ptr(), Py_NE);
  if (differs < 0) throw py::error_already_set();
  state.stopRequested = true;
  if (differs) {
    sayFailure(console, state,
               "返回程序执行错误消息，该消息是：" + folder + "/: " + describe(message));
    terminateThread(console, state.worker);
    return Result::errorResult();
  }
  terminateThread(console, state.worker);

  console.say(settingsFile.string());
  state.place = folder + "/" + settingsName;
  std::string resultPath = readPluginSettings(settingsFile).get("config", "result_path");
  state.place = resultPath;
  std::optional<std::filesystem::path> resultFile = newestResultFile(resultPath);
  if (!resultFile) {
    sayFailure(console, state,
               "结果文件丢失,请在结果文件夹中确定是否有result.txt且为最新文件:" + resultPath);
    return Result::errorResult();
  }
  state.place = (std::filesystem::path(resultPath) / resultFile->filename()).string();
  return Result{readResultLines(*resultFile), false};
}

// Python's own reading of an exit request: no code is 0, an integer is the status, anything
// else is printed on the error stream and gives 1.
int exitStatus(Console& console, const py::error_already_set& request) {
  py::object code = py::none();
  if (py::hasattr(request.value(), "code")) code = request.value().attr("code");
  if (code.is_none()) return 0;
  if (PyLong_Check(code.ptr())) {
    long status = PyLong_AsLong(code.ptr());
    if (status == -1 && PyErr_Occurred()) PyErr_Clear();
    return static_cast<int>(status);
  }
  console.err(describe(code) + "\n");
  return 1;
}

// The plug-in directory leaves the search path and the working directory goes back, on every
// way out. A failure here is not a failed run but a broken system: it ends the calling task.
void restore(const RunState& state) {
  if (state.pluginDirectory && onSearchPath(*state.pluginDirectory))
    removeFromSearchPath(*state.pluginDirectory);
  if (state.startDirectory) std::filesystem::current_path(*state.startDirectory);
}

// Plug-in code on this thread that asks the program to exit ends it, after the restore.
void rethrowExitRequest(Console& console, const RunState& state,
                        const py::error_already_set& error) {
  if (!error.matches(PyExc_SystemExit)) return;
  int status = exitStatus(console, error);
  restore(state);
  throw ProgramExit{status};
}

enum class FailureKind { FileNotFound, PermissionDenied, OtherOperatingSystem, Other };

// errno as Python's OSError turns it into its subclasses (only the ones the table names).
FailureKind kindOfErrno(int error) {
  if (error == ENOENT) return FailureKind::FileNotFound;
  if (error == EACCES || error == EPERM) return FailureKind::PermissionDenied;
  return FailureKind::OtherOperatingSystem;
}

}  // namespace

std::string literalSettingValue(std::string_view text) {
  std::string value;
  for (char c : text) {
    value += c;
    if (c == '%') value += '%';
  }
  return value;
}

std::optional<std::filesystem::path> newestResultFile(const std::filesystem::path& directory) {
  // readdir's order is the order Python's os.listdir gives, which breaks ties.
  std::unique_ptr<DIR, int (*)(DIR*)> listing(opendir(directory.c_str()), closedir);
  if (!listing)
    throw std::filesystem::filesystem_error("cannot list the result directory", directory,
                                            std::error_code(errno, std::generic_category()));
  std::optional<std::filesystem::path> newest;
  double newestTime = 0;
  while (dirent* entry = readdir(listing.get())) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) continue;
    if (name.find_first_not_of('.') >= dot) continue;  // only dots before it: no extension
    if (name.substr(dot) != ".txt") continue;
    std::filesystem::path file = directory / name;
    struct stat status {};
    if (stat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
    // The same double Python's os.path.getmtime gives, so equal times compare equal here too.
    double time = static_cast<double>(status.st_mtim.tv_sec) +
                  static_cast<double>(status.st_mtim.tv_nsec) * 1e-9;
    if (time > newestTime) {
      newestTime = time;
      newest = file;
    }
  }
  return newest;
}

std::string failureMessage(std::exception_ptr error, std::string_view place) {
  FailureKind kind = FailureKind::Other;
  std::string description;
  try {
    std::rethrow_exception(error);
  } catch (const py::error_already_set& python) {
    if (python.matches(PyExc_FileNotFoundError))
      kind = FailureKind::FileNotFound;
    else if (python.matches(PyExc_PermissionError))
      kind = FailureKind::PermissionDenied;
    else if (python.matches(PyExc_OSError))
      kind = FailureKind::OtherOperatingSystem;
    else
      description = describe(python.value());
  } catch (const std::system_error& system) {
    const std::error_category& category = system.code().category();
    if (category == std::system_category() || category == std::generic_category())
      kind = kindOfErrno(system.code().value());
    else if (category == std::iostream_category())
      kind = FailureKind::OtherOperatingSystem;
    else
      description = system.what();
  } catch (const std::exception& other) {
    description = other.what();
  } catch (...) {
    description = "unknown error";
  }
  const std::string where = place.empty() ? "" : ": " + std::string(place);
  switch (kind) {
    case FailureKind::FileNotFound:
      return "运行出错啦：FileNotFoundError" + where;
    case FailureKind::PermissionDenied:
      return "运行出错啦:PermissionError" + where;
    case FailureKind::OtherOperatingSystem:
      return "运行出错啦:OSError" + where;
    case FailureKind::Other:
      break;
  }
  return "运行出错啦: " + (place.empty() ? "" : std::string(place) + ": ") + description;
}

void _async_raise(unsigned long threadId, py::handle exceptionClass) {
  int hit = PyThreadState_SetAsyncExc(threadId, exceptionClass.ptr());
  if (hit == 0) throw std::runtime_error("invalid thread id");
  if (hit > 1) {
    PyThreadState_SetAsyncExc(threadId, nullptr);
    throw std::runtime_error("PyThreadState_SetAsyncExc failed");
  }
}

void terminateThread(Console& console, py::handle worker) {
  if (worker.is_none()) return;
  if (!py::bool_(worker.attr("is_alive")())) return;
  console.say("\n正确执行后，终止线程！");
  py::object ident = worker.attr("ident");
  if (!PyLong_Check(ident.ptr()))
    throw std::runtime_error("the worker's ident " + utf8(py::repr(ident)) +
                             " is not a thread identifier");
  unsigned long threadId = PyLong_AsUnsignedLong(ident.ptr());
  if (threadId == static_cast<unsigned long>(-1) && PyErr_Occurred()) throw py::error_already_set();
  _async_raise(threadId, PyExc_SystemExit);
}

Result performOperator(Console& console, std::string_view cmd, std::string_view cmdStr,
                       std::string_view pyPath, const std::string& file_name,
                       PluginFailures* failures) {
  startInterpreter();
  // Held for the run; the worker's join gives it up while it waits, so plug-in threads run.
  py::gil_scoped_acquire lock;
  console.say("开始执行：" + std::string(cmdStr));
  RunState state;
  state.failures = failures;
  // The run's failure lines become the ones the next run compares with, however it ends.
  struct Remember {
    RunState& state;
    ~Remember() {
      if (state.failures) state.failures->lastSaid = std::move(state.failuresSaid);
    }
  } remember{state};
  try {
    return runSteps(console, state, cmd, file_name, pyPath);
  } catch (const py::error_already_set& error) {
    rethrowExitRequest(console, state, error);
    sayFailure(console, state, failureMessage(std::current_exception(), state.place));
  } catch (const std::exception&) {
    sayFailure(console, state, failureMessage(std::current_exception(), state.place));
  }
  if (state.pluginDirectory && onSearchPath(*state.pluginDirectory))
    removeFromSearchPath(*state.pluginDirectory);
  // A worker that the run has not yet asked to stop is asked now, before the directory goes
  // back. When that fails too (main returned something that is not a thread), the failure is
  // the plug-in's: it is reported like the first, and the run still gives the error result.
  if (!state.stopRequested) {
    try {
      terminateThread(console, state.worker);
    } catch (const py::error_already_set& error) {
      rethrowExitRequest(console, state, error);
      sayFailure(console, state, failureMessage(std::current_exception(), state.place));
    } catch (const std::exception&) {
      sayFailure(console, state, failureMessage(std::current_exception(), state.place));
    }
  }
  if (state.startDirectory) std::filesystem::current_path(*state.startDirectory);
  return Result::errorResult();
}

}  // namespace tarvelo::plugins
