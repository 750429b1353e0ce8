#include "plugins/interpreter.h"

#include <pybind11/embed.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "core/interrupt.h"
#include "plugins/entry_module.h"

#ifndef TARVELO_SYSTEM_PYTHON
#error "TARVELO_SYSTEM_PYTHON names the system's python3"
#endif

namespace tarvelo::plugins {

namespace {

// Python 3.11 takes SIGINT over when its signal module is first imported, whatever the start-up
// configuration said, as long as SIGINT is at its default then (python/cpython#111400). The
// module is imported here, once, and SIGINT put back as it was, so that no plug-in import
// (asyncio, for one, imports signal) can take it later.
void keepInterruptsOwnHandling() {
  struct sigaction before {};
  sigaction(SIGINT, nullptr, &before);
  pybind11::module_ signal = pybind11::module_::import("signal");
  if (before.sa_handler == SIG_DFL && !(before.sa_flags & SA_SIGINFO))
    signal.attr("signal")(signal.attr("SIGINT"), signal.attr("SIG_DFL"));
  else
    sigaction(SIGINT, &before, nullptr);
}

// Python prints its whole path configuration on standard error when it cannot start; the
// program says what went wrong in one line instead. What Python prints while it starts is held
// in a temporary file and passed on once it has started.
class HeldStandardError {
 public:
  HeldStandardError() {
    std::fflush(stderr);
    held_ = std::tmpfile();
    saved_ = dup(STDERR_FILENO);
    if (held_ == nullptr || saved_ < 0 || dup2(fileno(held_), STDERR_FILENO) < 0) passOn();
  }
  ~HeldStandardError() { passOn(); }
  HeldStandardError(const HeldStandardError&) = delete;
  HeldStandardError& operator=(const HeldStandardError&) = delete;

  void passOn() { release(true); }
  void drop() { release(false); }

 private:
  void release(bool passOn) {
    if (saved_ >= 0) {
      std::fflush(stderr);
      dup2(saved_, STDERR_FILENO);
      close(saved_);
      saved_ = -1;
    }
    if (held_ == nullptr) return;
    if (passOn) {
      std::rewind(held_);
      char buffer[4096];
      for (std::size_t count; (count = std::fread(buffer, 1, sizeof buffer, held_)) > 0;)
        std::fwrite(buffer, 1, count, stderr);
      std::fflush(stderr);
    }
    std::fclose(held_);
    held_ = nullptr;
  }

  std::FILE* held_ = nullptr;
  int saved_ = -1;
};

std::string cannotStart(std::string_view reason) {
  std::string line = "the embedded Python cannot start";
  // The usual cause, and the one thing the user can change.
  if (const char* home = std::getenv("PYTHONHOME"))
    line += std::string(" (PYTHONHOME=") + home + ")";
  line += ": ";
  line += reason.substr(0, reason.find('\n'));
  return line;
}

// The program's own Python modules (the speech plug-in's PocketSphinx binding) lie in
// lib/tarvelo/python beside the program's folder: /usr/bin/../lib/tarvelo/python installed,
// build/app/../lib/tarvelo/python in the build tree. After Debian's folders on the search path.
void addOwnModules() {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  if (error) return;
  const fs::path folder = (program.parent_path() / "../lib/tarvelo/python").lexically_normal();
  if (!fs::is_directory(folder, error)) return;
  pybind11::module_::import("sys").attr("path").attr("append")(pythonPath(folder));
}

std::atomic<bool> started = false;

void initialize() {
  PyConfig config;
  PyConfig_InitPythonConfig(&config);
  // Ctrl-C belongs to the program: with Python's SIGINT handler installed, an interrupt while
  // the runner waits in join would only set a flag that nobody looks at.
  config.install_signal_handlers = 0;
  config.buffered_stdio = 0;
  config.parse_argv = 0;
  // The path calculation starts from the executable: naming the system's python3 puts the
  // system's prefix, and with it Debian's dist-packages, on sys.path, whatever python3 comes
  // first on PATH.
  PyStatus status = PyConfig_SetBytesString(&config, &config.executable, TARVELO_SYSTEM_PYTHON);
  if (PyStatus_Exception(status)) {
    PyConfig_Clear(&config);
    throw std::runtime_error(std::string("cannot configure the Python interpreter: ") +
                             (status.err_msg ? status.err_msg : "unknown error"));
  }
  HeldStandardError held;
  try {
    // Clears the configuration in every case.
    pybind11::initialize_interpreter(&config, 0, nullptr, false);
  } catch (const std::exception& error) {
    held.drop();
    throw std::runtime_error(cannotStart(error.what()));
  }
  held.passOn();
  keepInterruptsOwnHandling();
  addOwnModules();
  // pybind11's bookkeeping is made while this thread still holds the lock.
  pybind11::detail::get_internals();
  PyEval_SaveThread();
  started = true;
}

// What the end of a Python program does for the files and exit functions plug-ins left: files
// are written out before the exit functions too, in case one of those never returns.
constexpr const char* kEndOfProgram = R"(
import _io, atexit, gc

def _write_out_open_files():
    for candidate in gc.get_objects():
        if isinstance(candidate, _io._IOBase):
            try:
                if not candidate.closed:
                    candidate.flush()
            except BaseException:
                pass

_write_out_open_files()
atexit._run_exitfuncs()
_write_out_open_files()
)";

}  // namespace

void startInterpreter() {
  static std::once_flag once;
  std::call_once(once, initialize);
}

void endProgram(int status, double timeLimit) {
  if (started) {
    std::thread([status, timeLimit] {
      std::this_thread::sleep_for(std::chrono::duration<double>(timeLimit));
      std::fprintf(stderr,
                   "The plug-ins' exit functions did not finish within %g s; the program ends "
                   "without them.\n",
                   timeLimit);
      endProcess(status);
    }).detach();
    pybind11::gil_scoped_acquire lock;
    try {
      // Not PyRun_SimpleString: an exit request escaping it would finalize the interpreter.
      pybind11::exec(kEndOfProgram, pybind11::dict());
    } catch (const pybind11::error_already_set&) {
      // An exit function's own failure is already on standard error; the end goes on.
    }
  }
  endProcess(status);
}

}  // namespace tarvelo::plugins
