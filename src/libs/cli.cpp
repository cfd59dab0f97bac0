/*
 * Parses a list of command-line words into a map from lower-cased option name to an optional
 * lower-cased value, and prints the help table from the command configuration. Parsing happens
 * once, when the words are set, and the query methods only look that map up. A word starting with
 * "--" opens an option, and any other word becomes the value of the option opened last.
 */
#include "libs/cli.hpp"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include "configs/base.hpp"
#include "configs/cli.hpp"
#include "libs/text.hpp"

namespace norvane {

// An empty argv leaves the map empty; otherwise parsing starts at index pos, so by default the
// word at index 0 is skipped.
Cli::Cli(const std::vector<std::string>& argv, std::size_t pos) {
  if (!argv.empty()) setCommandLineArguments(argv, pos);
}

Cli& Cli::setCommandLineArguments(const std::vector<std::string>& argv, std::size_t pos) {
  arguments_ = parseCommandLineArguments(argv, pos);
  return *this;
}

Cli::Arguments Cli::parseCommandLineArguments(const std::vector<std::string>& argv,
                                              std::size_t pos) {
  Arguments result;
  // current starts as std::nullopt, so words that come before the first option are stored under
  // that key.
  Key current;
  for (std::size_t i = pos; i < argv.size(); ++i) {
    const std::string& word = argv[i];
    if (word.starts_with("--")) {
      current = toLower(std::string_view(word).substr(2));
      // Repeating an option resets it: "--user bob --user" leaves user present without a value.
      result[current] = std::nullopt;
    } else {
      // A later value overwrites an earlier one: "--user Bob Ann" leaves user = "ann".
      result[current] = toLower(word);
    }
  }
  return result;
}

bool Cli::hasArgument(std::string_view name) const {
  return arguments_.contains(Key(std::string(name)));
}

std::optional<Cli::Value> Cli::getCommandLineArgument(std::string_view name) const {
  auto found = arguments_.find(Key(std::string(name)));
  if (found == arguments_.end()) return std::nullopt;
  return found->second;
}

bool Cli::hasValue(std::string_view name) const {
  auto argument = getCommandLineArgument(name);
  return argument.has_value() && argument->has_value();
}

std::string Cli::valueOf(std::string_view name) const {
  auto argument = getCommandLineArgument(name);
  // The first * unwraps "present", the second unwraps "has a value".
  return argument.has_value() && argument->has_value() ? **argument : std::string();
}

void Cli::showHelp(std::ostream& out) {
  fmt::print(out, "\n{} - {}\n\n{}\n", BaseConfiguration::APP_NAME, BaseConfiguration::VERSION,
             "Available arguments:");
  for (const CommandRow& row : CliConfiguration::COMMANDS()) {
    if (row.isSection()) {
      fmt::print(out, "\n\n  {}\n", row.section);
      continue;
    }
    // The placeholder text is joined to the command and padded to 28 columns so the descriptions
    // line up.
    std::string command = row.args ? row.command + " " + *row.args : row.command;
    fmt::print(out, "    --{:28}: {}\n", command, row.comment);
  }
  fmt::print(out, "\n\n\n");
}

}  // namespace norvane
