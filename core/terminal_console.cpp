#include "core/terminal_console.h"

#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>

namespace tarvelo {

namespace {

// Standard output ends in the middle of a line (a prompt that waits for its answer): the end of
// the process, or the end of input, ends that line first, so that what follows (the shell's
// prompt, the error stream's lines on a terminal) starts on a line of its own.
std::atomic<bool> lineOpen = false;

}  // namespace

// Plug-ins print on the same standard output from the embedded interpreter, so every piece of
// text is flushed at once to keep the two in order.
void TerminalConsole::out(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  if (!text.empty()) lineOpen = text.back() != '\n';
}

void TerminalConsole::err(std::string_view text) {
  std::fflush(stdout);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

std::optional<std::string> TerminalConsole::readLine(std::string_view prompt) {
  out(prompt);
  std::string line;
  if (!std::getline(std::cin, line)) {
    if (lineOpen) out("\n");
    return std::nullopt;
  }
  // The answer's line end was typed, and echoed where there is a terminal.
  lineOpen = false;
  return line;
}

namespace {

// The terminal settings a waiting secret prompt changed. The lock is never held across a read,
// only across the settings calls.
std::timed_mutex secretMutex;
std::atomic<bool> secretHidden = false;
termios secretSaved{};

// Echo off for the span of one secret prompt.
class HiddenEcho {
 public:
  HiddenEcho() {
    std::lock_guard lock(secretMutex);
    termios saved{};
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved) != 0) return;
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    secretSaved = saved;
    secretHidden = true;
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  ~HiddenEcho() {
    std::lock_guard lock(secretMutex);
    if (secretHidden.exchange(false)) tcsetattr(STDIN_FILENO, TCSAFLUSH, &secretSaved);
  }
  HiddenEcho(const HiddenEcho&) = delete;
  HiddenEcho& operator=(const HiddenEcho&) = delete;

  bool hidden() const { return secretHidden; }
};

}  // namespace

std::optional<std::string> TerminalConsole::readSecret(std::string_view prompt) {
  std::optional<std::string> line;
  bool hidden = false;
  {
    HiddenEcho echo;
    hidden = echo.hidden();
    line = readLine(prompt);
  }
  // The line end the user typed was not echoed (the end of input has ended the line itself).
  if (hidden && line) out("\n");
  return line;
}

void restoreTerminal() {
  // A prompt caught in its own settings call (output held up) must not hold the end up.
  std::unique_lock lock(secretMutex, std::chrono::milliseconds(200));
  if (secretHidden.exchange(false)) tcsetattr(STDIN_FILENO, TCSANOW, &secretSaved);
  if (!lineOpen.exchange(false)) return;
  [[maybe_unused]] ssize_t written = write(STDOUT_FILENO, "\n", 1);
}

}  // namespace tarvelo
