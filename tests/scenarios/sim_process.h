#pragma once

// tarvelo-sim (or any program) run as a separate process by a test: its standard input fed from
// a string, its output and error streams collected, a time limit, and a way to act on cue while
// it runs. Also the reading of the car's frame lines and the copying of example/.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace tarvelo::testing {

struct ProcessRun {
  std::vector<std::string> arguments;  // the program first
  std::string input;                   // standard input, closed after it
  std::filesystem::path workingDirectory;
  double timeLimit = 60;  // seconds; the process is killed after it
  // Called whenever output arrives, with the process id and all output so far.
  std::function<void(pid_t, const std::string& out, const std::string& err)> onOutput;
};

struct ProcessResult {
  int status = -1;  // the exit status, or -1 when a signal ended the process
  int signal = 0;
  bool timedOut = false;
  std::string out;
  std::string err;
  double seconds = 0;
  double cpuSeconds = 0;  // processor time the process used, user and system, all its threads
};

namespace detail {

inline void closeQuietly(int& descriptor) {
  if (descriptor >= 0) ::close(descriptor);
  descriptor = -1;
}

// The environment without a display: the windows are not what these tests look at.
inline std::vector<std::string> environmentWithoutDisplay() {
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string variable = *entry;
    if (variable.starts_with("DISPLAY=") || variable.starts_with("WAYLAND_DISPLAY=")) continue;
    variables.push_back(variable);
  }
  return variables;
}

}  // namespace detail

inline ProcessResult runProcess(const ProcessRun& run) {
  int input[2], output[2], error[2];
  if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0 ||
      ::pipe2(error, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, error[1], STDERR_FILENO);
  if (!run.workingDirectory.empty())
    posix_spawn_file_actions_addchdir_np(&actions, run.workingDirectory.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  posix_spawnattr_setsigdefault(&attributes, &signals);
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&attributes, &signals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> arguments = run.arguments;
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = detail::environmentWithoutDisplay();
  std::vector<char*> envp;
  for (auto& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);

  auto started = std::chrono::steady_clock::now();
  pid_t child = 0;
  int spawned = posix_spawn(&child, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(input[0]);
  ::close(output[1]);
  ::close(error[1]);
  if (spawned != 0) {
    ::close(input[1]);
    ::close(output[0]);
    ::close(error[0]);
    throw std::runtime_error("cannot start " + run.arguments.front() + ": " +
                             std::strerror(spawned));
  }

  ProcessResult result;
  int stdinPipe = input[1], stdoutPipe = output[0], stderrPipe = error[0];
  std::size_t written = 0;
  if (run.input.empty()) detail::closeQuietly(stdinPipe);
  auto elapsed = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  };
  while (stdoutPipe >= 0 || stderrPipe >= 0) {
    double left = run.timeLimit - elapsed();
    if (left <= 0) {
      result.timedOut = true;
      ::kill(child, SIGKILL);
      break;
    }
    std::vector<pollfd> watched;
    if (stdoutPipe >= 0) watched.push_back({stdoutPipe, POLLIN, 0});
    if (stderrPipe >= 0) watched.push_back({stderrPipe, POLLIN, 0});
    if (stdinPipe >= 0) watched.push_back({stdinPipe, POLLOUT, 0});
    ::poll(watched.data(), watched.size(), static_cast<int>(std::min(left, 0.2) * 1000) + 1);
    bool arrived = false;
    for (const pollfd& entry : watched) {
      if (entry.revents == 0) continue;
      if (entry.fd == stdinPipe) {
        ssize_t count = ::write(stdinPipe, run.input.data() + written, run.input.size() - written);
        if (count > 0) written += static_cast<std::size_t>(count);
        if (count < 0 || written == run.input.size()) detail::closeQuietly(stdinPipe);
        continue;
      }
      char buffer[4096];
      ssize_t count = ::read(entry.fd, buffer, sizeof buffer);
      if (count <= 0) {
        detail::closeQuietly(entry.fd == stdoutPipe ? stdoutPipe : stderrPipe);
        continue;
      }
      (entry.fd == stdoutPipe ? result.out : result.err).append(buffer, count);
      arrived = true;
    }
    if (arrived && run.onOutput) run.onOutput(child, result.out, result.err);
  }
  detail::closeQuietly(stdinPipe);
  detail::closeQuietly(stdoutPipe);
  detail::closeQuietly(stderrPipe);
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  result.seconds = elapsed();
  auto seconds = [](const timeval& time) { return time.tv_sec + time.tv_usec / 1e6; };
  result.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

// One line of the car's display: "car <seconds> s <action> <frame>".
struct CarFrame {
  double time;
  std::string action;
  std::string frame;
};

inline std::vector<CarFrame> carFrames(const std::string& errorStream) {
  static const std::regex line(R"(^car +([0-9]+\.[0-9]+) s +(\S+) +(\S+)$)");
  std::vector<CarFrame> frames;
  std::istringstream lines(errorStream);
  for (std::string text; std::getline(lines, text);) {
    std::smatch match;
    if (std::regex_match(text, match, line))
      frames.push_back(CarFrame{std::stod(match[1]), match[2], match[3]});
  }
  return frames;
}

inline std::vector<std::string> actions(const std::vector<CarFrame>& frames) {
  std::vector<std::string> names;
  for (const auto& frame : frames) names.push_back(frame.action);
  return names;
}

inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) result.push_back(line);
  return result;
}

inline std::string readText(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(file), {});
}

inline void writeText(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream file(path, std::ios::binary);
  file << text;
}

// Replaces the value of every line "key = ..." of a settings file.
inline void setValue(const std::filesystem::path& file, const std::string& key,
                     const std::string& value) {
  std::string text = readText(file);
  std::regex entry("(^|\n)" + key + " *=[^\n]*");
  if (!std::regex_search(text, entry))
    throw std::runtime_error("no " + key + " in " + file.string());
  writeText(file, std::regex_replace(text, entry, "$1" + key + " = " + value));
}

// The demo's plug-ins copied into a working directory: every file of each plug-in's folder,
// with the face plug-in's enrolled owner and the speech plug-in's enrolled voice taken from the
// media folder.
inline void installExamplePlugins(const std::filesystem::path& workingDirectory,
                                  const std::filesystem::path& media) {
  const std::filesystem::path example = std::filesystem::path(TARVELO_SOURCE_DIR) / "example";
  for (const char* plugin : {"face", "gesture", "speech"}) {
    std::filesystem::create_directories(workingDirectory / plugin);
    for (const auto& entry : std::filesystem::directory_iterator(example / plugin))
      if (entry.is_regular_file())
        std::filesystem::copy_file(entry.path(),
                                   workingDirectory / plugin / entry.path().filename(),
                                   std::filesystem::copy_options::overwrite_existing);
  }
  setValue(workingDirectory / "face/runConfig.ini", "model_path",
           (media / "face/model.yml.gz").string());
  setValue(workingDirectory / "speech/runConfig.ini", "profile",
           (media / "speech/owner-voice.npz").string());
}

// The program copied to PREFIX/bin, beside a PREFIX/lib/tarvelo/python of its own that holds
// only the files given (name, text): an installation without the build's Python modules. Returns
// the copy's path.
inline std::filesystem::path installWithOwnModules(
    const std::filesystem::path& program, const std::filesystem::path& prefix,
    const std::vector<std::pair<std::string, std::string>>& modules) {
  const std::filesystem::path folder = prefix / "lib/tarvelo/python";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  for (const auto& [name, text] : modules) writeText(folder / name, text);
  const std::filesystem::path copy = prefix / "bin" / program.filename();
  std::filesystem::create_directories(copy.parent_path());
  std::filesystem::copy_file(program, copy, std::filesystem::copy_options::skip_existing);
  return copy;
}

}  // namespace tarvelo::testing
