// The settings reader, writer and tarvelo-config against Python's configparser (the system
// Python, through tests/core/configparser_oracle.py) on seeded random documents.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <sstream>

#include "core/settings.h"
#include "support/settings_test_support.h"

namespace tarvelo {
namespace {

using namespace std::string_literals;
using testing_support::hexBytes;
using testing_support::kConfigProgram;
using testing_support::kOracle;
using testing_support::readFile;
using testing_support::runProgram;
using testing_support::TemporaryDirectory;
using testing_support::writeFile;

// Feeds the same random bytes to the settings code and to Python and compares the two outcomes as
// lines of text. DocumentGenerator makes a document and then set operations for it, ourView turns
// both into the lines the oracle has to print, and files in a temporary directory carry the input
// across. The later tests compare the config program's output, the folding and trimming of
// characters, and the reading of decimals in the same way. Texts travel as hex, so that line ends,
// tabs and broken bytes in them cannot upset the line format. The seed is fixed, so the order of
// calls to a generator decides which documents come out.
constexpr unsigned kSeed = 20240611;
constexpr int kDocuments = 600;
constexpr int kProgramRuns = 150;  // tarvelo-config runs once per document: a process each

// Splits at "\n" alone and keeps a "\r" in the line. A final line end adds no empty element:
// "a\nb\n" gives two lines.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) out.push_back(line);
  return out;
}

// Runs the oracle and returns its output; fails the test when Python does.
std::string oracle(const std::vector<std::string>& arguments, const TemporaryDirectory& scratch) {
  std::vector<std::string> argv{TARVELO_SYSTEM_PYTHON, kOracle};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const auto result = runProgram(argv, scratch / "oracle");
  // An ASSERT would need a void function, so the caller goes on with whatever output there is and
  // its own comparison decides further.
  EXPECT_EQ(result.status, 0) << result.err;
  return result.out;
}

// The first lines where the two line lists part, for a readable failure.
std::string firstDifferences(const std::vector<std::string>& expected,
                             const std::vector<std::string>& actual) {
  std::string out;
  int shown = 0;
  // Runs to the end of the longer list, so surplus lines at the end show up against "(none)".
  // Lines are paired by position: one line missing early on shifts the rest, and the five shown
  // are then mostly the aftermath.
  for (std::size_t i = 0; i < std::max(expected.size(), actual.size()) && shown < 5; ++i) {
    const std::string e = i < expected.size() ? expected[i] : "(none)";
    const std::string a = i < actual.size() ? actual[i] : "(none)";
    if (e == a) continue;
    out += "line " + std::to_string(i + 1) + "\n  python: " + e + "\n  ours:   " + a + "\n";
    ++shown;
  }
  return out;
}

// One call of Settings::set. The section may be missing from the document and the value may break
// the percent rules, so failure is an outcome to compare like success.
struct SetOperation {
  std::string section, key, value;
};

// Random INI texts that mix what the dialect has to get right: headers, "=" and ":" entries,
// odd white space and indentation, comments, blank lines, continuation lines, the three line
// ends, percent references, duplicates and a few broken lines.
struct DocumentGenerator {
  // Each generator starts in the same state, so two of them asked for the same things in the same
  // order yield the same documents. An added or dropped draw changes everything after it.
  std::mt19937 random{kSeed};

  bool chance(double probability) { return std::bernoulli_distribution(probability)(random); }
  // Both ends are included.
  int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }
  // The list must not be empty, as that would ask for a number between 0 and -1. A text listed
  // more than once is drawn more often: the plain blank fills three of the fifteen places in
  // spaces, so it comes up one time in five.
  template <typename T>
  const T& pick(const std::vector<T>& items) {
    return items[static_cast<std::size_t>(between(0, static_cast<int>(items.size()) - 1))];
  }

  // White space of Python's str.isspace (line breaks for str.splitlines among them, which are
  // no line ends in a file), and two characters that only look like space.
  const std::vector<std::string> spaces{" ",      " ",      " ",      "\t",     "\t",
                                        "\u00a0", "\u3000", "\x1c",   "\x1f",   "\x0b",
                                        "\x0c",   "\u2028", "\u0085", "\u2003", "\u202f"};
  const std::vector<std::string> lookalikes{"\u200b", "\ufeff"};
  // The first closing bracket ends a header, so the name "x]y" opens section "x", and a later set
  // on "x]y" finds no section. Names that differ only in case are different sections, and DEFAULT
  // is listed twice because it may be opened repeatedly while another repeated section is an
  // error.
  const std::vector<std::string> sectionNames{
      "s",       "S",       "camera", "controlMode", "ControlMode", "DEFAULT",
      "DEFAULT", "default", "a b",    " pad ",       "x]y",         "a=b",
      "k: v",    "Ω",       "名字",   "%",           "#",           "[a",
      "]b",      "t",       "u",      "v",           "w",           "faceClassName",
      "\x01c",   "\u3000"};
  // What follows the closing bracket is ignored by the dialect, even when it looks like an entry.
  // Three of the eight tails are empty.
  const std::vector<std::string> headerTails{"", "", "", " ; remark", "]", " tail", " = x", "]]"};
  // Keys fold to lower case, so "A" and "a" in one section are a duplicate and fail the document.
  // The Greek words are there because a capital sigma lowers differently at the end of a word. The
  // s suffix keeps the zero byte in "k\x00", where a plain literal would end.
  const std::vector<std::string> keys{
      "a",          "A",   "b",           "base",     "mode", "Mode", "visit_mode",
      "confidence", "ΣΑΣ", "ΑΣ",          "ΟΔΟΣ'Σ",   "İx",   "ǅx",   "ß",
      "Ⅻ",          "名",  "k\x00"s,      "x%y",      "(k)",  "a b",  "[k",
      "k]",         "p0",  "key\u00a0in", "ΑΣ\u0301", "Σ",    "ᾼ",    "DEFAULT"};
  // Most references name entries of keys, so they resolve in some documents and not in others.
  // "%%(a)s" is the plain text "%(a)s", whereas "%%%(b)s" is a percent sign followed by a
  // reference to b.
  const std::vector<std::string> values{
      "",           "0",         "00",       "speech",     "a;b",        "x # y",
      "%%",         "100%",      "%(a)s",    "%(A)s",      "%(base)s/x", "%(missing)s",
      "%(",         "%()s",      "%(a)x",    "%(a",        "%%(a)s",     "%%%(b)s",
      "= : =",      "spaced  x", "\u00a0nb", "名字",       "\x01ctl",    "\x7f",
      "\"q\\",      "%(ΑΣ)s",    "%(αΣ)s",   "%(p1)s",     "v\u2028w",   "x\u0085y",
      "%(a)s%(b)s", "[x]",       "0.5",      "%(mode)s%%", "\x00nul"s,   "%(k\x00)s"s};

  std::string space(int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += pick(spaces);
    return out;
  }
  std::string lineEnd() {
    // Of twenty draws, fourteen give "\n", three "\r\n" and three a lone "\r". A lone "\r"
    // followed by an empty line that ends in "\n" merges into a single "\r\n".
    const int which = between(0, 19);
    return which < 14 ? "\n" : which < 17 ? "\r\n" : "\r";
  }
  std::string key() {
    std::string key = pick(keys);
    // The number keeps repeated keys rare enough for many documents to parse, since one duplicate
    // in a section fails the whole text.
    if (chance(0.5)) key += std::to_string(between(0, 99));
    if (chance(0.05)) key = pick(lookalikes) + key;
    return key;
  }
  std::string value() {
    std::string value = pick(values);
    if (chance(0.3)) value += " " + pick(values);
    return value;
  }

  // Adds no line end, so the caller has to. The indent is a number of characters, which may be of
  // different kinds and byte lengths.
  std::string entry(int indent) {
    const std::string separator = chance(0.7) ? "=" : ":";
    return space(indent) + key() + space(between(0, 2)) + separator + space(between(0, 2)) +
           value() + (chance(0.15) ? space(between(1, 2)) : "");
  }

  // A chain of references, long enough now and then to pass ten levels.
  std::string chainOfReferences() {
    // Ten levels are the limit. With length 8 or 9, p0 resolves whichever ending is drawn; with 10
    // it resolves to "end" but fails on "%%", which costs one level more; with 11 or 12 it fails,
    // while keys further down the chain still resolve.
    const int length = between(8, 12);
    std::string text;
    for (int i = 0; i < length; ++i) {
      text += "p" + std::to_string(i) + " = %(p" + std::to_string(i + 1) + ")s" + lineEnd();
    }
    return text + "p" + std::to_string(length) + " = " + (chance(0.5) ? "end" : "%%") + lineEnd();
  }

  // Filled by document() and picked from by operations(), so document() has to run first; it
  // writes at least one header, which keeps the list from being empty. The names are as written,
  // not as a reader understands them.
  std::vector<std::string> headersWritten;  // of the last document

  std::string document() {
    std::string text;
    headersWritten.clear();
    // A byte-order mark is not skipped but fails the document, and so as a rule does an entry
    // ahead of the first header, on the next line.
    if (chance(0.02)) text += "\xEF\xBB\xBF";
    if (chance(0.03)) text += entry(0) + lineEnd();
    const int blocks = between(1, 4);
    for (int block = 0; block < blocks; ++block) {
      // An indented header below an open entry with less indentation is a continuation of that
      // entry's value. It then opens no section, although its name is recorded all the same.
      if (chance(0.2)) text += space(between(1, 2));
      headersWritten.push_back(pick(sectionNames));
      text += "[" + headersWritten.back() + "]" + pick(headerTails) + lineEnd();
      const int entries = between(0, 6);
      for (int e = 0; e < entries; ++e) {
        if (chance(0.15))
          text += space(between(0, 3)) + (chance(0.5) ? "#" : ";") + value() + lineEnd();
        if (chance(0.1)) text += space(between(0, 2)) + lineEnd();
        // Indentation decides what the line is: an entry with indent 1 right after one with indent
        // 0 becomes part of that one's value, whereas as the first line of a section it is an
        // entry of its own.
        const int indent = chance(0.25) ? between(1, 2) : 0;
        text += entry(indent) + lineEnd();
        if (chance(0.3)) {
          const int more = between(1, 3);
          for (int m = 0; m < more; ++m) {
            // One in six each for a blank line, a comment and a new entry; the other three kinds
            // give a continuation line.
            const int kind = between(0, 5);
            if (kind == 0) {
              text += space(between(0, 3));  // a blank line
            } else if (kind == 1) {
              text += space(between(0, 4)) + "# inside";
            } else if (kind == 2) {
              text += space(indent) + entry(0);  // same indentation: a new entry
            } else {
              // At least one character deeper than the entry, so "[h]" here is text of the value
              // and not a header.
              text += space(indent + between(1, 2)) + (chance(0.2) ? "[h]" : value());
            }
            text += lineEnd();
          }
        }
      }
      if (chance(0.1)) text += chainOfReferences();
      // Starts in the first column, so it cannot pass for a continuation line, and without "=" or
      // ":" it fails the document.
      if (chance(0.02)) text += "no separator here" + lineEnd();
      // Without the space this is an entry with an empty key and fails. With it, the line
      // continues an open entry that has no indentation, and is no error.
      if (chance(0.02)) text += space(between(0, 1)) + "= empty key" + lineEnd();
      if (chance(0.02)) text += "[]" + lineEnd();
    }
    if (chance(0.02)) {
      // In order: a byte that UTF-8 never uses, an overlong form, an encoded surrogate, a sequence
      // cut short and a code point above U+10FFFF. They may land anywhere, even inside another
      // character or at the very end.
      const std::vector<std::string> broken{"\xff", "\xC0\xAF", "\xED\xA0\x80", "\xE4\xB8",
                                            "\xF4\x90\x80\x80"};
      text.insert(static_cast<std::size_t>(between(0, static_cast<int>(text.size()))),
                  pick(broken));
    }
    // Leaves the last line without its end. From "\r\n" only the "\n" goes, and the "\r" that
    // stays still ends the line.
    if (chance(0.3) && !text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

  std::vector<SetOperation> operations() {
    std::vector<SetOperation> out;
    // Adds what a single line of a document cannot give, such as a line break or leading blanks,
    // and more percent cases: "%%%" leaves one percent sign over after the pair and is refused,
    // while "50%%%%" pairs up and is accepted.
    const std::vector<std::string> extraValues{"a\nb",   "  lead", "%%%",    "%(%%)s",
                                               "50%%%%", "%%(x",   "%(x)s%", "%(名)s"};
    const int count = between(0, 3);
    for (int i = 0; i < count; ++i) {
      // DEFAULT in 20% of the draws, a section that no header names in 10% of the rest, which is
      // 8%, and a written header in the remaining 72%.
      const std::string section = chance(0.2)   ? "DEFAULT"
                                  : chance(0.1) ? "nowhere"
                                                : pick(headersWritten);
      out.push_back({section, key(), chance(0.3) ? pick(extraValues) : value()});
    }
    return out;
  }
};

// What our reader and writer make of one document, in the oracle's canonical lines.
std::vector<std::string> ourView(const std::filesystem::path& path,
                                 const std::vector<SetOperation>& operations) {
  // The order of the lines is part of the comparison: the name, the sections with their items, one
  // result for each operation, then the written text. Items are listed before the operations run,
  // so they show the document as parsed.
  std::vector<std::string> out{"doc " + path.filename().string()};
  Settings settings;
  try {
    settings = readSettings(path);
  } catch (const SettingsError&) {
    // Nothing else is reported for such a document: its operations are not tried, and which error
    // it was is not compared.
    out.push_back("parse-error");
    return out;
  }
  // Lists a section's own keys first, then those that it only inherits from DEFAULT. DEFAULT
  // itself passes no entries of its own, since the second loop already supplies them.
  const auto listSection = [&](const std::string& name,
                               const std::vector<Settings::Entry>* ownEntries) {
    out.push_back("section " + hexBytes(name));
    std::vector<std::string> keys;
    if (ownEntries != nullptr) {
      for (const auto& entry : *ownEntries) keys.push_back(entry.key);
    }
    for (const auto& entry : settings.defaults().entries()) {
      // A default that the section overrides is already in the list, so each key is looked up
      // once, and get() returns the section's value for it.
      if (std::find(keys.begin(), keys.end(), entry.key) == keys.end()) keys.push_back(entry.key);
    }
    for (const auto& key : keys) {
      // Stays when the look-up fails, for instance on a missing reference. Such a failure belongs
      // to one key and does not end the listing.
      std::string value = "!";
      try {
        value = hexBytes(settings.get(name, key));
      } catch (const SettingsError&) {
      }
      out.push_back("item " + hexBytes(key) + " " + value);
    }
  };
  if (!settings.defaults().entries().empty()) listSection("DEFAULT", nullptr);
  for (const auto& section : settings.sections()) listSection(section.name(), &section.entries());
  for (const auto& operation : operations) {
    try {
      // Changes the settings in place, so each operation works on the result of those before it,
      // and the text written at the end shows them all.
      settings.set(operation.section, operation.key, operation.value);
      out.push_back("set ok");
    } catch (const SettingsError&) {
      out.push_back("set fail");
    }
  }
  out.push_back("written " + hexBytes(formatSettings(settings)));
  return out;
}

// Pads the number, so 7 gives "doc0007" and names sort in number order up to 9999. The lists are
// compared in the order in which the documents were made.
std::string documentName(int index) {
  char name[32];
  std::snprintf(name, sizeof name, "doc%04d", index);
  return name;
}

TEST(SettingsAgainstPython, ReaderSubstitutionSetAndWriterAgree) {
  TemporaryDirectory directory;
  DocumentGenerator generator;
  std::vector<std::string> ours;
  int parseErrors = 0;
  for (int i = 0; i < kDocuments; ++i) {
    const auto path = directory / (documentName(i) + ".ini");
    writeFile(path, generator.document());
    const auto operations = generator.operations();
    std::string opsText;
    for (const auto& operation : operations) {
      // Tabs part the fields and a line end closes the operation; the hex keeps a value such as
      // "a\nb" from being taken for two lines.
      opsText += hexBytes(operation.section) + "\t" + hexBytes(operation.key) + "\t" +
                 hexBytes(operation.value) + "\n";
    }
    if (!operations.empty()) writeFile(directory / (documentName(i) + ".ops"), opsText);
    const auto view = ourView(path, operations);
    // The size alone is not enough: a document without sections or operations also gives two
    // lines, the second being the written text.
    parseErrors += view.size() == 2 && view[1] == "parse-error";
    ours.insert(ours.end(), view.begin(), view.end());
  }
  // A directory of its own keeps the oracle's run files out of the one that holds the documents.
  const TemporaryDirectory scratch;
  const auto python = lines(oracle({"documents", directory.path.string()}, scratch));
  EXPECT_EQ(python, ours) << firstDifferences(python, ours) << "(seed " << kSeed << ")";
  // The generator must exercise both outcomes in earnest.
  EXPECT_GT(parseErrors, kDocuments / 10);
  // With 600 documents, the two bounds allow 61 to 299 parse errors.
  EXPECT_LT(parseErrors, kDocuments / 2);
}

// Stores the program's output and exit status beside each document and has the oracle judge them
// all in one run.
TEST(SettingsAgainstPython, TarveloConfigShowsWhatPythonSees) {
  TemporaryDirectory directory;
  DocumentGenerator generator;
  for (int i = 0; i < kProgramRuns; ++i) {
    const auto stem = directory / documentName(i);
    writeFile(stem.string() + ".ini", generator.document());
    generator.operations();  // keeps the documents those of the test above
    const auto result = runProgram({kConfigProgram, stem.string() + ".ini"}, stem);
    writeFile(stem.string() + ".json", result.out);
    writeFile(stem.string() + ".status", std::to_string(result.status));
  }
  const TemporaryDirectory scratch;
  const std::string report = oracle({"compare-json", directory.path.string()}, scratch);
  // The whole report must be this line, so any further output from the oracle fails the test, as
  // does a count other than 150.
  EXPECT_EQ(report, "checked " + std::to_string(kProgramRuns) + "\n");
}

// Expects a code point up to U+10FFFF that is no surrogate and checks neither. U+03A3 takes the
// second branch: 0x3A3 >> 6 is 0xE, giving 0xCE, and the low six bits 0x23 give 0xA3.
std::string utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// Where two long texts first part, with the bytes around it.
std::string firstDifference(const std::string& expected, const std::string& actual) {
  // Stops at the end of the shorter text, so when one text begins with the other, the position is
  // the shorter one's length.
  const auto parting =
      std::mismatch(expected.begin(), expected.end(), actual.begin(), actual.end());
  const std::size_t at = static_cast<std::size_t>(parting.first - expected.begin());
  // Up to twelve bytes of context before the difference: at byte 100 the window covers bytes 88 to
  // 111. The start lies within both texts, which substr requires.
  const std::size_t from = at > 12 ? at - 12 : 0;
  return "first difference at byte " + std::to_string(at) +
         "\n  python: " + hexBytes(expected.substr(from, 24)) +
         "\n  ours:   " + hexBytes(actual.substr(from, 24));
}

// Every code point: white space, lower case, and how a capital sigma next to it lowers.
TEST(SettingsAgainstPython, KeysFoldAndSpaceTrimsLikePythonForEveryCharacter) {
  const TemporaryDirectory directory;
  // Prints the white space characters and leaves the lowered texts in the directory for readFile
  // below, so it has to run before them.
  const auto pythonSpaces = lines(oracle({"unicode", directory.path.string()}, directory));
  std::vector<std::string> ourSpaces;
  std::string all, sigmaAfter, sigmaBefore;
  for (char32_t c = 0; c < 0x110000; ++c) {
    // Surrogates have no UTF-8 form.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    if (isSettingsSpace(c)) {
      char text[16];
      std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(c));
      ourSpaces.push_back(text);
    }
    all += utf8(c);
    // A capital sigma lowers to its final form when a cased letter comes before it and none after,
    // with some characters skipped over. Here c stands between the alpha and the sigma: "A" gives
    // a final sigma, a hyphen an ordinary one. The "-" closes each group, so the next one has no
    // influence.
    sigmaAfter += "\u0391" + utf8(c) + "\u03a3-";
    // Now c follows the sigma: "A" makes it an ordinary one, while a hyphen leaves it final.
    sigmaBefore += "\u0391\u03a3" + utf8(c) + "-";
  }
  EXPECT_EQ(pythonSpaces, ourSpaces);
  for (const auto& [name, text] : {std::pair{"lower", &all}, std::pair{"sigma-after", &sigmaAfter},
                                   std::pair{"sigma-before", &sigmaBefore}}) {
    const std::string python = readFile(directory / name);
    const std::string ours = lowerCaseKey(*text);
    // EXPECT_EQ would print both texts, which run to millions of bytes; firstDifference shows only
    // the place where they part.
    EXPECT_TRUE(python == ours) << name << ": " << firstDifference(python, ours);
  }
}

// Comparing bytes tells -0 from 0, which == does not. On a little-endian machine 1.0 gives
// "000000000000f03f".
std::string bitsOf(double value) {
  unsigned char bytes[sizeof value];
  std::memcpy(bytes, &value, sizeof value);
  std::string out;
  static const char digits[] = "0123456789abcdef";
  for (const unsigned char byte : bytes) {  // little-endian, as struct.pack("<d")
    out += digits[byte >> 4];
    out += digits[byte & 15];
  }
  return out;
}

TEST(SettingsAgainstPython, DecimalsReadLikePythonFloat) {
  // The extremes test rounding: 1.7976931348623157e308 is the largest finite double and
  // 1.7976931348623159e308 lies beyond it; 4.9e-324 rounds to the smallest subnormal, while 2e-324
  // is less than half of that and rounds to zero.
  std::vector<std::string> texts{"0.8",
                                 "1",
                                 "-0",
                                 "+.5",
                                 "5.",
                                 "1e3",
                                 "1E-3",
                                 "1_000",
                                 "1__0",
                                 "_1",
                                 "1_",
                                 "1_.5",
                                 "1._5",
                                 "1e1_0",
                                 "1e_1",
                                 "inf",
                                 "-Infinity",
                                 "iNF",
                                 "nan",
                                 "-nan",
                                 "infinit",
                                 "1e400",
                                 "-1e400",
                                 "1e-400",
                                 "-1e-400",
                                 "2.4e-320",
                                 "0e99999999999999999999",
                                 "1e99999999999999999999",
                                 "1e-99999999999999999999",
                                 "\u3000 0.25 \u00a0",
                                 "\x1c"
                                 "1\x1f",
                                 "0x10",
                                 "1,5",
                                 "",
                                 " ",
                                 ".",
                                 "e5",
                                 "\u0661",
                                 "1 2",
                                 "0.1e",
                                 "00012",
                                 "1.7976931348623157e308",
                                 "1.7976931348623159e308",
                                 "4.9e-324",
                                 "2e-324",
                                 "0.000000000000000000000000000001e-300"};
  std::mt19937 random(kSeed);
  const std::vector<std::string> pieces{"0", "1", "9",  "5",      "_",   ".", "e",  "E", "-",
                                        "+", " ", "\t", "\u00a0", "inf", "x", "00", "3"};
  for (int i = 0; i < 2000; ++i) {
    std::string text;
    const int count = std::uniform_int_distribution<int>(1, 8)(random);
    for (int k = 0; k < count; ++k) {
      text += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(random)];
    }
    texts.push_back(text);
  }
  const TemporaryDirectory scratch;
  std::string input;
  std::vector<std::string> ours;
  for (const auto& text : texts) {
    // One line for each text, in the order of ours, because the answers are matched by position.
    input += hexBytes(text) + "\n";
    const auto value = readDecimal(text);
    ours.push_back(value ? bitsOf(*value) : "none");
  }
  writeFile(scratch / "numbers", input);
  const auto python = lines(oracle({"numbers", (scratch / "numbers").string()}, scratch));
  // Has to stop the test, since the loop below indexes python up to the number of texts.
  ASSERT_EQ(python.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(python[i], ours[i]) << "text '" << texts[i] << "'";
  }
}

}  // namespace
}  // namespace tarvelo
