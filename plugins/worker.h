#pragma once

// The stop request for a plug-in worker that is still alive once its result has been taken.
// Callers hold the interpreter lock.

#include <pybind11/pybind11.h>

#include "core/console.h"

namespace tarvelo::plugins {

// If worker is a thread that is still alive: prints "\n正确执行后，终止线程！" and raises
// SystemExit in it. It takes effect when the thread next runs Python code; nobody waits for it.
// None does nothing. A worker without is_alive or ident raises Python's AttributeError; an ident
// that is not a Python integer throws std::runtime_error saying so.
void terminateThread(Console& console, pybind11::handle worker);

// Raises exceptionClass asynchronously in the Python thread threadId. Throws std::runtime_error
// "invalid thread id" when no thread has that identifier, and "PyThreadState_SetAsyncExc failed"
// (after undoing the request) when more than one was hit.
void _async_raise(unsigned long threadId, pybind11::handle exceptionClass);

}  // namespace tarvelo::plugins
