/*
 * Loads an INI-style file into ordered sections of key/value pairs, with a defaults section kept
 * apart from the rest. Reading parses the whole file with Parser and merges the result over what
 * is already held, so a key read again replaces its value where it stands and a new key is
 * appended. getConfig looks a key up in its section, falls back to the defaults, and expands
 * references and "$$" escapes recursively up to a depth limit. Writing formats every section back
 * into text and hands it to writeFileAtomically.
 */
#include "libs/config.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "configs/base.hpp"
#include "libs/errors.hpp"
#include "libs/secure_file.hpp"
#include "libs/text.hpp"

namespace norvane {
namespace {

constexpr std::string_view BLANKS = " \t\r\n\f\v";
constexpr std::size_t NONE = std::string_view::npos;

// Text that is all blanks gives an empty view; otherwise the last non-blank character surely
// exists, because the first one does.
std::string_view strip(std::string_view text) {
  std::size_t first = text.find_first_not_of(BLANKS);
  if (first == NONE) return {};
  return text.substr(first, text.find_last_not_of(BLANKS) - first + 1);
}

// A file that exists but cannot be read (a directory, no permission) reads as empty.
std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  if (in) text << in.rdbuf();
  return text.str();
}

// Used both to escape values ("a$b" becomes "a$$b") and to indent line breaks on writing.
std::string replaceAll(std::string_view text, char from, std::string_view to) {
  std::string result;
  for (char c : text) {
    if (c == from) {
      result += to;
    } else {
      result += c;
    }
  }
  return result;
}

}  // namespace

/// Turns the text of one file into sections; errors name the file, the line and its text.
class Config::Parser {
 public:
  explicit Parser(const std::string& path) : path_(path) {}

  // Lines split on '\n' and are numbered from 1; a final newline adds no extra line, and a '\r' is
  // removed by strip. The last endValue closes the value of the last key.
  std::vector<Section> parse(std::string_view text) {
    int number = 0;
    while (!text.empty()) {
      std::size_t end = text.find('\n');
      parseLine(text.substr(0, end), ++number);
      text.remove_prefix(end == NONE ? text.size() : end + 1);
    }
    endValue();
    return std::move(sections_);
  }

 private:
  // Comment lines are dropped even inside a value, so a continuation line cannot start with '#' or
  // ';'. Blank lines inside a value become empty pieces.
  void parseLine(std::string_view line, int number) {
    std::string_view text = strip(line);
    if (text.starts_with('#') || text.starts_with(';')) return;
    if (text.empty()) {
      if (inValue_) pieces_.emplace_back();
      return;
    }
    std::size_t indent = line.find_first_not_of(BLANKS);
    // A line continues the value when it is indented deeper than the key line: "key = a" followed
    // by "\tb" gives "a\nb".
    if (inValue_ && indent > indent_) {
      pieces_.emplace_back(text);
      return;
    }
    endValue();
    indent_ = indent;
    std::size_t close = text.rfind(']');
    // The name runs to the last ']', is not stripped, and must hold at least one character; "[]"
    // falls through to addKey and fails there, and text after the ']' is ignored.
    if (text.starts_with('[') && close != NONE && close > 1) {
      openSection(text.substr(1, close - 1), number, text);
    } else {
      addKey(text, number);
    }
  }

  // Duplicates are refused only within one file; merge joins a section that comes from a second
  // read.
  void openSection(std::string_view name, int number, std::string_view text) {
    for (const Section& section : sections_) {
      if (section.name == name)
        fail(number, fmt::format("section \"{}\" appears twice", name), text);
    }
    sections_.push_back(Section{std::string(name), {}});
  }

  void addKey(std::string_view text, int number) {
    if (sections_.empty()) fail(number, "a key before the first section header", text);
    std::size_t split = text.find_first_of("=:");
    std::string key = split == NONE ? std::string() : toLower(strip(text.substr(0, split)));
    if (key.empty()) fail(number, "expected \"key = value\" or \"key: value\"", text);
    Section& section = sections_.back();
    if (section.find(key) != nullptr) {
      fail(number, fmt::format("key \"{}\" appears twice in section \"{}\"", key, section.name),
           text);
    }
    // The entry is added with an empty value now; endValue fills it once its continuation lines
    // are known.
    section.entries.emplace_back(key, std::string());
    pieces_.assign(1, std::string(strip(text.substr(split + 1))));
    inValue_ = true;
  }

  // Trailing blank pieces are dropped, and the rest are joined with '\n'.
  void endValue() {
    if (!inValue_) return;
    while (!pieces_.empty() && pieces_.back().empty()) pieces_.pop_back();
    std::string value;
    for (std::size_t i = 0; i < pieces_.size(); ++i) {
      if (i > 0) value += '\n';
      value += pieces_[i];
    }
    sections_.back().entries.back().second = std::move(value);
    inValue_ = false;
  }

  [[noreturn]] void fail(int number, std::string_view problem, std::string_view text) const {
    throw Error(fmt::format("Cannot read the config file \"{}\", line {}: {}: {}", path_, number,
                            problem, text));
  }

  // This refers to the caller's string, so a Parser must not outlive it; at 871 it is a temporary
  // used within one expression.
  const std::string& path_;
  std::vector<Section> sections_;
  // The value being read and the indentation of the line that began it (or of the last header).
  bool inValue_ = false;
  std::vector<std::string> pieces_;
  std::size_t indent_ = 0;
};

Config::Config() : Config(BaseConfiguration::APP_HOME_DIR() + "/config.ini") {}

// Reading happens at construction, so a missing file throws right away.
Config::Config(std::string path) : path_(std::move(path)) { readConfigFile(); }

Config& Config::setConfigPath(std::string path) {
  path_ = std::move(path);
  return *this;
}

Config& Config::readConfigFile() {
  std::error_code error;
  // With an error_code, a filesystem failure counts as a missing file instead of throwing
  // filesystem_error.
  if (!std::filesystem::exists(path_, error)) {
    throw Error(fmt::format("The config file \"{}\" does not exist!", path_));
  }
  // The merge goes over whatever is already held, so a second read updates rather than replaces.
  merge(Parser(path_).parse(readWhole(path_)));
  return *this;
}

Config& Config::writeConfigFile() {
  // The file holds the account password: only its owner may read it.
  writeFileAtomically(path_, format(), 0600);
  return *this;
}

// Keys are lower-cased and section names are matched exactly; a missing section and a missing key
// give different errors.
std::string Config::getConfig(const std::string& section, const std::string& key) const {
  if (findSection(section) == nullptr) {
    throw Error(fmt::format("The section \"{}\" is missing configuration file!", section));
  }
  const std::string* raw = findRaw(section, toLower(key));
  if (raw == nullptr) {
    throw Error(fmt::format("The key \"{}\" does not exist in section \"{}\"!", key, section));
  }
  std::string value;
  // The depth starts at 1; each nested reference adds one.
  resolve(value, section, *raw, 1,
          fmt::format("Cannot read \"{}\" in section \"{}\" of \"{}\"", key, section, path_));
  return value;
}

Config& Config::setConfig(const std::string& section, const std::string& key,
                          const std::string& value) {
  // Values come from the user (a password may hold "$"); escaped, they never read as references.
  sectionFor(section).set(toLower(key), replaceAll(value, '$', "$$"));
  return *this;
}

bool Config::hasSection(const std::string& section) const {
  // The defaults can still be read through findSection, but they are not reported here as a
  // section.
  return section != DEFAULT_SECTION && findSection(section) != nullptr;
}

bool Config::hasKey(const std::string& section, const std::string& key) const {
  return findRaw(section, toLower(key)) != nullptr;
}

// A key absent from an existing section falls back to the defaults; a missing section gives
// nullptr even if the defaults hold the key.
const std::string* Config::findRaw(const std::string& section, const std::string& key) const {
  const Section* found = findSection(section);
  if (found == nullptr) return nullptr;
  if (const std::string* value = found->find(key)) return value;
  return defaults_.find(key);
}

const Config::Section* Config::findSection(const std::string& name) const {
  if (name == DEFAULT_SECTION) return &defaults_;
  for (const Section& section : sections_) {
    if (section.name == name) return &section;
  }
  return nullptr;
}

// An unknown name appends a new, empty section at the end.
Config::Section& Config::sectionFor(const std::string& name) {
  if (name == DEFAULT_SECTION) return defaults_;
  for (Section& section : sections_) {
    if (section.name == name) return section;
  }
  return sections_.emplace_back(Section{name, {}});
}

// set keeps an existing key in its place, so the key order of the first read survives later reads.
void Config::merge(std::vector<Section> read) {
  for (Section& section : read) {
    Section& target = sectionFor(section.name);
    for (auto& [key, value] : section.entries) target.set(key, std::move(value));
  }
}

// The defaults come first and are written only when they hold keys.
std::string Config::format() const {
  std::string text;
  if (!defaults_.entries.empty()) defaults_.appendTo(text);
  for (const Section& section : sections_) section.appendTo(text);
  return text;
}

// Example: raw "a$$b${x}" with x = "1" gives "a$b1"; a lone "$", or "$" before any other
// character, throws.
void Config::resolve(std::string& out, const std::string& section, std::string_view raw, int depth,
                     const std::string& reading) const {
  if (depth > MAX_REFERENCE_DEPTH) {
    throw Error(
        fmt::format("{}: references nest deeper than {} levels", reading, MAX_REFERENCE_DEPTH));
  }
  while (!raw.empty()) {
    std::size_t dollar = raw.find('$');
    out.append(raw.substr(0, dollar));
    if (dollar == NONE) return;
    raw.remove_prefix(dollar);
    if (raw.starts_with("$$")) {
      out += '$';
      raw.remove_prefix(2);
      continue;
    }
    if (!raw.starts_with("${")) {
      throw Error(fmt::format("{}: \"$\" must be followed by \"$\" or \"{{\"", reading));
    }
    // The first '}' closes a reference, so names cannot contain '}'.
    std::size_t close = raw.find('}');
    if (close == NONE) throw Error(fmt::format("{}: unclosed reference", reading));
    resolveReference(out, section, raw.substr(2, close - 2), depth, reading);
    raw.remove_prefix(close + 1);
  }
}

void Config::resolveReference(std::string& out, const std::string& section, std::string_view name,
                              int depth, const std::string& reading) const {
  // "${s:k}" reads k from section s, with the defaults as fallback; "${k}" reads from the section
  // being resolved.
  std::size_t colon = name.find(':');
  if (colon != NONE && name.find(':', colon + 1) != NONE) {
    throw Error(fmt::format("{}: more than one \":\" in the reference \"${{{}}}\"", reading, name));
  }
  std::string target = colon == NONE ? section : std::string(name.substr(0, colon));
  std::string key = toLower(colon == NONE ? name : name.substr(colon + 1));
  if (findSection(target) == nullptr) {
    throw Error(fmt::format("{}: the reference \"${{{}}}\" names the missing section \"{}\"",
                            reading, name, target));
  }
  const std::string* value = findRaw(target, key);
  if (value == nullptr) {
    throw Error(fmt::format("{}: the reference \"${{{}}}\" names the missing key \"{}\"", reading,
                            name, key));
  }
  // A value containing '$' is resolved in its own section at depth + 1, so a reference cycle stops
  // at MAX_REFERENCE_DEPTH instead of recursing without end.
  if (value->find('$') == NONE) {
    out += *value;
  } else {
    resolve(out, target, *value, depth + 1, reading);
  }
}

const std::string* Config::Section::find(const std::string& key) const {
  for (const auto& [held, value] : entries) {
    if (held == key) return &value;
  }
  return nullptr;
}

void Config::Section::set(const std::string& key, std::string value) {
  for (auto& [held, heldValue] : entries) {
    if (held == key) {
      heldValue = std::move(value);
      return;
    }
  }
  entries.emplace_back(key, std::move(value));
}

// Example: the value "a\nb" is written as "key = a\n\tb\n" and reads back as the same value; a
// blank line inside the value becomes "\t" and survives as an empty piece.
void Config::Section::appendTo(std::string& text) const {
  text += fmt::format("[{}]\n", name);
  for (const auto& [key, value] : entries) {
    // A tab after each line break makes the next line a continuation when read back.
    text += fmt::format("{} = {}\n", key, replaceAll(value, '\n', "\n\t"));
  }
  text += '\n';
}

}  // namespace norvane
