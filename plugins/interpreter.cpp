#include "plugins/interpreter.h"

#include <pybind11/embed.h>

#include <csignal>
#include <mutex>
#include <stdexcept>
#include <string>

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
  // Clears the configuration in every case.
  pybind11::initialize_interpreter(&config, 0, nullptr, false);
  keepInterruptsOwnHandling();
  // pybind11's bookkeeping is made while this thread still holds the lock.
  pybind11::detail::get_internals();
  PyEval_SaveThread();
}

}  // namespace

void startInterpreter() {
  static std::once_flag started;
  std::call_once(started, initialize);
}

}  // namespace tarvelo::plugins
