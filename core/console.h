#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tarvelo {

// The person at the console: prompts and line input, and every message the system prints.
class Console {
 public:
  virtual ~Console() = default;
  // Text for standard output, exactly as given.
  virtual void out(std::string_view text) = 0;
  // Text for the error stream (a control task or start-up that failed).
  virtual void err(std::string_view text) = 0;
  // Prints the prompt without a line break and reads one line without its line end; nothing at
  // the end of input.
  virtual std::optional<std::string> readLine(std::string_view prompt) = 0;
  // The same, without echoing what is typed where the console can hide it.
  virtual std::optional<std::string> readSecret(std::string_view prompt) = 0;

  void say(std::string_view line) {
    std::string text(line);
    text += '\n';
    out(text);
  }
};

// The end of console input where a line was required.
struct EndOfInput : std::runtime_error {
  EndOfInput() : std::runtime_error("EOF when reading a line") {}
};

// Reads a line or throws EndOfInput.
std::string requireLine(Console& console, std::string_view prompt);
std::string requireSecret(Console& console, std::string_view prompt);

// The process's own terminal: standard output and error, standard input, and echo control for
// secrets when standard input is a terminal. The echo comes back on every way out of a secret
// prompt: the line, the end of input, an error, and the end of the process (restoreTerminal).
// A prompt's line is ended at the end of input too.
class TerminalConsole final : public Console {
 public:
  void out(std::string_view text) override;
  void err(std::string_view text) override;
  std::optional<std::string> readLine(std::string_view prompt) override;
  std::optional<std::string> readSecret(std::string_view prompt) override;
};

// Puts the terminal back as a secret prompt that still waits found it, and ends a prompt's line
// that still waits for its answer. For the end of the process (Ctrl-C), from whatever thread
// ends it.
void restoreTerminal();

}  // namespace tarvelo
