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

}  // namespace tarvelo
