/*
 * Plays a terminal from memory: reads take queued lines, and prompts, echoes and output share one
 * path that builds the transcript and cuts it into timed lines.
 */
#include "sim/scripted_console.h"

namespace tarvelo::sim {

void ScriptedConsole::out(std::string_view text) {
  transcript_ += text;
  for (char c : text) {
    if (c == '\n') {
      // Text may come in pieces: "ab" and then "c\n" make the one line "abc".
      lines_.push_back(Line{clock_.now(), std::move(partial_)});
      partial_.clear();
      if (listener_) listener_(lines_.back().text);
    } else {
      partial_ += c;
    }
  }
}

void ScriptedConsole::err(std::string_view text) {
  errors_ += text;
}

std::optional<std::string> ScriptedConsole::read(std::string_view prompt, bool echo) {
  out(prompt);
  prompts_.emplace_back(prompt);
  if (input_.empty()) {
    // Ends the prompt's line, so that later output does not join it.
    out("\n");
    return std::nullopt;
  }
  std::string line = std::move(input_.front());
  input_.pop_front();
  // A secret leaves only the newline: "PIN: " answered with "1234" is kept as "PIN: ".
  out(echo ? line + "\n" : "\n");
  return line;
}

std::optional<std::string> ScriptedConsole::readLine(std::string_view prompt) {
  return read(prompt, true);
}

std::optional<std::string> ScriptedConsole::readSecret(std::string_view prompt) {
  return read(prompt, false);
}

std::vector<std::string> ScriptedConsole::texts() const {
  std::vector<std::string> result;
  for (const auto& line : lines_) result.push_back(line.text);
  return result;
}

double ScriptedConsole::timeOf(std::string_view text) const {
  for (const auto& line : lines_)
    if (line.text == text) return line.time;
  return -1;
}

}  // namespace tarvelo::sim
