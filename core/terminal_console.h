#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/console.h"

namespace tarvelo {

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
