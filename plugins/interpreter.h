#pragma once

namespace tarvelo::plugins {

// Starts the one embedded Python interpreter of the process, once; later calls do nothing. The
// runner and the verdict logic start it themselves on first use; the program calls it at start-up
// so that the first recognition run does not pay for it.
//
// The interpreter is Debian's own Python (sys.executable is the system's python3, so the
// standard library and dist-packages, with numpy and cv2, come from the system's prefix), with
// unbuffered standard streams (plug-in prints and the system's lines stay in order on a pipe)
// and without Python's own signal handlers: the program, not the interpreter, owns Ctrl-C.
//
// It is never finalized: finalizing waits for every non-daemon thread a plug-in left running,
// and a plug-in worker that ignores the stop request would then hold the program's exit for
// ever. The process's end takes the interpreter with it (endProgram).
//
// When this returns the calling thread does not hold the interpreter lock; code that runs
// Python takes it for the span of that work, so that lingering plug-in threads run in between.
//
// Throws std::runtime_error, in one line, when the interpreter cannot start (a broken Python
// installation, PYTHONHOME naming the wrong place); what Python prints about it is held back.
void startInterpreter();

// The normal end of the program (the exit command, a plug-in's exit request): what the end of a
// Python program would do for the plug-ins, that is running their exit functions (atexit) and
// writing out the files they left open, but without waiting for their threads and for at most
// timeLimit seconds; then the end of the process with the status. An interrupt during that time
// still ends the process at once.
[[noreturn]] void endProgram(int status, double timeLimit = 3.0);

}  // namespace tarvelo::plugins
