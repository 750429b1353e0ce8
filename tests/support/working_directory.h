#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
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

  std::string read(const std::filesystem::path& relative) const {
    std::ifstream file(path_ / relative, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  }

  void write(const std::filesystem::path& relative, std::string_view text) const {
    std::filesystem::create_directories((path_ / relative).parent_path());
    std::ofstream file(path_ / relative, std::ios::binary);
    file << text;
  }

 private:
  std::filesystem::path path_;
  std::filesystem::path previous_;
};

// Makes `directory` a working directory in which start-up finds nothing to say: the example's
// Config.ini in `mode` with `extra` after it, and the three plug-in folders laid out as the runner
// wants them, with plug-ins for tests that never run one.
inline void layOutWorkingDirectory(const TemporaryWorkingDirectory& directory,
                                   std::string_view mode = "gesture", std::string_view extra = "") {
  std::ifstream example(std::filesystem::path(TARVELO_SOURCE_DIR) / "example/Config.ini",
                        std::ios::binary);
  std::string config((std::istreambuf_iterator<char>(example)), std::istreambuf_iterator<char>());
  const std::string exampleMode = "\nmode = gesture\n";
  config.replace(config.find(exampleMode), exampleMode.size(),
                 "\nmode = " + std::string(mode) + "\n");
  directory.write("Config.ini", config + std::string(extra));
  for (const char* plugin : {"face", "gesture", "speech"}) {
    directory.write(std::string(plugin) + "/run.py",
                    "def main():\n    raise RuntimeError('not run')\n");
    directory.write(std::string(plugin) + "/runConfig.ini",
                    "[config]\nresult_path = " + std::string(plugin) + "/result\n");
  }
}

}  // namespace tarvelo::testing
