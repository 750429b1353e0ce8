// Hand-picked cases of the settings dialect and the writer's file handling. The bulk agreement
// with Python's configparser is in settings_differential_test; tarvelo-config's command line is
// in tests/app/tarvelo_config_test.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/settings.h"
#include "support/settings_test_support.h"

namespace tarvelo {
namespace {

using ::testing::HasSubstr;
using testing_support::readFile;
using testing_support::runProgram;
using testing_support::TemporaryDirectory;
using testing_support::writeFile;

// Checks parsing, look-up, changing and writing of settings on small documents whose expected
// result is spelled out. Two tables drive the parameterized suites: a Parse row must already fail
// in parseSettings, while a Lookup row must parse and may fail only in get. The remaining tests
// work on files in a temporary directory, and several follow a call that must throw with FAIL, so
// that a missing error is noticed. Writing is also tested for its system error numbers, where the
// refused permission needs a child process if the tests run as root.
struct LookupCase {
  const char* name;
  std::string text;
  const char* section;
  const char* key;
  std::string expected;  // the value, or with `fails` a text the error must hold
  bool fails = false;
};

// GoogleTest finds this by argument-dependent look-up, so it has to stay in the namespace of
// LookupCase. Failures then show the case's name.
void PrintTo(const LookupCase& c, std::ostream* out) {
  *out << c.name;
}

class Lookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(Lookup, ReadsTheValueOrNamesWhatIsWrong) {
  const LookupCase& c = GetParam();
  // Outside the try on purpose of the table: a document that does not parse fails its case even
  // when `fails` is set, since only the look-up may go wrong.
  const Settings settings = parseSettings(c.text);
  if (c.fails) {
    try {
      settings.get(c.section, c.key);
      FAIL() << "no error";
    } catch (const SettingsError& error) {
      EXPECT_THAT(error.what(), HasSubstr(c.expected));
    }
  } else {
    EXPECT_EQ(settings.get(c.section, c.key), c.expected);
  }
}

// Builds ten references, a0 to a9, that end in a10. With "x" at the end a0 resolves, because a
// text without a percent sign needs no further substitution; "%%" does need it, and that is the
// eleventh level.
std::string chain(const std::string& last) {
  std::string text = "[s]\n";
  for (int i = 0; i < 10; ++i) {
    text += "a" + std::to_string(i) + " = %(a" + std::to_string(i + 1) + ")s\n";
  }
  return text + "a10 = " + last + "\n";
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits
// and underscores. In continuation_lines_joined the comment vanishes, the blank line between b and
// c stays and those at the end go, which gives "a\nb\n\nc". In
// default_value_substitutes_in_asking_section k comes from DEFAULT, but its %(root)s is looked up
// from s, where root is /home.
INSTANTIATE_TEST_SUITE_P(
    Settings, Lookup,
    ::testing::Values(
        LookupCase{"visit_mode_without_spaces", "[camera]\nvisit_mode=0\n", "camera", "visit_mode",
                   "0"},
        LookupCase{"visit_mode_with_spaces", "[camera]\nvisit_mode = 0\n", "camera", "visit_mode",
                   "0"},
        LookupCase{"unicode_white_space_trimmed",
                   "[camera]\n\u3000visit_mode\u00a0=\t0\u2003\x1c\n", "camera", "visit_mode", "0"},
        LookupCase{"double_zero_stays_text", "[camera]\nvisit_mode = 00\n", "camera", "visit_mode",
                   "00"},
        LookupCase{"key_in_other_case_found_in_lower_case", "[controlMode]\nMode = speech\n",
                   "controlMode", "mode", "speech"},
        LookupCase{"looked_up_key_folded_too", "[controlMode]\nmode = speech\n", "controlMode",
                   "MODE", "speech"},
        LookupCase{"section_in_other_case_is_another_section", "[ControlMode]\nmode = speech\n",
                   "controlMode", "mode", "No section: 'controlMode'", true},
        LookupCase{"missing_key_named", "[controlMode]\nmod = speech\n", "controlMode", "mode",
                   "No option 'mode' in section: 'controlMode'", true},
        LookupCase{"semicolon_after_value_belongs_to_it",
                   "[faceClassName]\nmaster = alice ; the owner\n", "faceClassName", "master",
                   "alice ; the owner"},
        LookupCase{"hash_after_value_belongs_to_it", "[s]\nk = a # b\n", "s", "k", "a # b"},
        LookupCase{"colon_separates_too", "[s]\nk: v = w\n", "s", "k", "v = w"},
        LookupCase{"first_separator_wins", "[s]\nk = a : b\n", "s", "k", "a : b"},
        LookupCase{"lone_percent_fails", "[s]\nk = 100%\n", "s", "k", "'k'", true},
        LookupCase{"double_percent_reads_as_one", "[s]\nk = 100%%\n", "s", "k", "100%"},
        LookupCase{"reference_to_default_any_case", "[DEFAULT]\nroot = /srv\n[s]\nk = %(ROOT)s/x\n",
                   "s", "k", "/srv/x"},
        LookupCase{"default_value_substitutes_in_asking_section",
                   "[DEFAULT]\nroot = /srv\nk = %(root)s\n[s]\nroot = /home\n", "s", "k", "/home"},
        LookupCase{"missing_reference_named", "[s]\nk = %(nope)s\n", "s", "k", "'nope'", true},
        LookupCase{"malformed_reference_fails", "[s]\nk = %(k\n", "s", "k", "'k'", true},
        LookupCase{"ten_levels_substitute", chain("x"), "s", "a0", "x"},
        LookupCase{"eleventh_level_fails", chain("%%"), "s", "a0", "10", true},
        LookupCase{"continuation_lines_joined", "[s]\nk = a\n  b\n# note\n\n  c\n\n\n", "s", "k",
                   "a\nb\n\nc"},
        LookupCase{"indented_comment_is_no_continuation", "[s]\nk = a\n  ; b\n", "s", "k", "a"},
        LookupCase{"empty_first_line_kept", "[s]\nk =\n  a\n", "s", "k", "\na"},
        LookupCase{"crlf_and_lone_cr_end_lines", "[s]\r\nk = v\rj = w\r\n", "s", "k", "v"},
        LookupCase{"text_after_first_bracket_ignored", "[a]b] rest\nk = v\n", "a", "k", "v"},
        LookupCase{"default_may_be_opened_twice", "[DEFAULT]\na = 1\n[s]\n[DEFAULT]\nb = 2\n", "s",
                   "b", "2"},
        LookupCase{"default_read_by_name", "[DEFAULT]\na = 1\n", "DEFAULT", "a", "1"},
        LookupCase{"non_ascii_key_folded", "[s]\nÖL = 1\n", "s", "öl", "1"},
        LookupCase{"final_sigma_folded", "[s]\nΟΔΟΣ = 1\n", "s", "οδος", "1"},
        LookupCase{"no_break_space_is_white_space_zero_width_is_not", "[s]\nk\u200b = v\u00a0\n",
                   "s", "k\u200b", "v"}),
    [](const auto& info) { return std::string(info.param.name); });

// The message holds only the part that matters, such as a line number counted from 1, the name
// concerned or the encoding, so the rest of the wording may change freely.
struct ParseFailure {
  const char* name;
  std::string text;
  std::string message;  // a part of the error
};

void PrintTo(const ParseFailure& c, std::ostream* out) {
  *out << c.name;
}

class Parse : public ::testing::TestWithParam<ParseFailure> {};

// The error leaves parseSettings itself, so the caller gets no settings holding just the good
// lines before the bad one.
TEST_P(Parse, FailsAsAWhole) {
  try {
    parseSettings(GetParam().text);
    FAIL() << "parsed";
  } catch (const SettingsError& error) {
    EXPECT_THAT(error.what(), HasSubstr(GetParam().message));
  }
}

// DEFAULT may be opened again, but its blocks share one set of keys, so k in the second block is a
// duplicate. Any other section fails on its second header already. Duplicates are found after
// folding, which is why K is reported as 'k'.
INSTANTIATE_TEST_SUITE_P(
    Settings, Parse,
    ::testing::Values(
        ParseFailure{"byte_order_mark_not_skipped", "\xEF\xBB\xBF[controlMode]\nmode = speech\n",
                     "line 1: a byte-order mark"},
        ParseFailure{"entry_before_any_section", "mode = speech\n[controlMode]\n", "line 1"},
        ParseFailure{"line_without_separator", "[s]\nk = v\njust words\n", "line 3"},
        ParseFailure{"empty_key", "[s]\n = v\n", "line 2"},
        ParseFailure{"empty_brackets_are_no_header", "[]\n", "line 1"},
        ParseFailure{"section_named_twice", "[s]\n[t]\n[s]\n", "'s'"},
        ParseFailure{"key_named_twice_in_other_case", "[s]\nk = 1\nK = 2\n", "'k'"},
        ParseFailure{"default_key_named_twice_across_blocks",
                     "[DEFAULT]\nk = 1\n[s]\n[DEFAULT]\nk = 2\n", "'k'"},
        ParseFailure{"invalid_byte", "[s]\nk = \xff\n", "UTF-8"},
        ParseFailure{"overlong_form", "[s]\nk = \xC0\xAF\n", "UTF-8"},
        ParseFailure{"encoded_surrogate", "[s]\nk = \xED\xA0\x80\n", "UTF-8"},
        ParseFailure{"truncated_sequence", "[s]\nk = \xE4\xB8", "UTF-8"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadSettings, MissingOrUnopenableFileReadsAsNoSections) {
  TemporaryDirectory directory;
  // A missing file is no error at this point. It shows only in a look-up, which then complains
  // about the section and not about the file.
  const Settings missing = readSettings(directory / "Config.ini");
  EXPECT_TRUE(missing.sections().empty());
  EXPECT_TRUE(missing.defaults().entries().empty());
  EXPECT_TRUE(readSettings(directory.path).sections().empty());  // a directory
  try {
    lookupSetting(directory / "Config.ini", "controlMode", "mode");
    FAIL() << "no error";
  } catch (const SettingsError& error) {
    EXPECT_THAT(error.what(), HasSubstr("'controlMode'"));
  }
}

TEST(ReadSettings, FailureNamesTheFileAndLookupReadsAfresh) {
  TemporaryDirectory directory;
  const auto path = directory / "Config.ini";
  writeFile(path, "[s]\nk = \xff\n");
  try {
    readSettings(path);
    FAIL() << "no error";
  } catch (const SettingsError& error) {
    // The bad byte is found while parsing, yet the message has to name the file, which the text
    // alone does not reveal.
    EXPECT_THAT(error.what(), HasSubstr(path.string()));
  }
  writeFile(path, "[camera]\nvisit_mode = 0\n");
  EXPECT_EQ(lookupSetting(path, "camera", "visit_mode"), "0");
  writeFile(path, "[camera]\nvisit_mode = rtsp://car/stream\n");
  // The same path gives the new value after the file is rewritten, so a look-up must not keep
  // anything from an earlier one.
  EXPECT_EQ(lookupSetting(path, "camera", "visit_mode"), "rtsp://car/stream");
}

TEST(Settings, SetKeepsPlacesChecksPercentsAndNeedsTheSection) {
  Settings settings =
      parseSettings("[DEFAULT]\nbase = /x\n[paths]\nData_Path = a\nresult_path = b\n");
  // Folds to data_path and replaces that value where it stands, ahead of result_path; keys that
  // are new go to the end of the section in the order they are set.
  settings.set("paths", "DATA_PATH", "c");
  settings.set("paths", "Extra", "%(base)s/%%d");
  settings.set("paths", "later", "%(nowhere)s");  // stored; fails only on look-up
  settings.set("DEFAULT", "base", "/y");
  EXPECT_EQ(
      formatSettings(settings),
      "[DEFAULT]\nbase = /y\n\n"
      "[paths]\ndata_path = c\nresult_path = b\nextra = %(base)s/%%d\nlater = %(nowhere)s\n\n");
  // References are resolved on look-up and not when set, so the base changed afterwards counts:
  // %(base)s becomes /y and %% becomes a single percent sign.
  EXPECT_EQ(settings.get("paths", "extra"), "/y/%d");
  EXPECT_THROW(settings.get("paths", "later"), SettingsError);

  // Each holds a percent sign that starts neither a pair nor a complete reference: "50%%%" has one
  // left after its pair. Here set refuses the value, unlike the reference to a missing key above,
  // which is well formed.
  for (const char* bad : {"100%", "%(a)", "%()s", "%(%%)s", "50%%%"}) {
    EXPECT_THROW(settings.set("paths", "k", bad), SettingsError) << bad;
  }
  for (const char* good : {"%%(a)s", "%%%(a)s", ""}) {
    EXPECT_NO_THROW(settings.set("paths", "k", good)) << good;
  }
  try {
    settings.set("other", "k", "v");
    FAIL() << "no error";
  } catch (const SettingsError& error) {
    EXPECT_THAT(error.what(), HasSubstr("'other'"));
  }
  // DEFAULT does not count as a section, yet its keys count as present in any section that exists.
  // For an unknown section hasKey answers false, even for a key of DEFAULT, and does not throw.
  EXPECT_TRUE(settings.hasSection("paths"));
  EXPECT_FALSE(settings.hasSection("DEFAULT"));
  EXPECT_TRUE(settings.hasKey("paths", "BASE"));
  EXPECT_FALSE(settings.hasKey("paths", "nothing"));
  EXPECT_FALSE(settings.hasKey("other", "base"));
}

TEST(WriteSettings, WritesBackCanonicallyAndTruncates) {
  TemporaryDirectory directory;
  const auto path = directory / "runConfig.ini";
  // The comment lines and padding make the file longer than the new text, so bytes left over from
  // the old content would show in the comparison below.
  writeFile(path,
            "# plug-in settings\n"
            "[Paths]\n"
            "Data_Path:../face/capturedImg.jpg   ; where the input is\n"
            "  ; a remark\n"
            "RESULT_PATH =\tresult\n"
            "Notes = first\n"
            "   second\n"
            "\n"
            "   fourth\n"
            "Empty =\n"
            "[DEFAULT]\n"
            "Level = 100%%\n"
            "[empty]\n"
            "\n\n\n\n\n\n\n\n\n\n\n\n# padding that makes the file longer than what is written\n");
  Settings settings = readSettings(path);
  writeSettings(settings, path);
  // Comment lines are dropped, but the remark after the data_path value belongs to the value and
  // stays. DEFAULT moves to the front although it came last, keys are in lower case, and ":" turns
  // into " = ". Each further line of a value gets a tab, even an empty one.
  const std::string expected =
      "[DEFAULT]\n"
      "level = 100%%\n"
      "\n"
      "[Paths]\n"
      "data_path = ../face/capturedImg.jpg   ; where the input is\n"
      "result_path = result\n"
      "notes = first\n\tsecond\n\t\n\tfourth\n"
      "empty = \n"
      "\n"
      "[empty]\n"
      "\n";
  EXPECT_EQ(readFile(path), expected);
  const Settings again = readSettings(path);
  // Writing what was just written must change nothing: the line holding only a tab reads back as
  // the empty line inside notes.
  EXPECT_EQ(formatSettings(again), expected);
  EXPECT_EQ(again.get("Paths", "notes"), "first\nsecond\n\nfourth");

  // A DEFAULT without entries is not written.
  writeSettings(parseSettings("[Paths]\nk = v\n[DEFAULT]\n"), path);
  EXPECT_EQ(readFile(path), "[Paths]\nk = v\n\n");
}

// Gives 0 when the write succeeds, in which case the file has been replaced. Only system errors
// are turned into a number; a SettingsError would pass through unless it is one of them.
int writeErrorNumber(const std::filesystem::path& path) {
  try {
    writeSettings(parseSettings("[s]\nk = v\n"), path);
  } catch (const std::system_error& error) {
    return error.code().value();
  }
  return 0;
}

TEST(WriteSettings, OperatingSystemFailuresCarryTheirErrorNumber) {
  TemporaryDirectory directory;
  writeFile(directory / "file", "x");
  // The three paths fail differently: the parent does not exist, the target is itself a directory,
  // and the parent is a regular file.
  EXPECT_EQ(writeErrorNumber(directory / "missing" / "runConfig.ini"), ENOENT);
  EXPECT_EQ(writeErrorNumber(directory.path), EISDIR);
  EXPECT_EQ(writeErrorNumber(directory / "file" / "runConfig.ini"), ENOTDIR);
  try {
    writeSettings(Settings{}, directory / "missing" / "x.ini");
  } catch (const std::filesystem::filesystem_error& error) {
    EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
    // The path in the error is the whole target and not the missing directory.
    EXPECT_EQ(error.path1(), directory / "missing" / "x.ini");
  }

  // Permission: root is never refused, so the attempt is made by a child that gives root up.
  const auto locked = directory / "locked.ini";
  // The file must be written before chmod leaves its owner with read permission alone.
  writeFile(locked, "[s]\n");
  ::chmod(locked.c_str(), 0400);
  // An ordinary user is refused directly, so no child is needed and the test ends here.
  if (::geteuid() != 0) {
    EXPECT_EQ(writeErrorNumber(locked), EACCES);
    return;
  }
  // The child leaves through _exit on every path that returns from the calls below. Returning from
  // the test would make it run the remaining tests a second time and flush output buffers copied
  // from the parent.
  const pid_t child = ::fork();
  if (child == 0) {
    // The group has to go first, since the process may no longer change it once it has given up
    // the root user.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    ::_exit(writeErrorNumber(locked) == EACCES ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child ended by a signal has no exit status, so the next check would mean nothing.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: another error, 2: could not drop root";
}

TEST(ReadDecimal, ReadsPlainDecimalsOnly) {
  EXPECT_EQ(readDecimal("0.8"), 0.8);
  EXPECT_EQ(readDecimal(" \u3000-1_000.5e-1 "), -100.05);
  EXPECT_EQ(readDecimal(".5"), 0.5);
  EXPECT_EQ(readDecimal("5."), 5.0);
  for (const char* bad :
       {"", ".", "nan", "0x10", "1__0", "_1", "1_", "1e", "e1", "1,5", "0.8 0.9", "\u0661"}) {
    EXPECT_FALSE(readDecimal(bad)) << bad;
  }
}

}  // namespace
}  // namespace tarvelo
