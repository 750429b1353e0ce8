#pragma once

// Services that tests start for themselves and stop when they end: a child process and an X
// server without a screen (Xvfb). Children get SIGTERM if the test process dies, so nothing is
// left running.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tarvelo::testing {

// A temporary folder of the test's own, removed at the end.
class TemporaryFolder {
 public:
  explicit TemporaryFolder(const std::string& hint) {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() /
            (hint + "-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
    std::filesystem::create_directories(path_);
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all);
  }
  ~TemporaryFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A program run beside the test. Its standard output and error go to /dev/null, except one
// descriptor (3) that can be read back, for programs that report readiness on a descriptor.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& arguments,
               const std::map<std::string, std::string>& environment = {},
               bool reportPipe = false) {
    std::vector<std::string> variables;
    for (char** variable = environ; *variable != nullptr; ++variable) {
      std::string text(*variable);
      if (!environment.contains(text.substr(0, text.find('=')))) variables.push_back(text);
    }
    for (const auto& [name, value] : environment) variables.push_back(name + "=" + value);
    std::vector<char*> argv, envp;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    for (const auto& variable : variables) envp.push_back(const_cast<char*>(variable.c_str()));
    envp.push_back(nullptr);

    int pipeEnds[2] = {-1, -1};
    if (reportPipe && ::pipe2(pipeEnds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::getppid() != parent) ::_exit(127);
      int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      if (reportPipe) {
        if (pipeEnds[1] == 3) {
          ::fcntl(3, F_SETFD, 0);
        } else {
          ::dup2(pipeEnds[1], 3);
        }
      }
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    if (reportPipe) {
      ::close(pipeEnds[1]);
      report_ = pipeEnds[0];
    }
  }

  ~ChildProcess() {
    if (report_ >= 0) ::close(report_);
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    for (int waited = 0; waited < 300; ++waited) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The first line written on descriptor 3, within the time limit.
  std::string reportLine(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd ready{report_, POLLIN, 0};
      if (::poll(&ready, 1, 50) <= 0) continue;
      char c = 0;
      if (::read(report_, &c, 1) != 1) break;
      if (c == '\n') return line;
      line += c;
    }
    throw std::runtime_error("no report from " + std::to_string(pid_));
  }

  bool running() { return ::waitpid(pid_, nullptr, WNOHANG) == 0; }

 private:
  pid_t pid_ = -1;
  int report_ = -1;
};

// An X server without a screen on a free display number, with a private runtime folder for the
// GUI toolkit. DISPLAY and XDG_RUNTIME_DIR point at them while it lives. A locked server admits
// only clients holding a cookie that this process is not given, as another user's session would.
class VirtualDisplay {
 public:
  explicit VirtualDisplay(bool locked = false) : runtime_("tarvelo-runtime") {
    std::vector<std::string> arguments{"/usr/bin/Xvfb", "-displayfd", "3", "-nolisten",
                                       "tcp",           "-screen",    "0", "1280x1024x24"};
    if (locked) {
      std::filesystem::path cookies = runtime_.path() / "server-cookies";
      writeCookieFile(cookies);
      arguments.insert(arguments.end(), {"-auth", cookies.string()});
      ::setenv("XAUTHORITY", (runtime_.path() / "no-cookies").c_str(), 1);
    }
    server_ = std::make_unique<ChildProcess>(arguments, std::map<std::string, std::string>{}, true);
    display_ = ":" + server_->reportLine();
    ::setenv("DISPLAY", display_.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
  }
  ~VirtualDisplay() {
    server_.reset();
    ::unsetenv("DISPLAY");
    ::unsetenv("XAUTHORITY");
  }
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  const std::string& display() const { return display_; }

 private:
  // An X authority file with one MIT-MAGIC-COOKIE-1 entry: each field a big-endian length and
  // its bytes, after the address family (256: local).
  static void writeCookieFile(const std::filesystem::path& path) {
    std::ofstream file(path, std::ios::binary);
    auto field = [&](const std::string& bytes) {
      file.put(static_cast<char>(bytes.size() >> 8)).put(static_cast<char>(bytes.size() & 0xFF));
      file << bytes;
    };
    file.put(1).put(0);
    field("localhost");
    field("0");
    field("MIT-MAGIC-COOKIE-1");
    field("tarvelo-cookie16");
  }

  TemporaryFolder runtime_;
  std::unique_ptr<ChildProcess> server_;
  std::string display_;
};

// The standard output of a shell command (for the X tools).
inline std::string commandOutput(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  size_t count = 0;
  while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, count);
  ::pclose(pipe);
  return output;
}

}  // namespace tarvelo::testing
