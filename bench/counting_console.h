#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "app/console.h"

namespace tarvelo::bench {

// The runner's own messages are counted, not printed, so the figures stay readable.
class CountingConsole final : public tarvelo::Console {
 public:
  std::size_t characters = 0;
  void out(std::string_view text) override { characters += text.size(); }
  void err(std::string_view text) override { characters += text.size(); }
  std::optional<std::string> readLine(std::string_view) override { return std::nullopt; }
  std::optional<std::string> readSecret(std::string_view) override { return std::nullopt; }
};

}  // namespace tarvelo::bench
