#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/console.h"

namespace tarvelo::sim {

// The terminal, telling the clock of every line typed and of the end of input.
class WorldConsole final : public Console {
 public:
  WorldConsole(Console& console, std::function<void()> news)
      : console_(console), news_(std::move(news)) {}
  void out(std::string_view text) override { console_.out(text); }
  void err(std::string_view text) override { console_.err(text); }
  std::optional<std::string> readLine(std::string_view prompt) override {
    return noticed(console_.readLine(prompt));
  }
  std::optional<std::string> readSecret(std::string_view prompt) override {
    return noticed(console_.readSecret(prompt));
  }

 private:
  std::optional<std::string> noticed(std::optional<std::string> line) {
    // The end of input is news once; reading past it again tells nothing new.
    if (line || !std::exchange(ended_, true)) news_();
    return line;
  }

  Console& console_;
  std::function<void()> news_;
  bool ended_ = false;
};

}  // namespace tarvelo::sim
