#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/console.h"

namespace tarvelo::sim {

// A console fed with lines by a test. It keeps a transcript as a terminal would show it (typed
// lines echoed, secrets not) and every finished output line with the clock's time.
class ScriptedConsole final : public Console {
 public:
  struct Line {
    double time;
    std::string text;
  };

  explicit ScriptedConsole(Clock& clock) : clock_(clock) {}

  void type(std::string line) { input_.push_back(std::move(line)); }
  // Called with every finished output line, as it is printed (a test's way to act on cue).
  void onLine(std::function<void(const std::string&)> listener) { listener_ = std::move(listener); }

  void out(std::string_view text) override;
  void err(std::string_view text) override;
  std::optional<std::string> readLine(std::string_view prompt) override;
  std::optional<std::string> readSecret(std::string_view prompt) override;

  const std::string& transcript() const { return transcript_; }
  const std::string& errors() const { return errors_; }
  // Finished lines of standard output (a prompt and its echoed answer make one line).
  const std::vector<Line>& lines() const { return lines_; }
  std::vector<std::string> texts() const;
  // The time of the first line equal to text, or -1.
  double timeOf(std::string_view text) const;
  // Lines that were prompted for (the prompt text of each read, in order).
  const std::vector<std::string>& prompts() const { return prompts_; }

 private:
  std::optional<std::string> read(std::string_view prompt, bool echo);

  Clock& clock_;
  std::deque<std::string> input_;
  std::string transcript_;
  std::string errors_;
  std::string partial_;
  std::vector<Line> lines_;
  std::vector<std::string> prompts_;
  std::function<void(const std::string&)> listener_;
};

}  // namespace tarvelo::sim
