// The config.ini reader and the reference resolution of getConfig.
#include <cstddef>
#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "fuzz_support.hpp"
#include "libs/config.hpp"
#include "libs/errors.hpp"

namespace {

// Strips spaces, tabs and carriage returns from both ends, e.g. " a=b\r" gives "a=b"; a line of
// blanks only gives the empty string.
std::string trimmed(const std::string& text) {
  auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

/// Section and key names as the text seems to hold them; the store answers for what it holds.
std::set<std::pair<std::string, std::string>> namesIn(const std::string& text) {
  std::set<std::pair<std::string, std::string>> names;
  std::istringstream lines(text);
  // Keys that appear before any section header are counted under DEFAULT.
  std::string section = "DEFAULT";
  for (std::string line; std::getline(lines, line);) {
    line = trimmed(line);
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      section = line.substr(1, line.size() - 2);
      continue;
    }
    // The first = or : splits the key from its value; a line with neither adds no name.
    auto at = line.find_first_of("=:");
    if (at != std::string::npos) names.emplace(section, trimmed(line.substr(0, at)));
  }
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The path is built once per process, and each input overwrites the same file.
  static const std::string path = norvane::fuzz::processDirectory() + "/config.ini";
  std::string text(reinterpret_cast<const char*>(data), size);
  norvane::fuzz::writeFile(path, text);
  try {
    norvane::Config config(path);
    for (const auto& [section, key] : namesIn(text)) {
      (void)config.hasSection(section);
      // Names the text seems to hold but the store lacks are skipped, so getConfig only runs on
      // keys the store reports, and any Error it raises is tolerated.
      if (!config.hasKey(section, key)) continue;
      try {
        (void)config.getConfig(section, key);
      } catch (const norvane::Error&) {
      }
    }
  } catch (const norvane::Error&) {
  }
  return 0;
}
