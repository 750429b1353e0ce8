// The program as a user starts it from a shell: tarvelo-sim (and tarvelo) run as the foreground
// process of a terminal of their own (a pseudo-terminal), with real Ctrl-C and end-of-input
// keys, and small plug-ins that start children, register exit functions or leave files open.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/working_directory.h"

extern char** environ;

namespace tarvelo {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using Seconds = std::chrono::duration<double>;

const std::string kCar = "TarveloCar";
const std::string kNetworkCamera = "http://192.168.4.1:81/stream";

std::string readText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// A program on a pseudo-terminal of its own, as a shell starts a foreground job: the terminal
// is its controlling terminal, standard input and output; standard error is a pipe, so that the
// two can be told apart. Keys typed on the terminal reach it through the terminal's line
// discipline, so Ctrl-C signals its whole process group. Its terminal stays open here after it
// ends, so that the settings it left on it can be read.
class TerminalProgram {
 public:
  TerminalProgram(std::vector<std::string> arguments, const fs::path& directory,
                  std::vector<std::string> extraEnvironment = {}) {
    if (::openpty(&terminal_, &program_, nullptr, nullptr, nullptr) != 0)
      throw std::runtime_error("openpty failed");
    int error[2];
    if (::pipe2(error, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      std::string variable = *entry;
      // No window: the display is not what these tests look at.
      if (variable.starts_with("DISPLAY=") || variable.starts_with("WAYLAND_DISPLAY=")) continue;
      environment.push_back(variable);
    }
    for (auto& variable : extraEnvironment) environment.push_back(variable);
    std::vector<char*> envp;
    for (auto& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);
    started_ = std::chrono::steady_clock::now();
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      // Only async-signal-safe calls from here to exec.
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      signal(SIGINT, SIG_DFL);
      if (::setsid() < 0 || ::ioctl(program_, TIOCSCTTY, 0) != 0 || ::dup2(program_, 0) < 0 ||
          ::dup2(program_, 1) < 0 || ::dup2(error[1], 2) < 0 || ::chdir(directory.c_str()) != 0)
        ::_exit(127);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(error[1]);
    error_ = error[0];
    ::fcntl(terminal_, F_SETFL, O_NONBLOCK);
    ::fcntl(error_, F_SETFL, O_NONBLOCK);
  }

  ~TerminalProgram() {
    // The whole session, whatever it left behind.
    if (pid_ > 0) ::kill(-pid_, SIGKILL);
    if (!status_ && pid_ > 0) ::waitpid(pid_, nullptr, 0);
    ::close(terminal_);
    ::close(program_);
    ::close(error_);
  }

  pid_t pid() const { return pid_; }
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

  void type(std::string_view keys) {
    if (::write(terminal_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
      throw std::runtime_error("cannot type on the terminal");
  }

  // Reads the program's output until the condition holds, the program ends or the time is up.
  bool waitFor(const std::function<bool()>& condition, double seconds = 20) {
    auto deadline = std::chrono::steady_clock::now() + Seconds(seconds);
    for (;;) {
      collect();
      if (condition()) return true;
      if (status_ || std::chrono::steady_clock::now() >= deadline) return false;
      pollfd watched[] = {{terminal_, POLLIN, 0}, {error_, POLLIN, 0}};
      ::poll(watched, 2, 20);
      reap();
    }
  }
  bool waitForOutput(const std::string& text, double seconds = 20) {
    return waitFor([&] { return out_.find(text) != std::string::npos; }, seconds);
  }
  bool waitForError(const std::string& text, double seconds = 20) {
    return waitFor([&] { return err_.find(text) != std::string::npos; }, seconds);
  }

  // The exit status, or -signal when a signal ended it; nothing if it still runs at the limit.
  std::optional<int> waitForEnd(double seconds = 20) {
    waitFor([&] { return status_.has_value(); }, seconds);
    collect();
    return status_;
  }
  // Seconds from the start to the end.
  double ended() const { return Seconds(endedAt_ - started_).count(); }

  // Whether the terminal echoes what is typed, as the program left it.
  bool echoes() const {
    termios settings{};
    if (::tcgetattr(program_, &settings) != 0) throw std::runtime_error("tcgetattr failed");
    return (settings.c_lflag & ECHO) != 0;
  }

 private:
  void collect() {
    char buffer[4096];
    for (auto [descriptor, text] : {std::pair{terminal_, &out_}, std::pair{error_, &err_}}) {
      for (ssize_t count; (count = ::read(descriptor, buffer, sizeof buffer)) > 0;)
        text->append(buffer, static_cast<std::size_t>(count));
    }
  }
  void reap() {
    int status = 0;
    if (status_ || ::waitpid(pid_, &status, WNOHANG) != pid_) return;
    endedAt_ = std::chrono::steady_clock::now();
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }

  int terminal_ = -1;  // the side the person types on
  int program_ = -1;   // the program's side
  int error_ = -1;
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string out_, err_;
  std::chrono::steady_clock::time_point started_, endedAt_;
};

constexpr std::string_view kConfig = R"([controlMode]
mode = gesture
[camera]
visit_mode = 0
[faceClassName]
master = owner
confidence = 0.6
[gestureClassName]
forward = forward
backward = backward
left = left
right = right
stop = stop
exit = exit
confidence = 0.6
)";

// A working directory with Config.ini, a camera of one picture and the face plug-in given (its
// main and what it imports); the gesture and speech folders stay empty.
class Program : public ::testing::Test {
 protected:
  Program() {
    directory.write("Config.ini", kConfig);
    // 2x2 pictures, one for the camera probe and some to watch: what the face plug-in makes of
    // them is up to the plug-in.
    for (std::string name : {"001", "002", "003", "004"})
      directory.write("camera/" + name + ".ppm",
                      "P3\n2 2\n255\n0 0 0 255 255 255 0 0 0 255 255 255\n");
    fs::create_directories(directory.path() / "gesture");
    fs::create_directories(directory.path() / "speech");
  }

  void facePlugin(const std::string& source) {
    directory.write("face/run.py", source);
    directory.write("face/runConfig.ini", "[config]\nresult_path = face/results\n");
  }

  void setting(const std::string& key, const std::string& value) {
    std::string text = readText(directory.path() / "Config.ini");
    std::string entry = key + " = ";
    auto at = text.find(entry);
    text.replace(at, text.find('\n', at) - at, entry + value);
    directory.write("Config.ini", text);
  }

  // tarvelo-sim in virtual time with one car and the camera.
  std::unique_ptr<TerminalProgram> simulation(std::vector<std::string> options = {}) {
    std::vector<std::string> arguments{TARVELO_SIM_PROGRAM,
                                       "--fast",
                                       "--car",
                                       kCar,
                                       "--camera",
                                       "0=" + (directory.path() / "camera").string()};
    arguments.insert(arguments.end(), options.begin(), options.end());
    return std::make_unique<TerminalProgram>(arguments, directory.path());
  }

  // Starts tarvelo-sim and types the car's name at its prompt.
  std::unique_ptr<TerminalProgram> startWithCar(std::vector<std::string> options = {}) {
    auto program = simulation(std::move(options));
    EXPECT_TRUE(program->waitForOutput("智能小车蓝牙编号：")) << program->out() << program->err();
    program->type(kCar + "\n");
    return program;
  }

  testing::TemporaryWorkingDirectory directory{"tarvelo-program"};
};

// The state of a process as /proc shows it: nothing once it is gone.
std::optional<char> processState(pid_t pid) {
  std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return std::nullopt;
  return stat[close + 2];
}

// Ctrl-C at the terminal reaches the whole foreground process group: a process a plug-in started
// ends with it, as the children of any program do. (tarvelo-sim leads the terminal's session
// here, so its end hangs the terminal up: a child that outlived the Ctrl-C ends by SIGHUP then,
// where from a shell it would stay behind.)
struct ChildCase {
  std::string name;
  std::string start;  // Python statements that start the child and set child_pid

  friend void PrintTo(const ChildCase& child, std::ostream* out) { *out << child.name; }
};

class PluginChild : public Program, public ::testing::WithParamInterface<ChildCase> {};

TEST_P(PluginChild, EndsWithCtrlC) {
  // This test process adopts what tarvelo-sim leaves behind, so it can see how the child ended.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  facePlugin(R"(import os
import subprocess
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))


def main():
)" + GetParam().start +
             R"(
    with open(os.path.join(here, "child.pid"), "w") as note:
        note.write(str(child_pid))
    worker = threading.Thread(target=time.sleep, args=(300,))
    worker.start()
    return worker
)");
  auto program = startWithCar();
  fs::path note = directory.path() / "face/child.pid";
  ASSERT_TRUE(program->waitFor([&] { return !readText(note).empty(); }))
      << program->out() << program->err();
  pid_t child = std::stoi(readText(note));
  ASSERT_NE(processState(child).value_or('Z'), 'Z');

  program->type("\x03");
  EXPECT_EQ(program->waitForEnd(5), 130) << program->out() << program->err();
  int status = 0;
  pid_t ended = 0;
  for (int tries = 0; tries < 200 && ended == 0; ++tries) {
    ended = ::waitpid(child, &status, WNOHANG);
    if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(ended, child) << "the plug-in's child is still there, state "
                          << processState(child).value_or('-');
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGINT);
}

INSTANTIATE_TEST_SUITE_P(
    Children, PluginChild,
    ::testing::Values(
        ChildCase{"Program", "    child_pid = subprocess.Popen(['sleep', '300']).pid\n"},
        // A copy of the interpreter that never execs (what multiprocessing's fork does).
        ChildCase{"Fork",
                  "    child_pid = os.fork()\n"
                  "    if child_pid == 0:\n"
                  "        time.sleep(300)\n"
                  "        os._exit(0)\n"}),
    [](const auto& info) { return info.param.name; });

// Every way out of the Wi-Fi password prompt leaves the terminal echoing as it found it.
struct SecretPromptCase {
  std::string name;
  std::string key;
  std::optional<int> status;  // the program ends with it; nothing: it goes on
  std::string error;          // on standard error

  friend void PrintTo(const SecretPromptCase& way, std::ostream* out) { *out << way.name; }
};

class SecretPrompt : public Program, public ::testing::WithParamInterface<SecretPromptCase> {};

TEST_P(SecretPrompt, LeavesTheTerminalEchoing) {
  const SecretPromptCase& way = GetParam();
  setting("visit_mode", kNetworkCamera);
  facePlugin("def main():\n    raise RuntimeError('not reached')\n");
  auto program =
      startWithCar({"--stream", kNetworkCamera + "=" + (directory.path() / "camera").string()});
  ASSERT_TRUE(program->waitForOutput("摄像头wifi名称：")) << program->out() << program->err();
  program->type("CameraNet\n");
  ASSERT_TRUE(program->waitForOutput("摄像头wifi密码：")) << program->out() << program->err();
  ASSERT_FALSE(program->echoes());  // the password is hidden while it is typed
  program->type("secr");
  program->type(way.key);
  if (way.status) {
    EXPECT_EQ(program->waitForEnd(5), *way.status) << program->out() << program->err();
  } else {
    EXPECT_TRUE(program->waitForError(way.error, 5)) << program->out() << program->err();
    EXPECT_EQ(program->waitForEnd(0.2), std::nullopt);
  }
  EXPECT_THAT(program->err(), HasSubstr(way.error));
  EXPECT_TRUE(program->echoes());
  EXPECT_THAT(program->out(), Not(HasSubstr("secr")));
}

INSTANTIATE_TEST_SUITE_P(WaysOut, SecretPrompt,
                         ::testing::Values(SecretPromptCase{"CtrlC", "\x03", 130, ""},
                                           // End of input counts at the start of a line: the typed
                                           // text is erased. The owner watch ends before the owner
                                           // is seen, and with it the run.
                                           SecretPromptCase{
                                               "EndOfInput", "\x15\x04", 4,
                                               "owner watch: EOF when reading a line"}),
                         [](const auto& info) { return info.param.name; });

// Ctrl-C or the end of input (Ctrl-D) at the car's prompt: the prompt's line is ended, so that
// the shell's prompt, or the error stream's lines, begin a line of their own.
struct PromptEndCase {
  std::string name;
  std::string key;
  int status;
  std::string lastError;

  friend void PrintTo(const PromptEndCase& end, std::ostream* out) { *out << end.name; }
};

class PromptEnd : public Program, public ::testing::WithParamInterface<PromptEndCase> {};

TEST_P(PromptEnd, EndsThePromptsLine) {
  const PromptEndCase& end = GetParam();
  facePlugin("def main():\n    raise RuntimeError('not reached')\n");
  auto program = simulation();
  ASSERT_TRUE(program->waitForOutput("智能小车蓝牙编号：")) << program->out() << program->err();
  program->type(end.key);
  EXPECT_EQ(program->waitForEnd(5), end.status) << program->out() << program->err();
  const std::string& out = program->out();
  const std::string lastLine = out.substr(out.rfind("智能小车蓝牙编号："));
  // The terminal echoes the key as it does (^C, or nothing for ^D), then the line ends.
  EXPECT_THAT(lastLine, ::testing::EndsWith("\r\n")) << out;
  EXPECT_EQ(lastLine.find('\n'), lastLine.size() - 1) << out;
  EXPECT_THAT(program->err(), HasSubstr(end.lastError));
}

INSTANTIATE_TEST_SUITE_P(
    Keys, PromptEnd,
    ::testing::Values(PromptEndCase{"CtrlC", "\x03", 130, ""},
                      PromptEndCase{"CtrlD", "\x04", 4,
                                    "link manager: EOF when reading a line\ntarvelo-sim: no link "
                                    "to the car can be made, so the run ends: the input ended at "
                                    "the prompt for the car's name"}),
    [](const auto& info) { return info.param.name; });

// At a normal end (here a plug-in's sys.exit) the plug-ins' exit functions run and their files
// are written out, without waiting for a thread that never ends; an exit function that hangs
// holds the end for a bounded time only, and Ctrl-C then still ends the program at once.
struct ExitFunctionCase {
  std::string name;
  std::string exitFunction;  // the body of the plug-in's exit function
  bool ctrlC;                // typed once the exit function runs
  int status;
  double atMost;  // seconds from the exit function's start to the end

  friend void PrintTo(const ExitFunctionCase& end, std::ostream* out) { *out << end.name; }
};

class ExitFunctions : public Program, public ::testing::WithParamInterface<ExitFunctionCase> {};

TEST_P(ExitFunctions, RunAtANormalEnd) {
  const ExitFunctionCase& end = GetParam();
  facePlugin(R"(import atexit
import os
import sys
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
kept = open(os.path.join(here, "kept.txt"), "w")


def at_exit():
    with open(os.path.join(here, "exit-function.txt"), "w") as note:
        note.write("ran")
)" + end.exitFunction +
             R"(

def main():
    atexit.register(at_exit)
    kept.write("written before the end")
    threading.Thread(target=time.sleep, args=(300,)).start()
    sys.exit(5)
)");
  auto program = startWithCar();
  fs::path note = directory.path() / "face/exit-function.txt";
  ASSERT_TRUE(program->waitFor([&] { return readText(note) == "ran"; }))
      << program->out() << program->err();
  auto started = std::chrono::steady_clock::now();
  if (end.ctrlC) program->type("\x03");
  EXPECT_EQ(program->waitForEnd(10), end.status) << program->out() << program->err();
  EXPECT_LT(Seconds(std::chrono::steady_clock::now() - started).count(), end.atMost);
  EXPECT_EQ(readText(directory.path() / "face/kept.txt"), "written before the end");
}

INSTANTIATE_TEST_SUITE_P(
    Ends, ExitFunctions,
    ::testing::Values(ExitFunctionCase{"Quick", "", false, 5, 2},
                      ExitFunctionCase{"Hanging", "    time.sleep(300)\n", false, 5, 6},
                      ExitFunctionCase{"HangingThenCtrlC", "    time.sleep(300)\n", true, 130,
                                       1.5}),
    [](const auto& info) { return info.param.name; });

// Ctrl-C while start-up reads Config.ini, which blocks (a FIFO nobody writes to): start-up is cut
// short at once, says so, and goes on.
TEST_F(Program, CtrlCWhileStartUpReadsTheSettingsTakesEffectAtOnce) {
  fs::remove(directory.path() / "Config.ini");
  ASSERT_EQ(::mkfifo((directory.path() / "Config.ini").c_str(), 0600), 0);
  auto program = simulation();
  ASSERT_TRUE(program->waitForOutput("开始启动小车：")) << program->out() << program->err();
  // Start-up is now blocked in the read.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  program->type("\x03");
  // The terminal echoes the key as ^C on the empty line the program then ends.
  EXPECT_TRUE(
      program->waitForOutput("开始启动小车：\r\n^C\r\nUser stopped program.\r\n小车启动\r\n", 5))
      << program->out() << program->err();
  // The link manager and the owner watch were scheduled before the read, and run.
  EXPECT_TRUE(program->waitForOutput("智能小车蓝牙编号：")) << program->out() << program->err();
  EXPECT_THAT(program->out(), HasSubstr("Starting connection manager."));
  // Ctrl-C once the loop runs ends the program.
  program->type("\x03");
  EXPECT_EQ(program->waitForEnd(5), 130) << program->out() << program->err();
}

// A Python installation that cannot start is one line on standard error and a failure status,
// not an abort.
TEST_F(Program, ABrokenPythonInstallationIsOneLineAndAFailure) {
  for (const std::string program : {TARVELO_PROGRAM, TARVELO_SIM_PROGRAM}) {
    SCOPED_TRACE(program);
    TerminalProgram run({program}, directory.path(), {"PYTHONHOME=/nonexistent"});
    EXPECT_EQ(run.waitForEnd(10), 1) << run.err();
    std::vector<std::string> lines;
    std::istringstream stream(run.err());
    for (std::string line; std::getline(stream, line);)
      if (!line.starts_with("tarvelo-sim: a simulated world") &&
          !line.starts_with("tarvelo-sim: at the prompt"))
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 1u) << run.err();
    EXPECT_THAT(lines[0], HasSubstr("Python"));
    EXPECT_THAT(lines[0], HasSubstr("PYTHONHOME=/nonexistent"));
    EXPECT_TRUE(run.err().ends_with("\n"));
    EXPECT_EQ(run.out(), "");
  }
}

}  // namespace
}  // namespace tarvelo
