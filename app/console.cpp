#include "app/console.h"

#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>

namespace tarvelo {

std::string requireLine(Console& console, std::string_view prompt) {
  auto line = console.readLine(prompt);
  if (!line) throw EndOfInput();
  return *line;
}

std::string requireSecret(Console& console, std::string_view prompt) {
  auto line = console.readSecret(prompt);
  if (!line) throw EndOfInput();
  return *line;
}

// Plug-ins print on the same standard output from the embedded interpreter, so every piece of
// text is flushed at once to keep the two in order.
void TerminalConsole::out(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void TerminalConsole::err(std::string_view text) {
  std::fflush(stdout);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

std::optional<std::string> TerminalConsole::readLine(std::string_view prompt) {
  out(prompt);
  std::string line;
  if (!std::getline(std::cin, line)) return std::nullopt;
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
  // The line end the user typed was not echoed.
  if (hidden) out("\n");
  return line;
}

void restoreTerminal() {
  // A prompt caught in its own settings call (output held up) must not hold the end up.
  std::unique_lock lock(secretMutex, std::chrono::milliseconds(200));
  if (!secretHidden.exchange(false)) return;
  tcsetattr(STDIN_FILENO, TCSANOW, &secretSaved);
  [[maybe_unused]] ssize_t written = write(STDOUT_FILENO, "\n", 1);
}

}  // namespace tarvelo
