// tarvelo-config's command line: the file shown as JSON, --check and its list of problems, help
// and misuse.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/settings_test_support.h"

namespace tarvelo {
namespace {

using ::testing::HasSubstr;
using testing_support::runProgram;
using testing_support::TemporaryDirectory;
using testing_support::writeFile;

// Puts the program's path before the arguments, so a test lists only what a user would type after
// the name. The files a test writes lie in `directory`, which lives as long as this object.
struct ConfigRun {
  TemporaryDirectory directory;
  testing_support::ProgramResult run(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{testing_support::kConfigProgram};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runProgram(argv, directory / "run");
  }
};

// Passes --check as it stands. [gestureClassName] holds only its confidence and gets its commands
// from [DEFAULT], while [speechClassName] sets its own. The confidences cover both plain and
// exponent notation.
const std::string kCompleteConfig =
    "[controlMode]\nmode = speech\n"
    "[camera]\nvisit_mode = 0\n"
    "[faceClassName]\nmaster = alice\nconfidence = 0.8\n"
    "[speechClassName]\nforward = forward\nbackward = backward\nleft = left\nright = right\n"
    "stop = stop\nexit = exit\nconfidence = 0.5\n"
    "[DEFAULT]\nforward = go\nbackward = back\nleft = left\nright = right\nstop = halt\n"
    "exit = bye\n"
    "[gestureClassName]\nconfidence = 7e-1\n";

TEST(TarveloConfig, ShowsTheFileAsJson) {
  ConfigRun config;
  writeFile(config.directory / "a.ini",
            "[DEFAULT]\nbase = /srv\n"
            "[s]\nPath = %(base)s/\"q\"\\\x01\t名\nbad = 5%\n"
            "[empty]\n");
  const auto result = config.run({(config.directory / "a.ini").string()});
  EXPECT_EQ(result.status, 0) << result.err;
  // One value covers several rules: the key comes out in lower case, %(base)s is filled in from
  // [DEFAULT], the quotes, backslash, control character and tab are escaped, and the Chinese
  // character stays as it is.
  EXPECT_THAT(result.out, HasSubstr("\"path\": \"/srv/\\\"q\\\"\\\\\\u0001\\t名\""));
  // The lone '%' is no valid reference. The error takes the place of this one value, and the
  // status is still 0.
  EXPECT_THAT(result.out, HasSubstr("\"bad\": {\"error\": \""));
  // A section without keys of its own still shows those it inherits from [DEFAULT].
  EXPECT_THAT(result.out, HasSubstr("\"empty\": {\n    \"base\": \"/srv\"\n  }"));
  EXPECT_THAT(result.out,
              ::testing::StartsWith("{\n  \"DEFAULT\": {\n    \"base\": \"/srv\"\n  },"));

  // The car's PIN is shown nowhere, here neither; a key of that name elsewhere is no PIN.
  writeFile(config.directory / "pin.ini", "[car]\nPIN = 86420\n[other]\npin = 97531\n");
  const auto pin = config.run({(config.directory / "pin.ini").string()});
  EXPECT_EQ(pin.status, 0) << pin.err;
  EXPECT_THAT(pin.out, HasSubstr("\"pin\": {\"hidden\": \"the car's PIN\"}"));
  EXPECT_THAT(pin.out, ::testing::Not(HasSubstr("86420")));
  EXPECT_THAT(pin.out, HasSubstr("\"pin\": \"97531\""));

  // A key given twice in a section spoils the whole file, unlike a bad value: the pattern must
  // match all of the output, so the error object is all that is printed.
  writeFile(config.directory / "broken.ini", "[s]\nk = 1\nk = 2\n");
  const auto broken = config.run({(config.directory / "broken.ini").string()});
  EXPECT_EQ(broken.status, 1);
  EXPECT_THAT(broken.out, ::testing::MatchesRegex("\\{\"error\": \".*'k'.*\"\\}\n"));

  // A file that is not there reads as an empty one and is only mentioned on standard error. With
  // --check the same absence is a failure, as the last part of the problem test shows.
  const auto missing = config.run({(config.directory / "none.ini").string()});
  EXPECT_EQ(missing.status, 0);
  EXPECT_EQ(missing.out, "{}\n");
  EXPECT_THAT(missing.err, HasSubstr("none.ini"));
}

TEST(TarveloConfig, CheckPassesACompleteFileFoundInTheWorkingDirectory) {
  ConfigRun config;
  writeFile(config.directory / "Config.ini", kCompleteConfig);
  const auto byPath = config.run({"--check", (config.directory / "Config.ini").string()});
  EXPECT_EQ(byPath.status, 0) << byPath.out;
  EXPECT_THAT(byPath.out, HasSubstr("ok"));

  // The working directory belongs to the whole test process, so it is put back right after the
  // run, before the results are looked at.
  const std::string previous = std::filesystem::current_path();
  std::filesystem::current_path(config.directory.path);
  const auto byDefault = config.run({"--check"});
  std::filesystem::current_path(previous);
  EXPECT_EQ(byDefault.status, 0) << byDefault.out;
  EXPECT_EQ(byDefault.out, "./Config.ini: ok\n");
}

TEST(TarveloConfig, CheckListsEachProblemOnItsOwnLine) {
  ConfigRun config;
  std::string text = kCompleteConfig;
  text.replace(text.find("[controlMode]"), 13, "[ControlMode]");
  text.replace(text.find("confidence = 0.8"), 16, "confidence = high");
  text.replace(text.find("exit = exit\n"), 12, "");
  // Both exit lines have to go. With the one in [DEFAULT] left, the speech and gesture sections
  // would inherit it and neither problem would show.
  text.replace(text.find("exit = bye\n"), 11, "");
  text += "[camera2]\nsource = 100%\n";
  const auto path = (config.directory / "Config.ini").string();
  writeFile(path, text);
  const auto result = config.run({"--check", path});
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.out, HasSubstr(path + ": missing section [controlMode] (keys mode); "
                                           "[ControlMode] is another section"));
  EXPECT_THAT(result.out, HasSubstr("[faceClassName] confidence 'high' is not a decimal number"));
  EXPECT_THAT(result.out, HasSubstr("[speechClassName] has no key 'exit'"));
  EXPECT_THAT(result.out, HasSubstr("[gestureClassName] has no key 'exit'"));
  EXPECT_THAT(result.out, HasSubstr("[camera2] source: "));
  // One line for each of the five problems above; the hint about [ControlMode] shares the line of
  // the missing section.
  EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 5) << result.out;

  // The three leading bytes are the UTF-8 byte order mark. The file is refused with the line
  // named, although the mark is invisible in most editors.
  writeFile(path, "\xEF\xBB\xBF[controlMode]\nmode = speech\n");
  const auto bom = config.run({"--check", path});
  EXPECT_EQ(bom.status, 1);
  EXPECT_THAT(bom.out, HasSubstr("line 1"));

  const auto missing = config.run({"--check", (config.directory / "none.ini").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_THAT(missing.out, HasSubstr("cannot be opened"));
  EXPECT_THAT(missing.out, HasSubstr("missing section [gestureClassName]"));
}

TEST(TarveloConfig, HelpAndMisuse) {
  ConfigRun config;
  const auto help = config.run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.out, HasSubstr("Usage: tarvelo-config FILE"));
  EXPECT_THAT(help.out, HasSubstr("--check"));
  // No argument, an unknown option, and one file too many without and with --check. Status 2 sets
  // misuse apart from the 1 of a faulty file, and the empty standard output keeps the usage text
  // away from a reader that expects JSON.
  for (const auto& arguments : std::vector<std::vector<std::string>>{
           {}, {"--bogus"}, {"a.ini", "b.ini"}, {"--check", "a.ini", "b.ini"}}) {
    const auto result = config.run(arguments);
    EXPECT_EQ(result.status, 2);
    EXPECT_THAT(result.err, ::testing::StartsWith("tarvelo-config: "));
    EXPECT_THAT(result.err, HasSubstr("Usage"));
    EXPECT_EQ(result.out, "");
  }
}

}  // namespace
}  // namespace tarvelo
