#pragma once

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

/// The options of one command line: option name to value, every word lower-cased.
///
/// An option is absent, present without a value, or present with a value. The parser knows no
/// option names; only the dispatch gives them a meaning.
class Cli {
 public:
  /// No value (present without a value) or the text given after the option.
  using Value = std::optional<std::string>;
  /// std::nullopt stands for the words before the first option.
  using Key = std::optional<std::string>;
  using Arguments = std::map<Key, Value>;

  Cli() = default;
  explicit Cli(const std::vector<std::string>& argv, std::size_t pos = 1);

  Cli& setCommandLineArguments(const std::vector<std::string>& argv, std::size_t pos = 1);
  const Arguments& getCommandLineArguments() const { return arguments_; }
  std::size_t countCommandLineArguments() const { return arguments_.size(); }
  bool hasArgument(std::string_view name) const;
  /// std::nullopt when the option is absent; otherwise its value, which may be no value.
  std::optional<Value> getCommandLineArgument(std::string_view name) const;
  /// True when the option is present with a value.
  bool hasValue(std::string_view name) const;
  /// The option's value; empty text when it is absent or has no value.
  std::string valueOf(std::string_view name) const;

  static void showHelp(std::ostream& out);

 private:
  static Arguments parseCommandLineArguments(const std::vector<std::string>& argv,
                                             std::size_t pos);

  Arguments arguments_;
};

}  // namespace norvane
