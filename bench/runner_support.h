#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/console.h"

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

// The smallest plug-in that keeps the contract: its worker writes one result line to
// `resultFile` (relative to the plug-in's folder), so a run of it costs only the runner's work.
inline std::string trivialPlugin(std::string_view resultFile) {
  return R"(import threading


class Worker(threading.Thread):
    def run(self):
        with open(")" +
         std::string(resultFile) + R"(", "w") as result:
            result.write("left:0.9\n")
        self.msg = "success"


def main():
    worker = Worker()
    worker.msg = ""
    worker.start()
    return worker
)";
}

}  // namespace tarvelo::bench
