// The argument parser and the dispatch decisions that rest on it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "entry.hpp"
#include "libs/cli.hpp"

namespace {

std::vector<std::string> wordsOf(const std::uint8_t* data, std::size_t size) {
  // Splits the input at zero bytes into words after a fixed program name; adjacent or trailing
  // zeros give empty words, and the last word is always pushed, so an empty input yields the name
  // and one empty word.
  std::vector<std::string> words = {"norvanevpn"};
  std::string word;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      words.push_back(word);
      word.clear();
    } else {
      word.push_back(static_cast<char>(data[i]));
    }
  }
  words.push_back(word);
  return words;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using norvane::Cli;
  using norvane::Entry;
  Cli cli(wordsOf(data, size));
  // Short and long option names alike go through all four lookups.
  for (const char* name : {"c", "connect", "server", "s", "p", "protocol", "l", "sc", "cc"}) {
    (void)cli.hasArgument(name);
    (void)cli.hasValue(name);
    (void)cli.valueOf(name);
    (void)cli.getCommandLineArgument(name);
  }
  (void)cli.countCommandLineArguments();
  (void)Entry::serverType(cli);
  (void)Entry::serviceType(cli);
  (void)Entry::listsCountries(cli);
  return 0;
}
