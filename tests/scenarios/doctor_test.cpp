// The set-up check as a user runs it: tarvelo-sim --doctor on simulated worlds with and without
// each device and with broken plug-ins, tarvelo --doctor on this computer's own devices, and the
// three programs' --help, --version and usage errors. Each run is a separate process in a
// temporary working directory made from example/.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "scenarios/sim_process.h"
#include "support/working_directory.h"

namespace tarvelo {
namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;

// The macro is set at build time. The demo media folder supplies the camera pictures, the voice
// recordings and the enrolled voice profile, so a test that names a path inside it expects the
// same absolute path in the report.
const fs::path kMedia = TARVELO_DEMO_MEDIA;
const std::string kCar = "TarveloCar";
// As visit_mode, a URL instead of a number makes the report carry a "Network camera" line; the
// tests look for that name and not for "Camera" once this value is set.
const std::string kNetworkCamera = "http://192.168.4.1:81/stream";

// What the report says after a check's name and its description in brackets: "ok (...)", a
// problem, or an information line. One entry per line of that check.
std::vector<std::string> verdicts(const std::string& out, const std::string& check) {
  // Both forms of a line are taken: "Camera: ok" and "Camera (description): ok" each give "ok".
  // The character after the name must be a colon or an opening bracket after a space, so asking
  // for "Camera" does not pick up "Network camera". No match gives an empty list, which fails the
  // ElementsAre checks.
  std::vector<std::string> found;
  for (const std::string& line : testing::lines(out)) {
    if (line.starts_with(check + ": ")) {
      // The 2 skips the colon and the space after the name.
      found.push_back(line.substr(check.size() + 2));
    } else if (line.starts_with(check + " (")) {
      // Brackets are counted because a description may hold brackets of its own, and so may the
      // verdict. For "X (a (b)): ok (c)" the depth goes 1, 2, 1, 0, and the scan stops at the
      // bracket that closes the description, not at the first or the last one.
      int depth = 0;
      // For a check name of 6 letters the space stands at index 6 and the opening bracket at 7, so
      // the scan starts on the bracket itself and the depth becomes 1 before any closing bracket
      // is met.
      std::size_t end = check.size() + 1;
      for (; end < line.size(); ++end) {
        if (line[end] == '(') ++depth;
        if (line[end] == ')' && --depth == 0) break;
      }
      // The closing bracket must be followed by a colon and a space; the verdict starts 3
      // characters after the bracket's index. A line that merely begins with the name and a
      // bracketed remark is passed over.
      if (line.compare(end + 1, 2, ": ") == 0) found.push_back(line.substr(end + 3));
    }
  }
  return found;
}

// Returns the whole line including its "Summary: " prefix, so the matchers spell the prefix out. A
// report without a summary gives an empty text, which none of the expected patterns accepts.
std::string summary(const std::string& out) {
  for (const std::string& line : testing::lines(out))
    if (line.starts_with("Summary: ")) return line;
  return "";
}

// Every file under a folder with its size, modification time and a hash of its contents: what
// the doctor must leave as it found it.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  // Keyed by the path relative to the folder, so two snapshots compare equal only if the same
  // entries exist with the same state. Added, removed and renamed entries show up as well as
  // changed ones. The folder itself has no entry, only what lies under it.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // lstat describes a symbolic link itself and not its target, so replacing a link is noticed
    // too.
    struct stat status {};
    ::lstat(entry.path().c_str(), &status);
    // The time goes down to nanoseconds so that a file rewritten with identical contents still
    // counts as changed. Directories are recorded as well: creating and then deleting a file
    // inside a subfolder moves that subfolder's modification time.
    std::string state = std::to_string(status.st_mtim.tv_sec) + "." +
                        std::to_string(status.st_mtim.tv_nsec) + " " +
                        std::to_string(status.st_size);
    // Only regular files are read, since a directory has no contents to hash. std::hash promises
    // equal results only within one run of a program, which is enough here because both snapshots
    // are taken by the same test process.
    if (entry.is_regular_file())
      state += " " + std::to_string(std::hash<std::string>{}(testing::readText(entry.path())));
    files[fs::relative(entry.path(), folder).string()] = state;
  }
  return files;
}

// An environment variable set (or, with no value, unset) while it lives, as it was after.
class EnvironmentValue {
 public:
  // The old value is copied into before_ before anything is changed, because the pointer from
  // getenv may no longer be valid after setenv or unsetenv. An unset variable leaves before_
  // empty, which the destructor tells apart from a variable set to an empty text.
  EnvironmentValue(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* before = std::getenv(name)) before_ = before;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  // Runs at the end of the enclosing scope, also when a failed ASSERT or a skip returns early, so
  // a later test in the same process sees the environment it would have seen without this one.
  ~EnvironmentValue() {
    if (before_)
      ::setenv(name_, before_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  // A copy would restore the variable a second time, possibly while the original is still meant to
  // hold its value.
  EnvironmentValue(const EnvironmentValue&) = delete;
  EnvironmentValue& operator=(const EnvironmentValue&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass string literals.
  const char* name_;
  std::optional<std::string> before_;
};

// GoogleTest builds a new fixture for each test, so every test starts from a freshly installed
// working directory. The members are public because the case tables hold functions taking a
// Doctor&, and a derived test class could not reach protected members through such a base
// reference.
class Doctor : public ::testing::Test {
 public:
  // The directory member is initialised before this body runs, so install() already has a folder
  // to fill, even though the member is declared last.
  Doctor() { install(); }

  // The example's plug-ins, the gesture plug-in reading cards: the demo's pictures show cards.
  // HandModelsAreCheckedAndSayHowToMend checks the bare-hand recogniser.
  void install() {
    // The plug-ins come first because the next line edits one of their settings files. Tests that
    // loop over cases call install() again to undo a case's changes, which is why the copy of
    // Config.ini must be allowed to overwrite.
    testing::installExamplePlugins(directory.path(), kMedia);
    setting("kind", "cards", "gesture/runConfig.ini");
    fs::copy_file(fs::path(TARVELO_SOURCE_DIR) / "example/Config.ini",
                  directory.path() / "Config.ini", fs::copy_options::overwrite_existing);
  }

  // The file is given relative to the working directory, so a plug-in's settings are reached as
  // "face/runConfig.ini" and the default is the program's own Config.ini. A change stays until it
  // is set again or install() restores the file.
  void setting(const std::string& key, const std::string& value,
               const std::string& file = "Config.ini") {
    testing::setValue(directory.path() / file, key, value);
  }

  std::string pictures() const { return (kMedia / "camera").string(); }

  // The program and --doctor go in front of the world's options. The list is taken by value, so
  // the insertion does not touch the case it came from. The 60 s limit leaves room for a plug-in
  // that is cut short after 20 s and for the checks after it.
  testing::ProcessResult sim(std::vector<std::string> options, double timeLimit = 60) {
    options.insert(options.begin(), {TARVELO_SIM_PROGRAM, "--doctor"});
    return testing::runProcess(
        testing::ProcessRun{std::move(options), "", directory.path(), timeLimit, nullptr});
  }

  // Made anew for each fixture, and the current directory of the programs that sim() starts.
  // Relative paths written by a plug-in therefore land here, where the tests can look for them.
  testing::TemporaryWorkingDirectory directory{"tarvelo-doctor"};
};

TEST_F(Doctor, EverythingPresentIsAllOkAndChangesNothing) {
  struct Case {
    std::string mode;
    std::vector<std::string> world;
    std::string camera;      // what the camera line says after "ok"
    std::string microphone;  // likewise, or the line of a mode without it
    std::string plugin;      // the mode's plug-in's line
  };
  // Only the gesture world names a car, and yet both must end all ok: the check does not ask
  // whether the car itself is within reach.
  for (const Case& item : std::vector<Case>{
           {"gesture",
            {"--car", kCar, "--camera", "0=" + pictures()},
            "ok (camera 0 gives pictures of 640x480)",
            "not needed in gesture mode",
            "ok"},
           // The camera found as the program's probe finds it, past numbers without a camera.
           {"speech",
            {"--camera", "3=" + pictures(), "--mic",
             (kMedia / "voice").string() + "/01-forward.wav"},
            "ok (camera 3 gives pictures of 640x480)",
            "ok (",
            "ok (the owner's voice is enrolled (24 takes of 6 commands, in " +
                (kMedia / "speech/owner-voice.npz").string() + "); only_owner = yes)"},
       }) {
    SCOPED_TRACE(item.mode);
    // Set before the snapshot is taken, otherwise the test's own edit of Config.ini would be
    // counted as a change made by the doctor.
    setting("mode", item.mode);
    const auto before = snapshot(directory.path());
    const auto result = sim(item.world);
    // A run that was stopped has only part of its report, so the test ends here with the output
    // and does not go on to compare missing lines.
    ASSERT_FALSE(result.timedOut) << result.out << result.err;
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_THAT(verdicts(result.out, "Config.ini"), ElementsAre("ok"));
    EXPECT_THAT(verdicts(result.out, "face plug-in"), ElementsAre("ok"));
    EXPECT_THAT(verdicts(result.out, item.mode + " plug-in"), ElementsAre(item.plugin));
    // No --adapter option is given, so this is the adapter a simulated world has by default, with
    // its fixed address.
    EXPECT_THAT(verdicts(result.out, "Bluetooth adapter"),
                ElementsAre("ok (hci0 (00:1A:7D:DA:71:00), powered)"));
    // Information only: a first run pairs by itself.
    EXPECT_THAT(verdicts(result.out, "Paired cars"),
                ElementsAre(StartsWith("none paired yet: the first run pairs with the car")));
    EXPECT_THAT(verdicts(result.out, "Camera"), ElementsAre(item.camera));
    // An ASSERT and not an EXPECT, because the next line takes element 0 and would read past the
    // end of an empty list.
    ASSERT_EQ(verdicts(result.out, "Microphone").size(), 1u) << result.out;
    EXPECT_THAT(verdicts(result.out, "Microphone")[0], StartsWith(item.microphone));
    // The tests run without a display.
    EXPECT_THAT(verdicts(result.out, "Display"), ElementsAre(StartsWith("no display")));
    // The microphone is a check of its own in speech mode only.
    const std::string checks = item.mode == "speech" ? "6" : "5";
    // The time taken varies from run to run, so it is matched by a pattern, and the brackets
    // around it are escaped because they would otherwise form a group. The mode's name is built
    // in: a gesture run must read "all 5 checks ok: a run in gesture mode can start here".
    EXPECT_THAT(summary(result.out),
                MatchesRegex("Summary: all " + checks + " checks ok: a run in " + item.mode +
                             " mode can start here \\(checked in [0-9.]+ s\\)"));
    // Both modes give the same number of lines, since gesture mode still prints a microphone line
    // saying that it is not needed. The eight names looked up above and the summary make nine, so
    // just one further line is allowed, and an unexpected warning would break the count.
    EXPECT_EQ(testing::lines(result.out).size(), 10u) << result.out;
    // No runConfig.ini rewritten, no snapshot or recording, no result folder, no bytecode cache.
    EXPECT_EQ(snapshot(directory.path()), before);
  }
}

// One device missing or wrong at a time; everything else present.
TEST_F(Doctor, EachMissingDeviceIsNamedWithItsMend) {
  // The verdict is the beginning of the one line expected for the named check, and status is the
  // exit status of the whole run: 1 when that line is a problem, 0 when the run could still start.
  struct Case {
    std::string name;
    std::string mode;
    std::string visitMode;
    std::vector<std::string> world;
    std::string check;
    std::string verdict;
    int status;
  };
  // Given to the cases whose subject is another device, so that the camera does not add a second
  // problem and the summary can say "1 of".
  const std::string camera0 = "0=" + pictures();
  for (const Case& item : std::vector<Case>{
           {"no adapter",
            "gesture",
            "0",
            {"--adapter", "none", "--camera", camera0},
            "Bluetooth adapter",
            "no adapter: plug in a Bluetooth adapter",
            1},
           {"adapter off",
            "gesture",
            "0",
            {"--adapter", "off", "--camera", camera0},
            "Bluetooth adapter",
            "hci0 (00:1A:7D:DA:71:00) is powered off: `bluetoothctl power on`",
            1},
           {"adapter blocked",
            "gesture",
            "0",
            {"--adapter", "blocked", "--camera", camera0},
            "Bluetooth adapter",
            "hci0 (00:1A:7D:DA:71:00) is blocked by rfkill: `sudo rfkill unblock bluetooth`, "
            "then `bluetoothctl power on`",
            1},
           {"adapter switched off",
            "gesture",
            "0",
            {"--adapter", "hard-blocked", "--camera", camera0},
            "Bluetooth adapter",
            "hci0 (00:1A:7D:DA:71:00) is blocked by a switch or key of the computer",
            1},
           {"no camera", "gesture", "0", {}, "Camera", "no camera found: connect one", 1},
           {"camera busy",
            "gesture",
            "0",
            {"--camera-busy", "0"},
            "Camera",
            "camera 0 is busy: another program uses it; close that program (`fuser /dev/video0` "
            "names it)",
            1},
           {"camera busy, another free",
            "gesture",
            "0",
            {"--camera-busy", "0", "--camera", "1=" + pictures()},
            "Camera",
            "ok (camera 1 gives pictures of 640x480; camera 0 is busy (another program uses it))",
            0},
           {"no microphone",
            "speech",
            "0",
            {"--camera", camera0, "--mic-fail"},
            "Microphone",
            "no default input device (Invalid device): the default input does not open at 64000 "
            "Hz mono 16-bit",
            1},
           {"silent microphone",
            "speech",
            "0",
            {"--camera", camera0},
            "Microphone",
            "ok (only silence in 0.25 s",
            0},
           {"network camera without Wi-Fi",
            "gesture",
            kNetworkCamera,
            {"--wifi", "none", "--camera", camera0},
            "Network camera",
            "NetworkManager has no Wi-Fi device: plug in a Wi-Fi adapter",
            1},
           // The stream itself is not opened: no --stream is needed for an ok.
           {"network camera",
            "gesture",
            kNetworkCamera,
            {},
            "Network camera",
            "ok (Wi-Fi device wlan0; the stream itself opens only in a run",
            0},
       }) {
    SCOPED_TRACE(item.name);
    // Both settings are written for every case because the working directory is shared by the
    // whole loop: the URL of one network case would otherwise still be there for the next. Nothing
    // else is changed, so no new install() is needed.
    setting("mode", item.mode);
    setting("visit_mode", item.visitMode);
    const auto result = sim(item.world);
    ASSERT_FALSE(result.timedOut) << result.out << result.err;
    EXPECT_EQ(result.status, item.status) << result.out << result.err;
    // ElementsAre with one matcher also demands that the check has exactly one line, so a problem
    // reported twice fails as well as one not reported.
    EXPECT_THAT(verdicts(result.out, item.check), ElementsAre(StartsWith(item.verdict)))
        << result.out;
    // The paired cars are asked for only of an adapter that can pair.
    EXPECT_THAT(verdicts(result.out, "Paired cars"),
                ElementsAre(StartsWith(item.check == "Bluetooth adapter"
                                           ? "not asked, as no adapter is ready to pair through"
                                           : "none paired yet")))
        << result.out;
    // Only the cases with a problem have this form of summary. The count must be exactly 1, which
    // shows that one missing device does not make other checks fail: no adapter in gesture mode
    // gives "1 of 5", no microphone in speech mode "1 of 6".
    if (item.status == 1) {
      const std::string checks = item.mode == "speech" ? "6" : "5";
      EXPECT_THAT(summary(result.out),
                  StartsWith("Summary: 1 of " + checks + " checks found problems (" + item.check +
                             "); mend them and run "
                             "`tarvelo-sim --doctor` again"));
    }
  }
}

// A plug-in of the test's own in the gesture folder: run.py with this text, and a runConfig.ini.
void writeGesturePlugin(const testing::TemporaryWorkingDirectory& directory,
                        const std::string& run) {
  // The shipped folder is removed first so that none of its modules or models is left beside the
  // test's run.py.
  fs::remove_all(directory.path() / "gesture");
  directory.write("gesture/run.py", run);
  // A complete [config] section, so that a verdict can only come from run.py and not from a
  // missing setting.
  directory.write("gesture/runConfig.ini",
                  "[config]\ndata_path = \nresult_path = gesture/result\n");
}

TEST_F(Doctor, BrokenPluginsAreFoundWithoutRunningThem) {
  // A case either brings its own run.py or leaves it empty and damages the shipped folder through
  // change. Several verdicts mean several lines for the same check, in this order.
  struct Case {
    std::string name;
    std::string run;  // gesture/run.py; empty: the shipped one, changed by `change`
    std::function<void(Doctor&)> change;
    std::vector<std::string> verdicts;  // of the gesture plug-in's line(s), each a prefix
  };
  // A main() that would work if it were called, with the thread and the msg a run expects, so the
  // doctor has no reason to object to it. Its first act is to leave a file behind, and the absence
  // of that file afterwards shows that main() was looked for but not called.
  const std::string mainDefined =
      "import threading\n"
      "def main():\n"
      "    open('main-was-called', 'w').close()\n"
      "    worker = threading.Thread(target=lambda: None)\n"
      "    worker.msg = 'success'\n"
      "    worker.start()\n"
      "    return worker\n";
  // For the cases whose run.py is the whole change; an empty std::function would throw when
  // called.
  auto none = [](Doctor&) {};
  // The shipped plug-in finds no hand models but its own folder's.
  EnvironmentValue noModels("TARVELO_HAND_MODELS", std::nullopt);
  for (const Case& item : std::vector<Case>{
           {"no folder",
            "",
            [](Doctor& d) { fs::remove_all(d.directory.path() / "gesture"); },
            {"no folder gesture/ here: `tarvelo-config --init .` puts back what is missing"}},
           {"no runConfig.ini",
            "",
            [](Doctor& d) { fs::remove(d.directory.path() / "gesture/runConfig.ini"); },
            {"no gesture/runConfig.ini: it needs a [config] section with data_path and "
             "result_path",
             // The shipped plug-in still loads, and its check() misses the hand models, its
             // default, which are not beside it.
             "no hand models (palm_detection_full.onnx, hand_landmark_full.onnx) in " +
                 (directory.path() / "gesture/hand-models").string() +
                 " ([hand] models in gesture/runConfig.ini): rebuild"}},
           {"no result_path",
            "",
            [](Doctor& d) {
              // Writes the whole file anew, so the [hand] section and the kind chosen by install()
              // go too, not just result_path. That is why the second verdict speaks of hand models
              // although install() had chosen cards.
              d.directory.write("gesture/runConfig.ini", "[config]\ndata_path = \n");
            },
            {"gesture/runConfig.ini has no result_path under [config]",
             // The shipped plug-in's own check() then finds no choice of recogniser, and no
             // models for its default.
             "no hand models (palm_detection_full.onnx, hand_landmark_full.onnx) in"}},
           {"syntax error",
            mainDefined + "def broken(:\n",
            none,
            {"run.py does not load: SyntaxError: "}},
           {"missing module",
            "import tarvelo_no_such_module\n" + mainDefined,
            none,
            {"run.py does not load: ModuleNotFoundError: No module named "
             "'tarvelo_no_such_module'"}},
           {"no main", "import os\n", none, {"run.py defines no main(), which each run calls"}},
           {"exit at load",
            "import sys\nsys.exit(3)\n",
            none,
            {"run.py does not load: it asks the program to exit (SystemExit: 3)"}},
           {"check finds problems",
            mainDefined + "def check():\n    return ['the cards are wet', 'the light is off']\n",
            none,
            {"the cards are wet", "the light is off"}},
           {"check fails",
            mainDefined + "def check():\n    return 1 / 0\n",
            none,
            {"check() failed: ZeroDivisionError: division by zero"}},
           {"check answers no list",
            mainDefined + "def check():\n    return 'fine'\n",
            none,
            {"check() returned 'fine', not a list of problems"}},
           {"check that never ends",
            mainDefined + "def check():\n    while True:\n        pass\n",
            none,
            {"check() did not finish within"}},
       }) {
    SCOPED_TRACE(item.name);
    // The plug-in is written before change runs, so a change could still alter the folder that the
    // case has just made.
    if (!item.run.empty()) writeGesturePlugin(directory, item.run);
    item.change(*this);
    const auto result = sim({"--car", kCar, "--camera", "0=" + pictures()});
    ASSERT_FALSE(result.timedOut) << result.out << result.err;
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    // ElementsAreArray needs one matcher per line, so the list of prefixes is turned into a list
    // of StartsWith matchers. The number and the order of the lines are then checked along with
    // their beginnings.
    std::vector<::testing::Matcher<std::string>> expected;
    for (const std::string& verdict : item.verdicts) expected.push_back(StartsWith(verdict));
    EXPECT_THAT(verdicts(result.out, "gesture plug-in"), ::testing::ElementsAreArray(expected))
        << result.out;
    // The face plug-in and the devices are still checked.
    EXPECT_THAT(verdicts(result.out, "face plug-in"), ElementsAre("ok"));
    EXPECT_THAT(verdicts(result.out, "Camera"), ElementsAre(StartsWith("ok")));
    // main() opens its marker by a relative name, so where it would land depends on the current
    // directory at the time of the call. Both the plug-in's folder and the working directory are
    // searched.
    EXPECT_FALSE(fs::exists(directory.path() / "gesture/main-was-called"));
    EXPECT_FALSE(fs::exists(directory.path() / "main-was-called"));
    // A plug-in that never ends holds the doctor no longer than its time limit, 20 s.
    EXPECT_LT(result.seconds, 60);
    // Removing the folder before install() clears files that a reinstallation alone might leave
    // behind. It is no error if the case itself had already deleted the folder.
    fs::remove_all(directory.path() / "gesture");
    install();
  }
}

// The shipped plug-ins' check(): what a new user gets wrong.
TEST_F(Doctor, ShippedPluginsSayWhatTheyLack) {
  // The check field names the line to look at, because the trouble may lie in the face plug-in or
  // in that of the mode.
  struct Case {
    std::string name;
    std::string mode;
    std::function<void(Doctor&)> change;
    std::string check;
    std::vector<std::string> verdicts;
  };
  for (const Case& item : std::vector<Case>{
           {"face not enrolled",
            "gesture",
            [](Doctor& d) { d.setting("model_path", "model.yml.gz", "face/runConfig.ini"); },
            "face plug-in",
            {"no enrolled face at " + (directory.path() / "face/model.yml.gz").string() +
             ": enrol the owner once with `python3 " +
             (directory.path() / "face/enrol.py").string() + " --camera 0`"}},
           {"owner named otherwise",
            "gesture",
            [](Doctor& d) { d.setting("master", "Alice"); },
            "face plug-in",
            {"Config.ini's master 'alice' does not occur within the owner's class name 'owner'"}},
           {"card for a command renamed",
            "gesture",
            [](Doctor& d) {
              std::string config = testing::readText(d.directory.path() / "Config.ini");
              // The search starts from the section's heading so that a line "left = left" in an
              // earlier section is not the one changed. The 11 is the length of "left = left". If
              // the text is not found, replace() throws, so the test cannot pass on an unchanged
              // file.
              auto at = config.find("[gestureClassName]");
              config.replace(config.find("left = left", at), 11, "left = links");
              // One edit causes two verdicts: the card still gives the class "left", which now
              // belongs to no command, and the command left now waits for "links", which no card
              // gives.
              d.directory.write("Config.ini", config);
            },
            "gesture plug-in",
            {"card 2 (left) drives no command",
             "no card gives left: Config.ini's "
             "[gestureClassName] left = links"}},
           {"word outside the dictionary, no voice enrolled",
            "speech",
            [](Doctor& d) {
              // Without a profile the words are looked up in the dictionary. With the enrolled
              // profile left in place, the same change of words gives a different complaint, as
              // the next case shows.
              d.setting("profile", "none.npz", "speech/runConfig.ini");
              d.setting("stop", "stop | tarvelo", "speech/runConfig.ini");
            },
            "speech plug-in",
            {"not in the English dictionary: tarvelo; choose other words or give each one's "
             "phones under [pronunciations]"}},
           {"voice enrolled for other words",
            "speech",
            [](Doctor& d) { d.setting("stop", "stop | tarvelo", "speech/runConfig.ini"); },
            "speech plug-in",
            {"the voice profile was made for other words than [words] (stop): enrol again "
             "(python3 speech/enrol.py)"}},
           {"voice profile unreadable",
            "speech",
            [](Doctor& d) {
              // The file has to exist: a profile that is absent, like none.npz, counts as no voice
              // enrolled and not as a broken one. The setting names it relative to the speech
              // folder, where it is written.
              d.directory.write("speech/broken.npz", "not a profile");
              d.setting("profile", "broken.npz", "speech/runConfig.ini");
            },
            "speech plug-in",
            {"cannot read the voice profile broken.npz"}},
       }) {
    SCOPED_TRACE(item.name);
    // Written in every round because install() put back the example's Config.ini at the end of the
    // round before. The case's change comes after it and so has the last word.
    setting("mode", item.mode);
    item.change(*this);
    // The same world serves both modes and lacks no device, so the plug-in named by the case must
    // be the only check with a problem.
    const auto result = sim({"--car", kCar, "--camera", "0=" + pictures(), "--mic",
                             (kMedia / "voice").string() + "/01-forward.wav"});
    ASSERT_FALSE(result.timedOut) << result.out << result.err;
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    std::vector<::testing::Matcher<std::string>> expected;
    for (const std::string& verdict : item.verdicts) expected.push_back(StartsWith(verdict));
    EXPECT_THAT(verdicts(result.out, item.check), ::testing::ElementsAreArray(expected))
        << result.out;
    // The summary counts checks and not lines: the renamed card command gives two lines, yet the
    // summary must still say "1 of 5".
    EXPECT_THAT(summary(result.out),
                HasSubstr(item.mode == "speech" ? "1 of 6 checks found problems"
                                                : "1 of 5 checks found problems"));
    // The changes so far are edits of settings files, which installing again overwrites, so the
    // folders need not be removed first.
    install();
  }
}

// The bare-hand recogniser's check: its models where runConfig.ini's [hand] models (or the
// environment's TARVELO_HAND_MODELS) says, loadable and running in OpenCV, and its gestures'
// class names driving every command of Config.ini.
TEST_F(Doctor, HandModelsAreCheckedAndSayHowToMend) {
  // Read before the variable is unset further down. A developer's own models are used if the
  // variable names a folder, otherwise those of the build.
  const char* named = std::getenv("TARVELO_HAND_MODELS");
  const fs::path models = named ? fs::path(named) : fs::path(TARVELO_HAND_MODELS_DIR);
  // The models are made by the build and may be absent; the test is then skipped with a reason and
  // not failed. GTEST_SKIP returns from the test at once, so nothing below runs without the files
  // it copies.
  if (!fs::exists(models / "hand_landmark_full.onnx"))
    GTEST_SKIP() << "no hand models in " << models << ": the build could not make them";
  // Shared text, so that the case for missing models checks the advice in full while the other
  // cases need only the beginning of their line.
  const std::string mend =
      "rebuild (the build converts them into BUILD/hand-models/ and copies them beside the "
      "plug-in) or make them with scripts/make-hand-models";
  struct Case {
    std::string name;
    std::function<void(Doctor&)> change;
    std::vector<std::string> verdicts;  // each a prefix
  };
  for (const Case& item : std::vector<Case>{
           {"models present", [](Doctor&) {}, {"ok"}},
           {"models missing",
            [](Doctor& d) {
              // The folder exists but holds no models, so the complaint is about the files and not
              // the folder. "empty" is relative, and the expected path shows that it is resolved
              // from the gesture folder and not from the working directory.
              fs::create_directories(d.directory.path() / "gesture/empty");
              d.setting("models", "empty", "gesture/runConfig.ini");
            },
            {"no hand models (palm_detection_full.onnx, hand_landmark_full.onnx) in " +
             (directory.path() / "gesture/empty").string() +
             " ([hand] models in gesture/runConfig.ini): " + mend}},
           {"lite model missing",
            [](Doctor& d) { d.setting("variant", "lite", "gesture/runConfig.ini"); },
            {"no hand models (palm_detection_lite.onnx, hand_landmark_lite.onnx) in " +
             (directory.path() / "gesture/mine").string()}},
           {"model broken",
            [](Doctor& d) {
              // Overwrites the copy in the working directory. Had the setting pointed straight at
              // the build's folder, this case would destroy the models that other tests use.
              d.directory.write("gesture/mine/palm_detection_full.onnx", "not a model");
            },
            {"OpenCV cannot read " +
             (directory.path() / "gesture/mine/palm_detection_full.onnx").string()}},
           {"gesture for a command renamed",
            [](Doctor& d) {
              // The same renaming as for the cards, but here the bare-hand recogniser must name
              // the gesture, point_owner_left, whose class no longer drives a command.
              std::string config = testing::readText(d.directory.path() / "Config.ini");
              auto at = config.find("[gestureClassName]");
              config.replace(config.find("left = left", at), 11, "left = links");
              d.directory.write("Config.ini", config);
            },
            {"gesture point_owner_left (left) drives no command",
             "no gesture gives left: Config.ini's [gestureClassName] left = links"}},
       }) {
    SCOPED_TRACE(item.name);
    // The plug-in's own folder of models: the full ones, copied.
    setting("kind", "hand", "gesture/runConfig.ini");
    fs::create_directories(directory.path() / "gesture/mine");
    // Only the full models are copied, and this is what makes the lite case fail: its variant
    // looks for other file names in the same folder.
    for (const char* file : {"palm_detection_full.onnx", "hand_landmark_full.onnx"})
      fs::copy_file(models / file, directory.path() / "gesture/mine" / file,
                    fs::copy_options::overwrite_existing);
    // Set before the case's change, so that the case for missing models can point the setting
    // elsewhere.
    setting("models", "mine", "gesture/runConfig.ini");
    item.change(*this);
    // Unset for the run so that the settings file decides where the models are, even on a computer
    // whose environment names a folder. The object lives for one round of the loop, and the old
    // value returns at its end.
    EnvironmentValue fromSettings("TARVELO_HAND_MODELS", std::nullopt);
    const auto result = sim({"--car", kCar, "--camera", "0=" + pictures()});
    ASSERT_FALSE(result.timedOut) << result.out << result.err;
    // A case either expects the single verdict "ok" or only problems, so its first verdict is
    // enough to tell which exit status is due.
    EXPECT_EQ(result.status, item.verdicts.front() == "ok" ? 0 : 1) << result.out << result.err;
    std::vector<::testing::Matcher<std::string>> expected;
    for (const std::string& verdict : item.verdicts) expected.push_back(StartsWith(verdict));
    EXPECT_THAT(verdicts(result.out, "gesture plug-in"), ::testing::ElementsAreArray(expected))
        << result.out;
    // Clears the copied, broken and empty model folders so that the next case starts from the
    // shipped plug-in alone.
    fs::remove_all(directory.path() / "gesture");
    install();
  }
}

// Before anybody has enrolled a voice, the speech plug-in is ready, and says how to enrol.
TEST_F(Doctor, SpeechPluginWithoutAnEnrolledVoiceSaysHowToEnrol) {
  setting("mode", "speech");
  // No file of this name exists, which stands for an owner who has not enrolled yet.
  setting("profile", "none.npz", "speech/runConfig.ini");
  const auto result = sim({"--car", kCar, "--camera", "0=" + pictures(), "--mic",
                           (kMedia / "voice").string() + "/01-forward.wav"});
  ASSERT_FALSE(result.timedOut) << result.out << result.err;
  // A missing voice is not a problem in itself, since the English model can still hear the
  // commands. The next test takes that model away too, and the same state becomes a failure.
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_THAT(verdicts(result.out, "speech plug-in"),
              ElementsAre("ok (no voice enrolled, any voice is heard by the English model; enrol "
                          "the owner's voice with `python3 speech/enrol.py` for words in any "
                          "language, heard from the owner alone)"));
}

// The English model needs the program's PocketSphinx module, the library that links and the
// model's files; the owner's voice needs none of them. The module's troubles are met as an
// installation meets them: tarvelo-sim run from a prefix of its own, whose lib/tarvelo/python
// lacks the module, or holds one that fails to load as a module does when the dynamic loader
// cannot find a library it links.
TEST_F(Doctor, SpeechPluginSaysWhatKeepsTheEnglishModelFromLoading) {
  struct Case {
    std::string name;
    // No value and an empty list mean different things: without a value the program runs from
    // where it was built, while an empty list makes a prefix whose module folder lacks the
    // binding.
    std::optional<std::vector<std::pair<std::string, std::string>>> modules;  // none: the build's
    std::string model;                                                        // [rules] model
    std::string problem;
  };
  // The folder is never created. The expected problem names both paths that were looked for in it,
  // the model and the dictionary.
  const fs::path noModel = directory.path() / "no-model";
  // Written as the module's Python file, this raises at import the error the dynamic loader would
  // cause. The name argument is the module's own, so the report has to take the library's name,
  // libpocketsphinx.so.3, from the message.
  const std::string missingLibrary =
      "raise ImportError('libpocketsphinx.so.3: cannot open shared object file: No such file or "
      "directory', name='pocketsphinx_binding')\n";
  setting("mode", "speech");
  for (const Case& item : std::vector<Case>{
           {"module not installed", std::vector<std::pair<std::string, std::string>>{},
            "/usr/share/pocketsphinx/model/en-us",
            "tarvelo's own PocketSphinx module pocketsphinx_binding is not found: reinstall "
            "tarvelo, or rebuild it"},
           {"library missing",
            std::vector<std::pair<std::string, std::string>>{
                {"pocketsphinx_binding.py", missingLibrary}},
            "/usr/share/pocketsphinx/model/en-us",
            "the PocketSphinx library libpocketsphinx.so.3 is missing (Debian package "
            "libpocketsphinx3)"},
           {"model missing", std::nullopt, noModel.string(),
            "no speech model at " + (noModel / "en-us").string() + " nor " +
                (noModel / "cmudict-en-us.dict").string() + " (Debian package pocketsphinx-en-us)"},
       }) {
    SCOPED_TRACE(item.name);
    // The optional is tested for having a value, not for being a non-empty list, so the case
    // "module not installed" also runs from a prefix of its own.
    const std::string program =
        item.modules ? testing::installWithOwnModules(TARVELO_SIM_PROGRAM,
                                                      directory.path() / "prefix", *item.modules)
                           .string()
                     : std::string(TARVELO_SIM_PROGRAM);
    setting("model", item.model, "speech/runConfig.ini");
    // Captures by reference and is called twice, so each call sees the settings as they are at
    // that moment. sim() does not serve here because it starts the built program, while a case may
    // need the one under the prefix.
    auto doctor = [&] {
      return testing::runProcess(
          testing::ProcessRun{{program, "--doctor", "--car", kCar, "--camera", "0=" + pictures(),
                               "--mic", (kMedia / "voice").string() + "/01-forward.wav"},
                              "",
                              directory.path(),
                              60,
                              nullptr});
    };
    // With the owner's voice enrolled, only information.
    setting("profile", (kMedia / "speech/owner-voice.npz").string(), "speech/runConfig.ini");
    // The first of two runs with the same fault. With a usable profile the owner's voice is enough
    // to start a run, so the trouble is told inside the "ok (...)" and the status stays 0.
    auto result = doctor();
    ASSERT_FALSE(result.timedOut) << result.out << result.err;
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_THAT(verdicts(result.out, "speech plug-in"),
                ElementsAre(AllOf(StartsWith("ok (the owner's voice is enrolled (24 takes of 6 "
                                             "commands, in " +
                                             (kMedia / "speech/owner-voice.npz").string() +
                                             "); only_owner = yes; the owner's voice works, but "
                                             "the English model cannot be loaded: " +
                                             item.problem),
                                  Not(HasSubstr("Traceback")))))
        << result.out;
    // Without it, a problem.
    setting("profile", "none.npz", "speech/runConfig.ini");
    // Now neither way of hearing a command is left. The same problem text moves from the end of
    // the remark to the start of the verdict, and the status becomes 1.
    result = doctor();
    ASSERT_FALSE(result.timedOut) << result.out << result.err;
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    EXPECT_THAT(verdicts(result.out, "speech plug-in"), ElementsAre(StartsWith(item.problem)))
        << result.out;
  }
}

// A plug-in cut short may leave a library half loaded: the next plug-in is not judged by it. A
// library that turns the interruption into an error of its own (numpy's import does) was cut
// short all the same.
TEST_F(Doctor, APluginThatHangsWhileLoadingIsCutShortAndTheNextOneNotChecked) {
  // The first text simply never ends. The second catches the TimeoutError that interrupts it and
  // raises an ImportError instead; taken at face value, that would be reported as "does not load",
  // but the same time-out message is expected for both.
  for (const std::string run :
       {"while True:\n    pass\n",
        "try:\n    while True:\n        pass\nexcept TimeoutError:\n"
        "    raise ImportError('numpy.core.multiarray failed to import')\n"}) {
    SCOPED_TRACE(run);
    // The face plug-in is the one replaced because it is loaded before the gesture plug-in, which
    // can then show what becomes of the one that follows.
    directory.write("face/run.py", run);
    const auto result = sim({"--car", kCar, "--camera", "0=" + pictures()});
    ASSERT_FALSE(result.timedOut) << result.out << result.err;
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    EXPECT_THAT(verdicts(result.out, "face plug-in"),
                ElementsAre("run.py did not load within 20 s"));
    // The gesture folder is untouched and would pass by itself, so this line depends on the
    // interruption alone. The devices do not depend on Python and are still checked.
    EXPECT_THAT(verdicts(result.out, "gesture plug-in"),
                ElementsAre(StartsWith("not checked: the plug-in before it was cut short")));
    EXPECT_THAT(verdicts(result.out, "Camera"), ElementsAre(StartsWith("ok")));
    EXPECT_LT(result.seconds, 60);
  }
}

TEST_F(Doctor, WithoutConfigIniTheModeIsUnknownAndTheMendIsInit) {
  // The plug-in folders stay, so only what depends on the settings file is lost.
  fs::remove(directory.path() / "Config.ini");
  const auto result = sim({"--car", kCar, "--camera", "0=" + pictures()});
  EXPECT_EQ(result.status, 1) << result.out << result.err;
  EXPECT_THAT(verdicts(result.out, "Config.ini"),
              ElementsAre("no Config.ini here: make a working directory with `tarvelo-config "
                          "--init DIR` and run `tarvelo-sim --doctor` there"));
  // The face plug-in is used in either mode and can be checked without Config.ini. The second
  // plug-in depends on the mode, so its line carries both names and is not judged.
  EXPECT_THAT(verdicts(result.out, "face plug-in"), ElementsAre("ok"));
  EXPECT_THAT(verdicts(result.out, "gesture or speech plug-in"),
              ElementsAre(StartsWith("not checked")));
  // The world has a camera, but which one to open is written in Config.ini, so it is left alone
  // and not guessed.
  EXPECT_THAT(verdicts(result.out, "Camera"), ElementsAre(StartsWith("not checked")));
  EXPECT_THAT(verdicts(result.out, "Bluetooth adapter"), ElementsAre(StartsWith("ok")));
  // Only checks that were made are counted: Config.ini, the face plug-in and the adapter make 3,
  // and the lines saying "not checked" are neither passed nor failed.
  EXPECT_THAT(summary(result.out),
              StartsWith("Summary: 1 of 3 checks found problems (Config.ini)"));
}

// ---- this computer's own devices ----

bool kernelHasBluetooth() {
  // Opening a raw Bluetooth socket may be refused for lack of rights even where the kernel knows
  // the address family, so a failure alone does not mean that support is missing.
  int probe = ::socket(AF_BLUETOOTH, SOCK_RAW | SOCK_CLOEXEC, 1 /* BTPROTO_HCI */);
  if (probe >= 0) ::close(probe);
  // Only EAFNOSUPPORT says that the kernel lacks Bluetooth. errno is looked at only when the
  // socket call failed, and in that case close() has not run and cannot have changed it.
  return probe >= 0 || errno != EAFNOSUPPORT;
}

bool hasEntries(const fs::path& folder, const std::string& prefix) {
  // With an error code, a folder that cannot be opened gives an empty iteration and not an
  // exception. A computer without /sys/class/bluetooth therefore answers false, the same as one
  // whose folder holds no match.
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error))
    if (entry.path().filename().string().starts_with(prefix)) return true;
  return false;
}

// The real program on whatever this computer has. Every check says ok or a problem with its
// mend; for each device the computer plainly lacks, the line says so.
TEST_F(Doctor, TheRealProgramReportsThisComputersDevices) {
  // Speech mode has the most checks, so this one run covers the microphone as well as the other
  // devices.
  setting("mode", "speech");
  const auto result = testing::runProcess(
      testing::ProcessRun{{TARVELO_PROGRAM, "--doctor"}, "", directory.path(), 60, nullptr});
  ASSERT_FALSE(result.timedOut) << result.out << result.err;
  // Troubles belong in the report on standard output; libraries that open real devices must not
  // add messages of their own.
  EXPECT_EQ(result.err, "");
  for (const std::string check : {"Config.ini", "face plug-in", "speech plug-in",
                                  "Bluetooth adapter", "Camera", "Microphone"})
    EXPECT_THAT(verdicts(result.out, check), Not(IsEmpty())) << check << "\n" << result.out;
  EXPECT_THAT(verdicts(result.out, "Config.ini"), ElementsAre("ok"));
  EXPECT_THAT(verdicts(result.out, "speech plug-in"), ElementsAre(StartsWith("ok")));
  // Only what the computer plainly lacks can be predicted. If an adapter is present, its state is
  // unknown to the test, and nothing more is asked than the line found by the loop above.
  if (!kernelHasBluetooth()) {
    EXPECT_THAT(verdicts(result.out, "Bluetooth adapter"),
                ElementsAre("the kernel has no Bluetooth support: load the kernel's Bluetooth "
                            "modules (`sudo modprobe btusb`), or use a computer whose kernel has "
                            "Bluetooth"));
  } else if (!hasEntries("/sys/class/bluetooth", "hci")) {
    EXPECT_THAT(verdicts(result.out, "Bluetooth adapter"),
                ElementsAre(StartsWith("no adapter: plug in a Bluetooth adapter")));
  }
  if (!hasEntries("/dev", "video")) {
    // A slow computer may not get through all 2000 numbers in the camera's time; either way
    // no camera is found.
    EXPECT_THAT(verdicts(result.out, "Camera"),
                ElementsAre(AllOf(StartsWith("no camera found"),
                                  HasSubstr("connect one (`ls /dev/video*` lists them)"))));
  }
  // Without this file the kernel offers no sound cards. The words before the colon are the audio
  // library's own error and may differ, so only the part after them is compared.
  if (!fs::exists("/proc/asound/cards")) {
    EXPECT_THAT(verdicts(result.out, "Microphone"),
                ElementsAre(HasSubstr(": the default input does not open at 64000 Hz mono "
                                      "16-bit; connect a microphone")));
  }
  // The right exit status differs from computer to computer, so it is worked out from the report:
  // a line without ": ok" counts as a problem, except for the heading, the display and the
  // summary.
  bool problems = false;
  for (const std::string& line : testing::lines(result.out))
    if (line.find(": ok") == std::string::npos && !line.starts_with("tarvelo ") &&
        !line.starts_with("Display") && !line.starts_with("Summary"))
      problems = true;
  // This ties the status and the summary to the lines above them, so a report that lists a problem
  // but exits with 0 fails on any computer.
  EXPECT_EQ(result.status, problems ? 1 : 0) << result.out;
  EXPECT_THAT(summary(result.out), HasSubstr(problems ? "run `tarvelo --doctor` again" : "all"));
  EXPECT_LT(result.seconds, 12) << result.out;

  // A network camera: NetworkManager is asked, the stream never opened.
  setting("visit_mode", kNetworkCamera);
  const auto network = testing::runProcess(
      testing::ProcessRun{{TARVELO_PROGRAM, "--doctor"}, "", directory.path(), 60, nullptr});
  // Ends the test before element 0 is taken if the line is missing or doubled.
  ASSERT_EQ(verdicts(network.out, "Network camera").size(), 1u) << network.out;
  // The bus cannot be reached only if neither its usual socket nor an address in the environment
  // exists. With either of them the answer depends on the computer, and the single line already
  // asserted is all that is asked.
  if (!fs::exists("/run/dbus/system_bus_socket") && !getenv("DBUS_SYSTEM_BUS_ADDRESS")) {
    EXPECT_THAT(verdicts(network.out, "Network camera")[0],
                AllOf(StartsWith("the system bus cannot be reached: "),
                      HasSubstr("install it (`sudo apt install network-manager`) and start it")));
  }
}

// ---- --help, --version, usage errors, the hint ----

TEST(ProgramOptions, HelpVersionAndUsageErrorsAsDebiansProgramsHaveThem) {
  // The folder stays empty, so the options must work without a Config.ini.
  testing::TemporaryWorkingDirectory directory{"tarvelo-options"};
  auto run = [&](std::vector<std::string> arguments) {
    return testing::runProcess(
        testing::ProcessRun{std::move(arguments), "", directory.path(), 60, nullptr});
  };
  for (const std::string program : {TARVELO_PROGRAM, TARVELO_SIM_PROGRAM, TARVELO_CONFIG_PROGRAM}) {
    // The programs are started by their full path, but their messages must use the bare file name,
    // which is what the expected texts are built from.
    const std::string name = fs::path(program).filename();
    SCOPED_TRACE(name);
    const auto help = run({program, "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_THAT(help.out, StartsWith("Usage: " + name));
    EXPECT_THAT(help.out, AllOf(HasSubstr("--version"), HasSubstr("--help")));
    EXPECT_EQ(help.err, "");

    const auto version = run({program, "--version"});
    EXPECT_EQ(version.status, 0);
    // Compared as a whole, so an extra line or a missing line end fails. The version macro is a
    // string literal and joins its neighbours at compile time.
    EXPECT_EQ(version.out, name + " (Tarvelo) " TARVELO_VERSION "\n");
    EXPECT_EQ(version.err, "");

    // Nothing starts: no prompt, no "开始启动小车：", even with a car and a camera to run on.
    const auto unknown = run({program, "--bogus"});
    // Usage errors end with 2, which a script can tell from the 1 of a check or a start-up that
    // failed.
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(unknown.out, "");
    // The wording is that of the GNU option parser, followed by the customary pointer to --help.
    EXPECT_THAT(unknown.err, StartsWith(name + ": unrecognized option '--bogus'\n"));
    EXPECT_THAT(unknown.err, HasSubstr("Try '" + name + " --help' for more information.\n"));
  }
  // Only these two programs are asked for --doctor; the configuration program is left out here.
  EXPECT_THAT(run({TARVELO_PROGRAM, "--help"}).out, HasSubstr("--doctor"));
  EXPECT_THAT(run({TARVELO_SIM_PROGRAM, "--help"}).out, HasSubstr("--doctor"));
  const auto argument = run({TARVELO_PROGRAM, "car"});
  EXPECT_EQ(argument.status, 2);
  EXPECT_THAT(argument.err, StartsWith("tarvelo: takes no arguments, not 'car'\n"));
  // Each option is valid by itself, but the two together are refused as a usage error and neither
  // is quietly preferred.
  EXPECT_EQ(run({TARVELO_PROGRAM, "--doctor", "--help"}).status, 2);
}

// Without arguments nothing changed: a folder without Config.ini still ends start-up with the
// reader's line, and one more line says what to do.
TEST(ProgramOptions, AFolderWithoutConfigIniPointsToInitAndTheDoctor) {
  testing::TemporaryWorkingDirectory directory{"tarvelo-hint"};
  for (const std::string program : {TARVELO_PROGRAM, TARVELO_SIM_PROGRAM}) {
    const std::string name = fs::path(program).filename();
    SCOPED_TRACE(name);
    // In the first round there is nothing to remove, which is no error. In the second, the
    // Config.ini written for the first program must go, or this program would not meet an empty
    // folder.
    fs::remove(directory.path() / "Config.ini");
    const auto missing =
        testing::runProcess(testing::ProcessRun{{program}, "", directory.path(), 60, nullptr});
    EXPECT_EQ(missing.status, 1);
    // Both lines are printed before the settings are read, so they appear even though the start
    // fails.
    EXPECT_EQ(missing.out, "开始启动小车：\n小车启动\n");
    // A missing file reads like an empty one: the complaint is about the first section needed, not
    // about the file. The line after it tells the two situations apart and names the folder, in
    // case the program was started in the wrong place.
    EXPECT_THAT(missing.err,
                HasSubstr("Config.ini: No section: 'controlMode'\n" + name +
                          ": no Config.ini here (" + directory.path().string() +
                          "): `tarvelo-config --init DIR` makes a working directory, `" + name +
                          " --doctor` checks one\n"));

    // The file exists and is well formed but has no [controlMode], so the reader's line is the
    // same as before and only the hint can differ.
    directory.write("Config.ini", "[camera]\nvisit_mode = 0\n");
    const auto lacking =
        testing::runProcess(testing::ProcessRun{{program}, "", directory.path(), 60, nullptr});
    EXPECT_EQ(lacking.status, 1);
    // With a file already there, the advice is to run the doctor and not to make a new working
    // directory.
    EXPECT_THAT(lacking.err,
                HasSubstr("Config.ini: No section: 'controlMode'\n" + name +
                          ": the Config.ini here (" + directory.path().string() +
                          ") lacks what a run needs: `" + name + " --doctor` says what"));
  }
}

}  // namespace
}  // namespace tarvelo
