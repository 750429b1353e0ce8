#pragma once

// The colour plug-in fixture (tests/vision/fixtures/colour) installed as a plug-in folder of the
// working directory, with the result lines it gives for each colour.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace tarvelo::testing {

// colours: colour name -> result lines, "class:probability" items separated by "|".
inline void installColourPlugin(const std::filesystem::path& workingDirectory,
                                const std::string& folder,
                                const std::map<std::string, std::string>& colours) {
  std::filesystem::path plugin = workingDirectory / folder;
  std::filesystem::create_directories(plugin);
  std::filesystem::copy_file(
      std::filesystem::path(TARVELO_SOURCE_DIR) / "tests/vision/fixtures/colour/run.py",
      plugin / "run.py", std::filesystem::copy_options::overwrite_existing);
  std::ofstream settings(plugin / "runConfig.ini");
  settings << "[config]\ndata_path = \nresult_path = " << folder << "/results\n\n[colours]\n";
  for (const auto& [colour, lines] : colours) settings << colour << " = " << lines << "\n";
}

// The colours the plug-in in that folder has seen, in order.
inline std::vector<std::string> coloursSeen(const std::filesystem::path& workingDirectory,
                                            const std::string& folder) {
  std::vector<std::string> seen;
  std::ifstream file(workingDirectory / folder / "seen.txt");
  std::string line;
  while (std::getline(file, line)) seen.push_back(line);
  return seen;
}

}  // namespace tarvelo::testing
