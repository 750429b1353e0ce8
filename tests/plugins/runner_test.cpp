// The plug-in runner on real plug-in fixtures in the embedded interpreter.
#include "plugins/runner.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "core/settings.h"
#include "core/task_loop.h"
#include "plugin_support.h"
#include "plugins/worker.h"
#include "sim/scripted_console.h"
#include "sim/virtual_clock.h"

namespace tarvelo {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The search resumes behind the inserted text, so a replacement that contains the pattern is not
// replaced again: "a" to "aa" turns "aba" into "aabaa" and stops. The pattern must not be empty,
// as find would then match at every position and the loop would not end.
std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Ends every line with a newline, the last one too, which is the form console.transcript() is
// compared in. An empty message becomes a bare newline, and an empty list an empty string.
std::string joinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

// One run of a plug-in fixture and all it should print and return.
struct RunCase {
  std::string name;
  std::string fixture;
  std::string extraSettings;  // appended to runConfig.ini, whose last section is [config]
  std::string input;          // the input file's content
  // Called once the fixture, its settings and the input are in place, just before the expected
  // settings are worked out; nullptr when there is nothing to change.
  std::function<void(const fs::path& workingDirectory)> prepare;
  // Printed lines; "{config}" stands for the full path of runConfig.ini.
  std::vector<std::string> messages;
  // An empty vector is not the same as none: it stands for a run that succeeded and gave no lines.
  std::optional<std::vector<std::string>> lines;  // none: the error result
};

// GoogleTest finds this by argument-dependent lookup and names a failing parameter with it,
// instead of dumping the bytes of the struct.
void PrintTo(const RunCase& runCase, std::ostream* out) {
  *out << runCase.name;
}

// Printed before the plug-in directory is looked at, so even a run without that directory starts
// with it.
const std::string kStart = "开始执行：手势识别";
// The table leaves this line out where main is absent, raises or returns an int, so its presence
// shows that a run got past those points.
const std::string kRemoved = "removed sys.path:";
// A placeholder is needed because the table is built without knowing the temporary directory,
// which each test makes for itself.
const std::string kSettings = "{config}";

std::vector<RunCase> runCases() {
  // Deletes the fixture's results folder with its contents, so that the run fails only when the
  // runner looks for a result. ResultPathIsAFile captures this lambda by value because the stored
  // function is called after runCases has returned.
  auto removeResults = [](const fs::path& directory) {
    fs::remove_all(directory / "gesture/results");
  };
  // Messages are listed in full and in order, since the whole transcript is compared. The first
  // case also mixes line endings: "left:0.9\r\nright:0.1\rstop:0.0" comes back as three lines, the
  // first two ending in "\n" whether they had "\r\n" or "\r", and the last without an ending
  // because the input has none.
  return {
      {"ClassifiesItsInput",
       "classify",
       "",
       "left:0.9\r\nright:0.1\rstop:0.0",
       nullptr,
       {kStart, kRemoved, kSettings},
       std::vector<std::string>{"left:0.9\n", "right:0.1\n", "stop:0.0"}},
      {"ChineseClassNames",
       "classify",
       "",
       "前进:0.9\n后退:0.1\n",
       nullptr,
       {kStart, kRemoved, kSettings},
       std::vector<std::string>{"前进:0.9\n", "后退:0.1\n"}},
      {"EmptyNewestFileGivesNoLines",
       "classify",
       "",
       "",
       nullptr,
       {kStart, kRemoved, kSettings},
       std::vector<std::string>{}},
      {"WorkerReportsAnError",
       "failing_worker",
       "",
       "",
       nullptr,
       {kStart, kRemoved, "返回程序执行错误消息，该消息是：gesture/: 模型文件损坏"},
       std::nullopt},
      {"LingeringWorkerIsAskedToStop",
       "lingering",
       "",
       "",
       nullptr,
       {kStart, kRemoved, "", "正确执行后，终止线程！", kSettings},
       std::vector<std::string>{"stop:0.8\n"}},
      {"NoMain",
       "no_main",
       "",
       "",
       nullptr,
       {kStart, "运行出错啦: gesture/run.py: module 'run' has no attribute 'main'"},
       std::nullopt},
      {"OsErrorAtLoadBeforeMain",
       "load_oserror",
       "when = before\n",
       "",
       nullptr,
       {kStart, "Error loading module: [Errno 2] No such file or directory: 'model.bin'",
        "运行出错啦: gesture/run.py: module 'run' has no attribute 'main'"},
       std::nullopt},
      {"OsErrorAtLoadAfterMain",
       "load_oserror",
       "when = after\n",
       "",
       nullptr,
       {kStart, "Error loading module: [Errno 13] Permission denied: 'weights.bin'", kRemoved,
        kSettings},
       std::vector<std::string>{"right:0.75\n"}},
      {"MainRaisesValueError",
       "raising_main",
       "error = ValueError\n",
       "",
       nullptr,
       {kStart, "运行出错啦: gesture/run.py: 模型不可用"},
       std::nullopt},
      {"MainRaisesKeyError",
       "raising_main",
       "error = KeyError\n",
       "",
       nullptr,
       {kStart, "运行出错啦: gesture/run.py: 'camera'"},
       std::nullopt},
      {"MainRaisesFileNotFoundError",
       "raising_main",
       "error = FileNotFoundError\n",
       "",
       nullptr,
       {kStart, "运行出错啦：FileNotFoundError: gesture/run.py"},
       std::nullopt},
      {"MainRaisesPermissionError",
       "raising_main",
       "error = PermissionError\n",
       "",
       nullptr,
       {kStart, "运行出错啦:PermissionError: gesture/run.py"},
       std::nullopt},
      {"MainRaisesOtherOsError",
       "raising_main",
       "error = IsADirectoryError\n",
       "",
       nullptr,
       {kStart, "运行出错啦:OSError: gesture/run.py"},
       std::nullopt},
      // main's mistakes about its worker are failed runs like any other, and the task goes on.
      {"MainReturnsAnInt",
       "not_a_thread",
       "returns = int\n",
       "",
       nullptr,
       {kStart, "运行出错啦: gesture/run.py: 'int' object has no attribute 'join'",
        "运行出错啦: gesture/run.py: 'int' object has no attribute 'is_alive'"},
       std::nullopt},
      {"WorkerWithoutIsAlive",
       "not_a_thread",
       "returns = no is_alive\n",
       "",
       nullptr,
       {kStart, kRemoved,
        "运行出错啦: gesture/run.py: 'Worker' object has no attribute 'is_alive'"},
       std::nullopt},
      {"WorkerWithoutIdent",
       "not_a_thread",
       "returns = no ident\n",
       "",
       nullptr,
       {kStart, kRemoved, "", "正确执行后，终止线程！",
        "运行出错啦: gesture/run.py: 'Worker' object has no attribute 'ident'"},
       std::nullopt},
      {"WorkerWhoseIdentIsText",
       "not_a_thread",
       "returns = text ident\n",
       "",
       nullptr,
       {kStart, kRemoved, "", "正确执行后，终止线程！",
        "运行出错啦: gesture/run.py: the worker's ident 'worker-1' is not a thread identifier"},
       std::nullopt},
      {"NothingNewGivesTheEarlierResult",
       "silent",
       "",
       "",
       nullptr,
       {kStart, kRemoved, kSettings},
       std::vector<std::string>{"left:0.6\n", "right:0.4\n"}},
      {"UpperCaseExtensionIsNoResult",
       "upper_case",
       "",
       "",
       nullptr,
       {kStart, kRemoved, kSettings,
        "结果文件丢失,请在结果文件夹中确定是否有result.txt且为最新文件:gesture/results"},
       std::nullopt},
      {"MissingResultDirectory",
       "silent",
       "",
       "",
       removeResults,
       {kStart, kRemoved, kSettings, "运行出错啦：FileNotFoundError: gesture/results"},
       std::nullopt},
      {"ResultPathIsAFile",
       "silent",
       "",
       "",
       [removeResults](const fs::path& directory) {
         // The folder has to go first, as a file cannot be opened for writing at the path of a
         // directory.
         removeResults(directory);
         // A path that exists but is no directory gives the general OSError message, while the
         // absent folder of the case before gives the FileNotFoundError one.
         testing::writeFile(directory / "gesture/results", "not a directory");
       },
       {kStart, kRemoved, kSettings, "运行出错啦:OSError: gesture/results"},
       std::nullopt},
  };
}

class PluginRun : public ::testing::TestWithParam<RunCase> {};

// Beyond the messages and the result, each case checks that the process is left as it was: working
// directory, Python search path and loaded modules. These checks hold for failing runs as well,
// since the next run starts in the same process state.
TEST_P(PluginRun, MessagesResultAndWhatTheRunLeavesBehind) {
  const RunCase& runCase = GetParam();
  testing::TemporaryWorkingDirectory directory("tarvelo-plugin-run");
  // Every fixture is installed under the same name, so the expected messages can name gesture/
  // whichever fixture runs.
  testing::installPlugin(directory.path(), runCase.fixture, "gesture");
  fs::path settingsFile = directory.path() / "gesture/runConfig.ini";
  // Appending keeps the fixture's own settings and adds the case's keys to its last section.
  testing::writeFile(settingsFile, runCase.extraSettings, std::ios::app);
  fs::path input = directory.path() / "capturedImg.jpg";
  testing::writeFile(input, runCase.input);
  if (runCase.prepare) runCase.prepare(directory.path());
  // This must come before the run, which rewrites the same file: the oracle needs the settings as
  // they stood, and makes the same change on a copy outside the plug-in directory.
  std::string expectedSettings =
      testing::configparserRewrite(settingsFile, input.string(), directory.path() / "oracle.ini");
  // Starts the interpreter if it does not run yet, so the path recorded here is the one it has
  // before the plug-in's run.
  std::string pathBefore = testing::searchPath();

  sim::VirtualClock clock;
  sim::ScriptedConsole console(clock);
  plugins::Result result =
      plugins::performOperator(console, "run", "手势识别", "gesture", input.string());

  std::vector<std::string> messages;
  for (const auto& message : runCase.messages)
    messages.push_back(replaceAll(message, kSettings, settingsFile.string()));
  // Comparing the whole transcript makes an extra, repeated or misplaced line fail as surely as an
  // absent one.
  EXPECT_EQ(console.transcript(), joinLines(messages));
  if (runCase.lines) {
    EXPECT_FALSE(result.isError());
    EXPECT_THAT(result.lines, ElementsAreArray(*runCase.lines));
  } else {
    EXPECT_TRUE(result.isError());
    EXPECT_TRUE(result.lines.empty());
  }
  EXPECT_EQ(fs::current_path(), directory.path());
  EXPECT_EQ(testing::searchPath(), pathBefore);
  // The file must equal, byte for byte, what configparser writes, layout included. That is
  // expected of the failing cases too, so data_path is stored even when main turns out to be
  // absent.
  EXPECT_EQ(testing::readFile(settingsFile), expectedSettings);
  // An entry left in sys.modules would let a later import of run find this plug-in's module
  // instead of loading its own.
  EXPECT_EQ(testing::pythonEval("import sys", "'run' in sys.modules"), "False");
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Fixtures, PluginRun, ::testing::ValuesIn(runCases()),
                         [](const auto& info) { return info.param.name; });

// For runs that need steps of their own between or after calls. The member order matters: the
// console is built on the clock, and pathBefore is read before the test body runs anything.
struct PlainRun : ::testing::Test {
  testing::TemporaryWorkingDirectory directory{"tarvelo-plugin-run"};
  sim::VirtualClock clock;
  sim::ScriptedConsole console{clock};
  std::string pathBefore = testing::searchPath();

  // The default input is only a path to store in the settings; no test that relies on it creates
  // the file.
  plugins::Result run(const std::string& input = "/tmp/input.jpg") {
    return plugins::performOperator(console, "run", "手势识别", "gesture", input);
  }
  // To be called after the last run of a test; it compares with the state recorded when the
  // fixture was built, so a change left by any of several runs shows.
  void expectRestored() {
    EXPECT_EQ(fs::current_path(), directory.path());
    EXPECT_EQ(testing::searchPath(), pathBefore);
  }
};

// The message names the place as gesture/, relative to the working directory, not by its temporary
// full path.
TEST_F(PlainRun, MissingPluginDirectory) {
  EXPECT_TRUE(run().isError());
  EXPECT_EQ(console.transcript(), kStart + "\n运行出错啦：FileNotFoundError: gesture/\n");
  expectRestored();
}

// As with configparser, which passes over a file it cannot find, the complaint is about the absent
// section and not about the file. The failed run must not create the settings file either.
TEST_F(PlainRun, MissingSettingsFileLacksTheConfigSection) {
  testing::installPlugin(directory.path(), "classify", "gesture");
  fs::remove(directory.path() / "gesture/runConfig.ini");
  EXPECT_TRUE(run().isError());
  auto lines = console.texts();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], kStart);
  EXPECT_EQ(lines[1], "运行出错啦: gesture/runConfig.ini: No section: 'config'");
  EXPECT_FALSE(fs::exists(directory.path() / "gesture/runConfig.ini"));
  expectRestored();
}

// A failure that repeats run after run, as on every frame of a camera, is said once while it
// lasts: a good run, or another failure, ends it, and the next failure is said again.
TEST_F(PlainRun, ARepeatedFailureIsSaidOnceWhileItLasts) {
  // Six runs follow: two without settings, two with unreadable settings, a good one, and one
  // without settings again. Five of them fail, but only the first, third and sixth should be
  // reported.
  testing::installPlugin(directory.path(), "classify", "gesture");
  const fs::path settings = directory.path() / "gesture/runConfig.ini";
  const std::string good = testing::readFile(settings);
  const fs::path input = directory.path() / "capturedImg.jpg";
  testing::writeFile(input, "left:0.9\n");
  // Holds what was last reported from one run to the next. The lambda hands its address to every
  // run, so it has to live as long as the runs do.
  plugins::PluginFailures failures;
  auto runOnce = [&] {
    return plugins::performOperator(console, "run", "手势识别", "gesture", input.string(),
                                    &failures);
  };
  const std::string noSection = "运行出错啦: gesture/runConfig.ini: No section: 'config'";
  const std::string badLine = "运行出错啦: gesture/runConfig.ini: line 1: ";
  fs::remove(settings);
  EXPECT_TRUE(runOnce().isError());
  EXPECT_TRUE(runOnce().isError());
  // Text before any section header does not parse, which makes this a different failure from the
  // absent file and so one to be reported.
  testing::writeFile(settings, "no section header\n");
  EXPECT_TRUE(runOnce().isError());
  EXPECT_TRUE(runOnce().isError());
  testing::writeFile(settings, good);
  EXPECT_FALSE(runOnce().isError());
  fs::remove(settings);
  EXPECT_TRUE(runOnce().isError());
  // Start lines lie between the failures, so the failures are filtered out by their common
  // beginning before they are counted.
  const std::vector<std::string> lines = console.texts();
  std::vector<std::string> said;
  for (const std::string& line : lines)
    if (line.starts_with("运行出错啦")) said.push_back(line);
  ASSERT_EQ(said.size(), 3u) << console.transcript();
  EXPECT_EQ(said[0], noSection);
  // A settings file that does not parse is named once, by the failure's place.
  EXPECT_THAT(said[1], StartsWith(badLine));
  // The place is already given as gesture/runConfig.ini; the parser's own words must not add the
  // full path to it.
  EXPECT_THAT(said[1], ::testing::Not(HasSubstr(directory.path().string())));
  EXPECT_EQ(said[2], noSection);
  // Every run still says that it starts.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), kStart), 6);
  expectRestored();
}

// A syntax error is found before any of the module's code runs, so the start line and one message
// are all that is printed.
TEST_F(PlainRun, AnEntryModuleThatDoesNotCompileIsNamed) {
  testing::installPlugin(directory.path(), "classify", "gesture");
  testing::writeFile(directory.path() / "gesture/run.py", "def main(:\n    pass\n");
  EXPECT_TRUE(run().isError());
  auto lines = console.texts();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[1], StartsWith("运行出错啦: gesture/run.py: "));
  // Python ends the text of a SyntaxError with the file's base name and the line, which shows that
  // the module was compiled under the name of its entry file.
  EXPECT_THAT(lines[1], HasSubstr("(run.py, line 1)"));
  expectRestored();
}

// A working directory with a percent sign in its path: data_path is stored with the sign
// doubled, and the plug-in, reading it with configparser, gets the true path of its input.
TEST(PercentSign, InTheWorkingDirectoryReachesThePluginUnchanged) {
  // Both the directory and the input's name hold a percent sign. Stored singly, "%-" and "%s"
  // would be taken for the start of an interpolation, and configparser would refuse to read the
  // value.
  testing::TemporaryWorkingDirectory directory("tarvelo-100%-sure");
  testing::installPlugin(directory.path(), "classify", "gesture");
  fs::path input = directory.path() / "snap%shot.jpg";
  testing::writeFile(input, "left:0.7\n");
  fs::path settingsFile = directory.path() / "gesture/runConfig.ini";
  std::string expectedSettings =
      testing::configparserRewrite(settingsFile, input.string(), directory.path() / "oracle.ini");

  sim::VirtualClock clock;
  sim::ScriptedConsole console(clock);
  plugins::Result result =
      plugins::performOperator(console, "run", "手势识别", "gesture", input.string());

  EXPECT_FALSE(result.isError()) << console.transcript();
  // The line can only come from the input file, so the plug-in did open the path with its single
  // percent signs.
  EXPECT_THAT(result.lines, ElementsAreArray({"left:0.7\n"}));
  EXPECT_EQ(testing::readFile(settingsFile), expectedSettings);
  // The program's own settings reader has to undo the doubling too, and give back the path as it
  // was passed in.
  EXPECT_EQ(readSettings(settingsFile).get("config", "data_path"), input.string());
}

// run.py is executed afresh for every run as a module that is never registered, with __file__
// naming the entry file.
TEST_F(PlainRun, EntryModuleIsLoadedAfreshWithItsFile) {
  testing::installPlugin(directory.path(), "failing_worker", "gesture");
  fs::path entry = directory.path() / "gesture/run.py";
  EXPECT_TRUE(run().isError());
  // Puts the expression __file__ where the source has the quoted error text, quotes included, so
  // that the second run reports the module's file name as its error. Had the first run's module
  // been reused, the old text would appear again.
  testing::writeFile(entry, replaceAll(testing::readFile(entry), "\"模型文件损坏\"", "__file__"));
  EXPECT_TRUE(run().isError());
  auto lines = console.texts();
  // Each run prints three lines, the start, the search path line and the worker's error, so the
  // errors are at 2 and 5.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[2], "返回程序执行错误消息，该消息是：gesture/: 模型文件损坏");
  EXPECT_EQ(lines[5], "返回程序执行错误消息，该消息是：gesture/: " + entry.string());
  expectRestored();
}

TEST_F(PlainRun, LingeringWorkerEndsOnceItRunsPythonAgain) {
  testing::installPlugin(directory.path(), "lingering", "gesture");
  // Evaluated inside the interpreter, where the worker can be found only by its thread name; the
  // text is compared with "True" because pythonEval returns str() of the value.
  std::string alive = "any(thread.name == 'lingering-worker' for thread in threading.enumerate())";
  ASSERT_FALSE(run().isError()) << console.transcript();
  EXPECT_THAT(console.transcript(), HasSubstr("\n正确执行后，终止线程！\n"));
  // The stop request takes effect when the worker next runs Python code, which it can do only
  // while this thread does not hold the interpreter lock.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The worker is a real thread, so the wait uses real time and not the virtual clock. Each pass
  // takes the interpreter lock for one look and sleeps without it; after five seconds the check
  // below fails instead of the test hanging.
  while (testing::pythonEval("import threading", alive) == "True" &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(testing::pythonEval("import threading", alive), "False");
}

// A fixture that asks to exit, either while its module loads ("top") or inside main. The outcomes
// follow sys.exit: none is status 0, an integer is the status itself, and other text is status 1
// with the text on the error stream.
struct ExitCase {
  std::string where;
  std::string code;
  int status;
  std::string errors;
};

class ExitRequest : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ExitRequest, EndsTheProgramWithItsStatusAfterRestoring) {
  const ExitCase& exitCase = GetParam();
  testing::TemporaryWorkingDirectory directory("tarvelo-plugin-exit");
  testing::installPlugin(directory.path(), "exit_request", "gesture");
  // Adds the two keys to the end of the settings, where they fall into the section that is open
  // there.
  testing::writeFile(directory.path() / "gesture/runConfig.ini",
                     "where = " + exitCase.where + "\ncode = " + exitCase.code + "\n",
                     std::ios::app);
  std::string pathBefore = testing::searchPath();
  sim::VirtualClock clock;
  sim::ScriptedConsole console(clock);

  // Stays empty when performOperator returns normally, which keeps a run that never asked to exit
  // apart from one that exits with 0.
  std::optional<int> status;
  try {
    plugins::performOperator(console, "run", "手势识别", "gesture", "/tmp/input.jpg");
  } catch (const ProgramExit& exit) {
    status = exit.status;
  }

  ASSERT_TRUE(status.has_value()) << console.transcript();
  EXPECT_EQ(*status, exitCase.status);
  // An exit is not a failed run, so no error message follows the start line.
  EXPECT_EQ(console.transcript(), kStart + "\n");
  EXPECT_EQ(console.errors(), exitCase.errors);
  // The request leaves performOperator as an exception, so the directory and the search path must
  // be put back while it unwinds.
  EXPECT_EQ(fs::current_path(), directory.path());
  EXPECT_EQ(testing::searchPath(), pathBefore);
}

// Numbered names are used because "-1" and "再见" are not allowed in a test name and the places
// repeat.
INSTANTIATE_TEST_SUITE_P(Places, ExitRequest,
                         ::testing::Values(ExitCase{"top", "3", 3, ""},
                                           ExitCase{"main", "none", 0, ""},
                                           ExitCase{"main", "-1", -1, ""},
                                           ExitCase{"top", "再见", 1, "再见\n"}),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(AsyncRaise, UnknownThreadIsAFailure) {
  plugins::startInterpreter();
  // Raising in another thread goes through Python's C API, which needs the interpreter started and
  // its lock held by the caller.
  pybind11::gil_scoped_acquire lock;
  try {
    plugins::_async_raise(0x7fffffffUL, PyExc_SystemExit);
    FAIL() << "no failure";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "invalid thread id");
  }
}

// Failures on this side of the runner land in the same rows as Python's own errors would.
TEST(FailureMessage, OperatingSystemErrorsByErrno) {
  // Taking the error by value with its own type matters: make_exception_ptr copies the static
  // type, and a base class parameter would slice it.
  auto message = [](auto error) { return plugins::failureMessage(std::make_exception_ptr(error)); };
  auto systemError = [](int number) {
    return std::system_error(number, std::generic_category(), "write");
  };
  EXPECT_EQ(message(systemError(ENOENT)), "运行出错啦：FileNotFoundError");
  EXPECT_EQ(message(systemError(EACCES)), "运行出错啦:PermissionError");
  // EPERM and EACCES share one message because Python maps both to PermissionError.
  EXPECT_EQ(message(systemError(EPERM)), "运行出错啦:PermissionError");
  EXPECT_EQ(message(systemError(ENOSPC)), "运行出错啦:OSError");
  // A filesystem_error is a system_error whose code may carry the system category, so the number
  // must be recognised there as well as in the generic category.
  EXPECT_EQ(
      message(fs::filesystem_error("chdir", "/x", std::error_code(EACCES, std::system_category()))),
      "运行出错啦:PermissionError");
  EXPECT_EQ(message(SettingsError("no section: 'config'")), "运行出错啦: no section: 'config'");
  // With the place it happened at, after the message's own words.
  auto placed = [](auto error, std::string_view place) {
    return plugins::failureMessage(std::make_exception_ptr(error), place);
  };
  // The place follows the message after a colon and a space. For a SettingsError it goes between
  // the prefix and the error's own text instead, as the last check shows.
  EXPECT_EQ(placed(systemError(ENOENT), "gesture/"), "运行出错啦：FileNotFoundError: gesture/");
  EXPECT_EQ(placed(systemError(EACCES), "face/runConfig.ini"),
            "运行出错啦:PermissionError: face/runConfig.ini");
  EXPECT_EQ(placed(systemError(ENOSPC), "speech/result"), "运行出错啦:OSError: speech/result");
  EXPECT_EQ(placed(SettingsError("No section: 'config'"), "gesture/runConfig.ini"),
            "运行出错啦: gesture/runConfig.ini: No section: 'config'");
}

// A folder of files with chosen times, to check which one newestResultFile picks without running a
// plug-in.
struct ResultDirectory : ::testing::Test {
  testing::TemporaryWorkingDirectory directory{"tarvelo-results"};
  fs::path results = directory.path() / "results";

  ResultDirectory() { fs::create_directory(results); }

  // The time is set after the writing, which would otherwise replace it with the present.
  void file(const std::string& name, long seconds) {
    testing::writeFile(results / name, "x:1\n");
    setTime(name, seconds);
  }
  void setTime(const std::string& name, long seconds) {
    // One entry is the access time and one the modification time. With AT_SYMLINK_NOFOLLOW a
    // link's own time would change, not its target's.
    timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (results / name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }
  // Reduces the path to its file name so that tests can compare it with plain text; no value means
  // that nothing qualified.
  std::optional<std::string> newest() {
    auto file = plugins::newestResultFile(results);
    if (!file) return std::nullopt;
    return file->filename().string();
  }
};

TEST_F(ResultDirectory, EqualTimesTheFirstListedWins) {
  for (std::string name : {"b.txt", "a.txt", "d.txt", "c.txt"}) file(name, 1'700'000'000);
  file("old.txt", 1'600'000'000);
  // Directory order is up to the file system and need not be alphabetical, so Python's os.listdir
  // is asked which of the four equal files comes first. old.txt is left out because its earlier
  // time rules it out wherever it is listed.
  std::string listed =
      testing::pythonEval("import os\nnames = [n for n in os.listdir(" +
                              ("'" + results.string() + "'") + ") if n != 'old.txt']",
                          "names[0]");
  EXPECT_EQ(newest(), listed);
}

// Each entry that should be passed over is newer than old.txt, so wrongly accepting one would
// change the answer.
TEST_F(ResultDirectory, OnlyRegularFilesWithTheLowerCaseExtension) {
  file("old.txt", 1'600'000'000);
  file("newer.TXT", 1'700'000'000);
  file(".txt", 1'700'000'001);   // a name, not an extension
  file("..txt", 1'700'000'002);  // dots only before the last dot
  file("result.txt.bak", 1'700'000'003);
  fs::create_directory(results / "x.txt");
  setTime("x.txt", 1'700'000'004);
  fs::create_symlink("nowhere.txt", results / "dangling.txt");
  EXPECT_EQ(newest(), "old.txt");
  // Newer than old.txt but older than the rejected files, so it wins only if the leading dot does
  // not hide its extension and the others are still rejected.
  file(".hidden.txt", 1'650'000'000);  // has an extension
  EXPECT_EQ(newest(), ".hidden.txt");
  // data.bin is passed over for its name, yet link.txt, judged by its own name, counts as the
  // regular file it leads to.
  file("data.bin", 1'800'000'000);
  fs::create_symlink("data.bin", results / "link.txt");  // followed to a regular file
  EXPECT_EQ(newest(), "link.txt");
}

// A file must be strictly later than zero to count: 0 gives no result, 1 is enough.
TEST_F(ResultDirectory, NothingAtOrBeforeTimeZero) {
  file("epoch.txt", 0);
  EXPECT_EQ(newest(), std::nullopt);
  file("later.txt", 1);
  EXPECT_EQ(newest(), "later.txt");
}

TEST_F(ResultDirectory, MissingDirectoryIsFileNotFound) {
  try {
    plugins::newestResultFile(directory.path() / "missing");
    FAIL() << "no failure";
  } catch (const fs::filesystem_error& error) {
    // ENOENT is the code that failureMessage turns into the FileNotFoundError message, which a run
    // without its results folder prints.
    EXPECT_EQ(error.code().value(), ENOENT);
  }
}

}  // namespace
}  // namespace tarvelo
