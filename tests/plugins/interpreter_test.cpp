// How the embedded interpreter is started. A binary of its own, so that the interpreter starts
// here and nowhere earlier in the process.
#include "plugins/interpreter.h"

#include <csignal>

#include <gtest/gtest.h>

#include "plugin_support.h"

namespace tarvelo {
namespace {

TEST(Interpreter, IsTheSystemPythonUnbufferedAndLeavesCtrlCToTheProgram) {
  // A process started in the background inherits SIGINT ignored; start from the default.
  std::signal(SIGINT, SIG_DFL);
  plugins::startInterpreter();

  EXPECT_EQ(testing::pythonEval("import sys", "sys.executable"), TARVELO_SYSTEM_PYTHON);
  EXPECT_EQ(testing::pythonEval("import sys", "'/usr/lib/python3/dist-packages' in sys.path"),
            "True");
  // What plug-ins import from Debian's packages.
  EXPECT_EQ(testing::pythonEval("import numpy, cv2", "numpy.__file__.startswith('/usr/lib/')"),
            "True");
  EXPECT_EQ(
      testing::pythonEval("import signal", "signal.getsignal(signal.SIGINT) is signal.SIG_DFL"),
      "True");
  // A plug-in's import of a module that imports signal does not take SIGINT over either.
  EXPECT_EQ(testing::pythonEval("import asyncio, signal",
                                "signal.getsignal(signal.SIGINT) is signal.SIG_DFL"),
            "True");
  struct sigaction current {};
  ASSERT_EQ(sigaction(SIGINT, nullptr, &current), 0);
  EXPECT_EQ(current.sa_handler, SIG_DFL);
  EXPECT_EQ(testing::pythonEval("import sys", "sys.stdout.write_through"), "True");

  // Started once: a second start changes nothing.
  plugins::startInterpreter();
  EXPECT_EQ(testing::pythonEval("import sys", "sys.executable"), TARVELO_SYSTEM_PYTHON);
}

}  // namespace
}  // namespace tarvelo
