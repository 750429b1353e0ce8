// tarvelo-config --init: a working directory laid out from the example, as a user runs it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/settings_test_support.h"

namespace tarvelo {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing_support::readFile;
using testing_support::runProgram;
using testing_support::TemporaryDirectory;
using testing_support::writeFile;

// An installed layout of its own: bin/tarvelo-config beside share/tarvelo/example, with an
// example that holds what runs leave behind.
struct Installed {
  TemporaryDirectory prefix;
  fs::path program = prefix / "bin/tarvelo-config";
  fs::path example = prefix / "share/tarvelo/example";

  Installed() {
    fs::create_directories(prefix / "bin");
    fs::copy_file(testing_support::kConfigProgram, program);
    fs::create_directories(example / "face/result");
    fs::create_directories(example / "face/__pycache__");
    fs::create_directories(example / "speech");
    writeFile(example / "Config.ini", "[controlMode]\nmode = gesture\n");
    writeFile(example / "face/run.py", "def main(): pass\n");
    writeFile(example / "face/enrol.py", "#!/usr/bin/python3\n");
    fs::permissions(example / "face/enrol.py", fs::perms::owner_exec, fs::perm_options::add);
    writeFile(example / "face/result/old.txt", "owner:1\n");
    writeFile(example / "face/__pycache__/run.cpython-311.pyc", "");
    writeFile(example / "face/capturedImg.jpg", "");
    writeFile(example / "speech/runConfig.ini", "[config]\n");
  }

  testing_support::ProgramResult init(const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {program.string(), "--init"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return runProgram(command, prefix / "run");
  }
};

TEST(InitWorkingDirectory, CopiesTheExampleWithoutWhatRunsLeaveBehind) {
  Installed installed;
  TemporaryDirectory home;
  const fs::path target = home / "car/new";
  const auto result = installed.init({target.string()});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(result.out, HasSubstr("4 files"));
  EXPECT_EQ(readFile(target / "Config.ini"), "[controlMode]\nmode = gesture\n");
  EXPECT_EQ(readFile(target / "speech/runConfig.ini"), "[config]\n");
  EXPECT_TRUE(fs::exists(target / "face/run.py"));
  EXPECT_NE(fs::status(target / "face/enrol.py").permissions() & fs::perms::owner_exec,
            fs::perms::none);
  EXPECT_FALSE(fs::exists(target / "face/result"));
  EXPECT_FALSE(fs::exists(target / "face/__pycache__"));
  EXPECT_FALSE(fs::exists(target / "face/capturedImg.jpg"));
}

// In a working directory that has lost a plug-in folder (a snapshot left where it was), --init
// puts back what is missing and keeps every file that is there, an edited Config.ini first;
// --force then overwrites the example's files, and still keeps what the example lacks.
TEST(InitWorkingDirectory, PutsBackWhatIsMissingAndKeepsWhatIsThere) {
  Installed installed;
  TemporaryDirectory target;
  writeFile(target / "Config.ini", "[controlMode]\nmode = speech\n");
  fs::create_directories(target / "face");
  writeFile(target / "face/capturedImg.jpg", "a snapshot");

  auto restored = installed.init({target.path.string()});
  EXPECT_EQ(restored.status, 0) << restored.err;
  EXPECT_EQ(restored.out, target.path.string() + ": put back what was missing, from " +
                              installed.example.string() +
                              ": face/ (2 files), speech/ (1 file); kept the 1 file already "
                              "there (--force overwrites them)\n");
  EXPECT_EQ(readFile(target / "Config.ini"), "[controlMode]\nmode = speech\n");
  EXPECT_EQ(readFile(target / "face/run.py"), "def main(): pass\n");
  EXPECT_EQ(readFile(target / "face/capturedImg.jpg"), "a snapshot");
  EXPECT_NE(fs::status(target / "face/enrol.py").permissions() & fs::perms::owner_exec,
            fs::perms::none);

  auto again = installed.init({target.path.string()});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_THAT(again.out, HasSubstr(": nothing was missing from "));
  EXPECT_THAT(again.out, HasSubstr(": kept the 4 files already there"));

  // An enrolled face (a file the example lacks) survives --force.
  writeFile(target / "face/model.yml", "enrolled");
  auto forced = installed.init({target.path.string(), "--force"});
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(readFile(target / "Config.ini"), "[controlMode]\nmode = gesture\n");
  EXPECT_EQ(readFile(target / "face/model.yml"), "enrolled");
}

TEST(InitWorkingDirectory, SaysWhatIsWrong) {
  Installed installed;
  TemporaryDirectory target;
  // A file where the directory should be, an unknown option, and a missing example.
  writeFile(target / "file", "");
  EXPECT_EQ(installed.init({(target / "file").string()}).status, 1);
  EXPECT_EQ(installed.init({target.path.string(), "--forse"}).status, 2);
  fs::remove_all(installed.example);
  const auto missing = installed.init({(target / "car").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_THAT(missing.err, HasSubstr("no example working directory"));
}

// The build tree has the installed layout too, so the program built here finds the real example.
TEST(InitWorkingDirectory, TheBuiltProgramLaysOutTheProjectsExample) {
  TemporaryDirectory target;
  const auto result = runProgram(
      {testing_support::kConfigProgram, "--init", (target / "car").string()}, target / "run");
  ASSERT_EQ(result.status, 0) << result.err;
  const auto check =
      runProgram({testing_support::kConfigProgram, "--check", (target / "car/Config.ini").string()},
                 target / "check");
  EXPECT_EQ(check.status, 0) << check.out;
  for (const char* plugin : {"face", "gesture", "speech"}) {
    EXPECT_TRUE(fs::exists(target / "car" / plugin / "run.py")) << plugin;
    EXPECT_TRUE(fs::exists(target / "car" / plugin / "runConfig.ini")) << plugin;
  }
}

}  // namespace
}  // namespace tarvelo
