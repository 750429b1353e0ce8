/*
 * Reads INI-style settings text into sections of lower-cased keys, answers lookups with percent
 * references filled in, and writes the settings back as text. readSettings loads the file and
 * hands it to parseSettings, which decodes it to code points, splits it into lines and feeds them
 * in order to a Reader that fills a Settings. Values are stored raw, and get expands them on each
 * lookup, so a change made through set shows up in the values that refer to it. A key missing from
 * a section is looked for in DEFAULT, which is kept apart from the named sections.
 */
#include "core/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <system_error>
#include <utility>

#include "core/python_number.h"
#include "core/utf8.h"

namespace tarvelo {
namespace {

struct CodePointMapping {
  char32_t from;
  char32_t to;
};
struct CodePointExpansion {
  char32_t from;
  char32_t to[3];
  int length;
};
// Both ends belong to the range. inRanges searches by halves, so a table of these must be sorted
// and free of overlaps.
struct CodePointRange {
  char32_t first;
  char32_t last;
};

#include "core/settings_unicode.inc"

constexpr std::string_view kDefaultSection = "DEFAULT";
// Bounds the recursion in Substitution::expand, which is also what ends a value that refers to
// itself, such as a = %(a)s.
constexpr int kMaxSubstitutionDepth = 10;
constexpr char32_t kCapitalSigma = 0x03A3;
constexpr char32_t kByteOrderMark = 0xFEFF;

// ---- UTF-8 ----

std::u32string decodeOrThrow(std::string_view text, std::string_view what) {
  std::u32string decoded;
  if (decodeUtf8(text, decoded) != std::string_view::npos) {
    throw SettingsError(std::string(what) + " is not valid UTF-8");
  }
  return decoded;
}

// ---- Characters ----

bool inRanges(const CodePointRange* begin, const CodePointRange* end, char32_t c) {
  // Finds the first range that starts after c; the range just before it is then the sole one that
  // can hold c, so one comparison with its last character settles the answer.
  const auto* found = std::upper_bound(
      begin, end, c, [](char32_t x, const CodePointRange& r) { return x < r.first; });
  return found != begin && c <= (found - 1)->last;
}

bool isCased(char32_t c) {
  return inRanges(std::begin(kCased), std::end(kCased), c);
}
bool isCaseIgnorable(char32_t c) {
  return inRanges(std::begin(kCaseIgnorable), std::end(kCaseIgnorable), c);
}

// Capital sigma lowers to final sigma when a cased letter comes before it and none after it
// (case-ignorable characters such as apostrophes skipped on both sides).
bool isFinalSigma(std::u32string_view text, std::size_t at) {
  std::size_t before = at;
  while (before > 0 && isCaseIgnorable(text[before - 1])) --before;
  if (before == 0 || !isCased(text[before - 1])) return false;
  std::size_t after = at + 1;
  while (after < text.size() && isCaseIgnorable(text[after])) ++after;
  return after == text.size() || !isCased(text[after]);
}

// Takes the whole text and a position, not just a character, because the lower case of capital
// sigma depends on its neighbours.
void appendLowerCase(std::u32string& out, std::u32string_view text, std::size_t at) {
  const char32_t c = text[at];
  if (c < 0x80) {
    out.push_back(c >= U'A' && c <= U'Z' ? c + 32 : c);
    return;
  }
  if (c == kCapitalSigma) {
    out.push_back(isFinalSigma(text, at) ? 0x03C2 : 0x03C3);
    return;
  }
  // Characters whose lower case is several code points are looked up first, since the one-to-one
  // table below can give just one.
  for (const auto& expansion : kLowerCaseExpansions) {
    if (expansion.from == c) {
      out.append(expansion.to, expansion.length);
      return;
    }
  }
  // The binary search needs kLowerCase sorted by its from field. A character without an entry
  // there is kept as it is.
  const auto* found = std::lower_bound(
      std::begin(kLowerCase), std::end(kLowerCase), c,
      [](const CodePointMapping& mapping, char32_t x) { return mapping.from < x; });
  out.push_back(found != std::end(kLowerCase) && found->from == c ? found->to : c);
}

std::u32string lowerCase(std::u32string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) appendLowerCase(out, text, i);
  return out;
}

std::u32string_view stripStart(std::u32string_view text) {
  while (!text.empty() && isSettingsSpace(text.front())) text.remove_prefix(1);
  return text;
}
std::u32string_view stripEnd(std::u32string_view text) {
  while (!text.empty() && isSettingsSpace(text.back())) text.remove_suffix(1);
  return text;
}
std::u32string_view strip(std::u32string_view text) {
  return stripEnd(stripStart(text));
}

std::string inQuotes(std::string_view text) {
  return "'" + std::string(text) + "'";
}

// ---- Reading ----

// Lines end at LF, CR LF or a lone CR; a final line end opens no further line.
std::vector<std::u32string_view> splitLines(std::u32string_view text) {
  std::vector<std::u32string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != U'\n' && text[i] != U'\r') continue;
    lines.push_back(text.substr(start, i - start));
    // Steps over the LF of a CR LF pair, which would otherwise count as an extra blank line and
    // put later line numbers in error messages off.
    if (text[i] == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n') ++i;
    start = i + 1;
  }
  // Catches a last line without a line end: "a\nb" gives two lines, and so does "a\nb\n", where
  // start has already reached the end of the text.
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// A header is "[", one or more characters other than "]", then "]"; the rest is ignored.
std::optional<std::u32string_view> sectionHeader(std::u32string_view line) {
  if (line.size() < 3 || line[0] != U'[') return std::nullopt;
  // The search starts after the opening bracket, so "[]" followed by anything has its close at 1
  // and is no header, while "[a]" has it at 2 and gives "a".
  const std::size_t close = line.find(U']', 1);
  if (close == std::u32string_view::npos || close < 2) return std::nullopt;
  return line.substr(1, close - 1);
}

// Line-by-line parser state. A value may run over several lines, so it stays open until the next
// header, the next key or the final call of finishValue, and only then reaches settings.
struct Reader {
  Settings settings;
  // The section entries go to (DEFAULT too); none before the first header.
  std::optional<std::string> sectionName;
  // The value being collected, in settings (it is finished before anything else is added, so
  // the pointer stays good), and its lines so far.
  std::string* value = nullptr;
  std::vector<std::u32string> valueLines;
  std::size_t indentLevel = 0;
  std::size_t lineNumber = 0;

  [[noreturn]] void fail(const std::string& what, std::u32string_view line) const {
    throw SettingsError("line " + std::to_string(lineNumber) + ": " + what + ": " +
                        inQuotes(encodeUtf8(line)));
  }

  // Joins the collected lines with LF and stores them. Stripping the end drops blank lines that
  // merely separated this entry from the next. Without an open value it does nothing, so callers
  // need not check first.
  void finishValue() {
    if (value == nullptr) return;
    std::u32string joined;
    for (std::size_t i = 0; i < valueLines.size(); ++i) {
      if (i > 0) joined.push_back(U'\n');
      joined += valueLines[i];
    }
    *value = encodeUtf8(stripEnd(joined));
    value = nullptr;
    valueLines.clear();
  }

  void readLine(std::u32string_view line) {
    ++lineNumber;
    const std::u32string_view text = strip(line);
    // Tested before continuation lines, so a comment inside a multi-line value neither ends the
    // value nor becomes part of it. A '#' or ';' later in a line is ordinary text.
    if (!text.empty() && (text.front() == U'#' || text.front() == U';')) return;
    if (text.empty()) {
      // A blank line does not end a value: it is kept in case more indented lines follow, and
      // finishValue drops it if none do.
      if (value != nullptr) valueLines.emplace_back();
      return;
    }
    // Indentation is counted in characters, so a tab weighs the same as one space.
    const std::size_t indent = line.size() - stripStart(line).size();
    // A line indented deeper than its key continues the value, whatever it looks like: "a = 1"
    // followed by "  b = 2" gives a the value "1\nb = 2" and creates no key b. This must come
    // before the header and entry checks.
    if (value != nullptr && indent > indentLevel) {
      valueLines.emplace_back(text);
      return;
    }
    indentLevel = indent;
    if (const auto name = sectionHeader(text)) {
      finishValue();
      openSection(encodeUtf8(*name), text);
      return;
    }
    if (!sectionName) {
      fail(lineNumber == 1 && line.front() == kByteOrderMark
               ? "a byte-order mark, which is not skipped, before the first section header"
               : "an entry before any section header",
           line);
    }
    readEntry(text, line);
  }

  void openSection(std::string name, std::u32string_view line) {
    // DEFAULT may be opened again; its keys still may not repeat.
    if (name != kDefaultSection && settings.addSection(name) == nullptr) {
      fail("section " + inQuotes(name) + " appears twice", line);
    }
    sectionName = std::move(name);
  }

  void readEntry(std::u32string_view text, std::u32string_view line) {
    // The first delimiter of either kind splits the line, so "a:b=c" is key "a" with value "b=c".
    const std::size_t delimiter = text.find_first_of(U"=:");
    if (delimiter == std::u32string_view::npos) {
      fail("neither a section header nor a key with '=' or ':'", line);
    }
    const std::u32string_view key = stripEnd(text.substr(0, delimiter));
    if (key.empty()) fail("an entry without a key", line);
    // The open value must be stored before add, which may move the entries that the value pointer
    // refers to.
    finishValue();
    std::string lowered = encodeUtf8(lowerCase(key));
    // The section is sure to exist, as openSection has either created it or accepted DEFAULT. The
    // entry starts out empty and is filled by finishValue.
    value = settings.findSection(*sectionName)->add(lowered, {});
    if (value == nullptr) {
      fail("key " + inQuotes(lowered) + " appears twice in section " + inQuotes(*sectionName),
           line);
    }
    valueLines.emplace_back(stripStart(text.substr(delimiter + 1)));
  }
};

// Returns false if the path cannot be opened, is a directory or fails while being read; out may
// then hold part of the content, so callers must not use it.
bool readWholeFile(const std::filesystem::path& path, std::string& out) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return false;
  struct stat status {};
  bool ok = ::fstat(descriptor, &status) == 0 && !S_ISDIR(status.st_mode);
  char buffer[65536];
  while (ok) {
    const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      ok = count == 0;
      break;
    }
    out.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(descriptor);
  return ok;
}

// ---- Percent substitution ----

const std::string* findValue(const Settings& settings, std::string_view section,
                             std::string_view lowerKey) {
  // An unknown section falls through to DEFAULT without an error, so hasKey and get check that the
  // section exists before they call this.
  if (const auto* own = settings.findSection(section)) {
    if (const std::string* value = own->find(lowerKey)) return value;
  }
  return settings.defaults().find(lowerKey);
}

// The end of a "%(name)s" reference starting at `at`, or npos.
std::size_t referenceEnd(std::string_view text, std::size_t at) {
  if (text.compare(at, 2, "%(") != 0) return std::string_view::npos;
  const std::size_t close = text.find(')', at + 2);
  if (close == std::string_view::npos || close == at + 2) return std::string_view::npos;
  if (close + 1 >= text.size() || text[close + 1] != 's') return std::string_view::npos;
  // Returns the position just past the 's'. For "%(ab)s" at 0 the bracket is at 4 and the result
  // is 6, so the name is the end - 4 = 2 characters from position 2.
  return close + 2;
}

// Holds only references and views, so it must not outlive the settings, the key or the raw value;
// get uses it within a single expression.
struct Substitution {
  const Settings& settings;
  std::string_view section;
  std::string_view key;  // the key looked up, for messages
  std::string_view rawValue;

  std::string where() const {
    return "value of " + inQuotes(key) + " in section " + inQuotes(section) + " (" +
           inQuotes(rawValue) + ")";
  }

  // Appends rest to out, copying plain text, turning "%%" into "%" and replacing references. Names
  // are looked up from the section first asked for, even inside a value that came from DEFAULT, so
  // a default can refer to keys that each section sets for itself.
  void expand(std::string_view rest, int depth, std::string& out) const {
    if (depth > kMaxSubstitutionDepth) {
      throw SettingsError("bad % substitution in " + where() + ": references nest more than " +
                          std::to_string(kMaxSubstitutionDepth) + " deep");
    }
    while (!rest.empty()) {
      const std::size_t percent = rest.find('%');
      if (percent == std::string_view::npos) {
        out += rest;
        return;
      }
      out += rest.substr(0, percent);
      rest.remove_prefix(percent);
      if (rest.size() > 1 && rest[1] == '%') {
        out += '%';
        rest.remove_prefix(2);
        continue;
      }
      if (rest.size() > 1 && rest[1] == '(') {
        const std::size_t end = referenceEnd(rest, 0);
        if (end == std::string_view::npos) {
          throw SettingsError("bad % substitution in " + where() + ": malformed reference at " +
                              inQuotes(rest));
        }
        const std::string name = lowerCaseKey(rest.substr(2, end - 4));
        rest.remove_prefix(end);
        const std::string* value = findValue(settings, section, name);
        if (value == nullptr) {
          throw SettingsError("bad % substitution in " + where() + ": no key " + inQuotes(name) +
                              " in section " + inQuotes(section));
        }
        // Only values that contain a percent sign recurse, so a plain value at the end of a chain
        // does not count towards the depth limit.
        if (value->find('%') != std::string::npos) {
          expand(*value, depth + 1, out);
        } else {
          out += *value;
        }
        continue;
      }
      throw SettingsError("bad % substitution in " + where() +
                          ": '%' must be followed by '%' or '(', found " + inQuotes(rest));
    }
  }
};

// What a value must look like to be stored: once every "%%" and then every "%(name)s" is taken
// out, no "%" is left.
void checkPercentSyntax(std::string_view key, std::string_view value) {
  // Pairs are removed from left to right, so "%%%(a)s" becomes "%(a)s" and passes, while "50%"
  // keeps its sign and is refused. Only the form is checked: a reference to a key that does not
  // exist passes here and fails in get.
  std::string unescaped;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value.compare(i, 2, "%%") == 0) {
      ++i;
    } else {
      unescaped += value[i];
    }
  }
  for (std::size_t i = 0; i < unescaped.size(); ++i) {
    const std::size_t end = referenceEnd(unescaped, i);
    if (end != std::string_view::npos) {
      // Lands on the last character of the reference, as the loop's own increment moves past it.
      i = end - 1;
    } else if (unescaped[i] == '%') {
      throw SettingsError("invalid % syntax in the value for " + inQuotes(key) + ": " +
                          inQuotes(value));
    }
  }
}

}  // namespace

// ---- Public ----

bool isSettingsSpace(char32_t character) {
  return std::find(std::begin(kWhiteSpace), std::end(kWhiteSpace), character) !=
         std::end(kWhiteSpace);
}

// Gives the form in which keys are stored and compared. Throws SettingsError if the key is not
// valid UTF-8, and so do hasKey, get and set, which pass their keys through here.
std::string lowerCaseKey(std::string_view key) {
  return encodeUtf8(lowerCase(decodeOrThrow(key, "a key")));
}

const std::string* Settings::Section::find(std::string_view lowerKey) const {
  const auto found = positions_.find(lowerKey);
  return found == positions_.end() ? nullptr : &entries_[found->second].value;
}

std::string* Settings::Section::add(std::string lowerKey, std::string value) {
  // The entry's index is its position once pushed, which equals the size before the push. The key
  // is copied into the map, so it can still be moved into the entry below.
  const auto [position, added] = positions_.try_emplace(lowerKey, entries_.size());
  if (!added) return nullptr;
  entries_.push_back({std::move(lowerKey), std::move(value)});
  return &entries_.back().value;
}

void Settings::Section::put(std::string lowerKey, std::string value) {
  const auto found = positions_.find(lowerKey);
  if (found != positions_.end()) {
    // Replacing the value in place keeps the entry's position, and with it the order in which
    // formatSettings writes the keys.
    entries_[found->second].value = std::move(value);
  } else {
    add(std::move(lowerKey), std::move(value));
  }
}

const Settings::Section* Settings::findSection(std::string_view name) const {
  if (name == kDefaultSection) return &defaults_;
  const auto found = sectionPositions_.find(name);
  return found == sectionPositions_.end() ? nullptr : &sections_[found->second];
}

Settings::Section* Settings::findSection(std::string_view name) {
  // Casting const away is allowed because this overload runs only on a Settings that is not const.
  return const_cast<Section*>(std::as_const(*this).findSection(name));
}

Settings::Section* Settings::addSection(std::string name) {
  if (name == kDefaultSection) return nullptr;
  const auto [position, added] = sectionPositions_.try_emplace(name, sections_.size());
  if (!added) return nullptr;
  sections_.emplace_back(std::move(name));
  return &sections_.back();
}

// DEFAULT does not count as a section here, although findSection finds it; hasKey and get
// therefore name it separately.
bool Settings::hasSection(std::string_view name) const {
  return name != kDefaultSection && findSection(name) != nullptr;
}

// Tells only whether a value is stored; get may still throw for the same key if its references
// cannot be resolved.
bool Settings::hasKey(std::string_view section, std::string_view key) const {
  if (section != kDefaultSection && !hasSection(section)) return false;
  return findValue(*this, section, lowerCaseKey(key)) != nullptr;
}

std::string Settings::get(std::string_view section, std::string_view key) const {
  if (section != kDefaultSection && !hasSection(section)) {
    throw SettingsError("No section: " + inQuotes(section));
  }
  const std::string lowerKey = lowerCaseKey(key);
  const std::string* value = findValue(*this, section, lowerKey);
  if (value == nullptr) {
    throw SettingsError("No option " + inQuotes(lowerKey) + " in section: " + inQuotes(section));
  }
  std::string out;
  // The stored value itself is depth 1, so the chain may go ten values deep before expand throws
  // at 11.
  Substitution{*this, section, lowerKey, *value}.expand(*value, 1, out);
  return out;
}

// Each check comes before the change, so a call that throws leaves the settings as they were. A
// section that does not exist is an error and is not created.
void Settings::set(std::string_view section, std::string_view key, std::string value) {
  std::string lowerKey = lowerCaseKey(key);
  decodeOrThrow(value, "the value for " + inQuotes(lowerKey));
  checkPercentSyntax(lowerKey, value);
  Section* target = findSection(section);
  if (target == nullptr) throw SettingsError("No section: " + inQuotes(section));
  target->put(std::move(lowerKey), std::move(value));
}

Settings parseSettings(std::string_view text) {
  std::u32string decoded;
  const std::size_t bad = decodeUtf8(text, decoded);
  if (bad != std::string_view::npos) {
    throw SettingsError("not valid UTF-8 (byte " + std::to_string(bad) + ")");
  }
  Reader reader;
  for (const auto line : splitLines(decoded)) reader.readLine(line);
  // No header or key follows the last entry to close it, so without this call its value would stay
  // empty.
  reader.finishValue();
  return std::move(reader.settings);
}

Settings readSettings(const std::filesystem::path& path) {
  std::string text;
  // A file that cannot be read gives empty settings, not an error, so a later get reports a
  // missing section.
  if (!readWholeFile(path, text)) return {};
  try {
    return parseSettings(text);
  } catch (const SettingsError& error) {
    throw SettingsError(path.string() + ": " + error.what());
  }
}

std::string formatSettings(const Settings& settings) {
  std::string out;
  const auto writeSection = [&out](const Settings::Section& section) {
    out += '[';
    out += section.name();
    out += "]\n";
    for (const auto& entry : section.entries()) {
      out += entry.key;
      out += " = ";
      for (char c : entry.value) {
        out += c;
        // The tab makes each further line of a value deeper than its key, so the reader takes it
        // as a continuation: "x\ny" is written as "key = x", then a tab and "y".
        if (c == '\n') out += '\t';
      }
      out += '\n';
    }
    out += '\n';
  };
  if (!settings.defaults().entries().empty()) writeSection(settings.defaults());
  for (const auto& section : settings.sections()) writeSection(section);
  return out;
}

void writeSettings(const Settings& settings, const std::filesystem::path& path) {
  const std::string text = formatSettings(settings);
  const auto failure = [&path](const char* what) {
    return std::filesystem::filesystem_error(what, path,
                                             std::error_code(errno, std::generic_category()));
  };
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (descriptor < 0) throw failure("cannot open settings file for writing");
  std::size_t written = 0;
  while (written < text.size()) {
    // write may take fewer bytes than asked for, so the loop goes on from what has been written so
    // far.
    const ssize_t count = ::write(descriptor, text.data() + written, text.size() - written);
    if (count < 0) {
      if (errno == EINTR) continue;
      // Built before close, which may overwrite the errno that the exception carries.
      const auto error = failure("cannot write settings file");
      ::close(descriptor);
      throw error;
    }
    written += static_cast<std::size_t>(count);
  }
  // Some file systems report a failed write only on closing, so this result counts as well.
  if (::close(descriptor) != 0) throw failure("cannot write settings file");
}

std::string lookupSetting(const std::filesystem::path& path, std::string_view section,
                          std::string_view key) {
  // The file is read afresh at each call, so a lookup sees what it holds at that moment.
  return readSettings(path).get(section, key);
}

std::optional<double> readDecimal(std::string_view text) {
  std::u32string decoded;
  if (decodeUtf8(text, decoded) != std::string_view::npos) return std::nullopt;
  // Outside ASCII, float() reads white space and decimal digits alone: any other character
  // outside ASCII is a digit the settings refuse (or no number at all).
  for (const char32_t c : decoded) {
    if (c >= 0x80 && !isSettingsSpace(c)) return std::nullopt;
  }
  std::optional<double> value = readPythonFloat(text);
  // NaN is refused, but infinity passes, so callers that need a finite number or a range must
  // check for themselves.
  if (!value || std::isnan(*value)) return std::nullopt;
  return value;
}

}  // namespace tarvelo
