#include "plugins/interpreter.h"

#include <pybind11/embed.h>

#include <mutex>
#include <stdexcept>
#include <string>

#ifndef TARVELO_SYSTEM_PYTHON
#error "TARVELO_SYSTEM_PYTHON names the system's python3"
#endif

namespace tarvelo::plugins {

namespace {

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
