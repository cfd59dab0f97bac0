#pragma once

#include <optional>
#include <string>
#include <vector>

namespace norvane {

/// One row of the help table: a section title, or an option with its placeholder and comment.
struct CommandRow {
  std::string section;
  std::string command;
  std::optional<std::string> args;
  std::string comment;

  bool isSection() const { return !section.empty(); }
};

/// The options the help shows, in the order it shows them.
class CliConfiguration {
 public:
  static const std::vector<CommandRow>& COMMANDS();
};

}  // namespace norvane
