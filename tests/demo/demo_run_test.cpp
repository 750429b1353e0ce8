// The README's demo: what `make demo` runs (scripts/run-demo from the demo's working directory
// that scripts/make-demo-directory makes), here in a directory of the test's own made the same
// way, in virtual time with the car's name piped in, in both control modes. The whole course of
// the demo media must be driven, and the run must end by the exit command.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <cstdlib>

#include "demo/demo_media.h"
#include "scenarios/sim_process.h"
#include "support/working_directory.h"

namespace tarvelo {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

const fs::path kBuild = TARVELO_BUILD_DIR;
const fs::path kMedia = kBuild / "demo-media";

std::vector<std::string> course(const std::string& kind) {
  return testing::demoCourse(kMedia, kind);
}

// What the car receives for a course: the buzzer when the link is up, the lamp for its owner,
// then a one-second pulse (the command, then stop) for each command, and the farewell's lamp
// and buzzer for the exit.
std::vector<std::string> framesFor(const std::vector<std::string>& commands) {
  std::vector<std::string> actions{"buzzer", "lamp"};
  for (const auto& command : commands) {
    if (command == "exit") {
      actions.insert(actions.end(), {"lamp", "buzzer"});
    } else {
      actions.insert(actions.end(), {command, "stop"});
    }
  }
  return actions;
}

class DemoRun : public ::testing::TestWithParam<std::string> {};

TEST_P(DemoRun, DrivesTheWholeCourseAfterTheCarsNameIsTyped) {
  const std::string mode = GetParam();
  testing::TemporaryWorkingDirectory directory("tarvelo-demo-run");
  ASSERT_EQ(std::system(("'" TARVELO_SOURCE_DIR "/scripts/make-demo-directory' '" +
                         kMedia.string() + "' '" + directory.path().string() + "'")
                            .c_str()),
            0);
  testing::setValue(directory.path() / "Config.ini", "mode", mode);

  // The gesture plug-in reads what the demo's camera shows: the bare hand (with the build's
  // models) or the cards.
  testing::readWhatTheDemoCameraShows(directory.path(), kMedia, TARVELO_HAND_MODELS_DIR);
  auto result = testing::runProcess(
      testing::ProcessRun{{TARVELO_SOURCE_DIR "/scripts/run-demo", kBuild.string(), "--fast"},
                          "TarveloCar\n",
                          directory.path(),
                          300,  // a guard against a hung run: the recognisers are real
                          nullptr});
  ASSERT_FALSE(result.timedOut) << result.out << result.err;
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(result.err, HasSubstr("type the car's name: TarveloCar\n"));
  EXPECT_THAT(testing::actions(testing::carFrames(result.err)),
              ElementsAreArray(framesFor(course(mode == "speech" ? "voice" : "gesture"))))
      << result.out;
  EXPECT_THAT(result.out, HasSubstr("主人，你好！\n"));
  EXPECT_THAT(result.out, HasSubstr("程序结束,记得关闭小车哦~\n"));
}

INSTANTIATE_TEST_SUITE_P(Modes, DemoRun, ::testing::Values("gesture", "speech"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return info.param;
                         });

}  // namespace
}  // namespace tarvelo
