#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

namespace tarvelo::testing {

// A fresh temporary folder made the process's working directory for the test's span; the old
// working directory comes back and the folder goes away at the end.
class TemporaryWorkingDirectory {
 public:
  explicit TemporaryWorkingDirectory(std::string_view nameHint = "tarvelo-test") {
    std::random_device random;
    path_ =
        std::filesystem::temp_directory_path() /
        (std::string(nameHint) + "-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
    std::filesystem::create_directories(path_);
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(path_);
  }
  ~TemporaryWorkingDirectory() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  TemporaryWorkingDirectory(const TemporaryWorkingDirectory&) = delete;
  TemporaryWorkingDirectory& operator=(const TemporaryWorkingDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }

  void write(const std::filesystem::path& relative, std::string_view text) const {
    std::filesystem::create_directories((path_ / relative).parent_path());
    std::ofstream file(path_ / relative, std::ios::binary);
    file << text;
  }

 private:
  std::filesystem::path path_;
  std::filesystem::path previous_;
};

}  // namespace tarvelo::testing
