#include "app/console.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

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

std::optional<std::string> TerminalConsole::readSecret(std::string_view prompt) {
  termios saved{};
  bool hidden = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
  if (hidden) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  auto line = readLine(prompt);
  if (hidden) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    out("\n");
  }
  return line;
}

}  // namespace tarvelo
