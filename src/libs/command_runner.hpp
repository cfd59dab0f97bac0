#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace norvane {

/// The outcome of one outside program: its status and everything it printed, byte for byte.
struct CommandResult {
  /// Exit status, or the negative signal number when a signal ended the program.
  int returncode = 0;
  std::string output;
  std::string errors;
};

/// Starts outside programs and waits for them; unit tests put a fake in its place.
class CommandRunner {
 public:
  virtual ~CommandRunner();

  /// Runs `/bin/sh -c <command>`.
  virtual CommandResult executeCommand(const std::string& command) = 0;
  /// Runs the program named by the first argument, looked up on PATH, without a shell. With
  /// input, standard input is a pipe that receives the text; without, it is ours.
  virtual CommandResult executeProgram(const std::vector<std::string>& arguments,
                                       const std::optional<std::string>& input = std::nullopt) = 0;
};

/// Runs programs on this machine, capturing both output streams, under a time limit.
class SystemCommandRunner : public CommandRunner {
 public:
  /// `timeLimit` counts from the start; at the limit the program's whole process group is
  /// killed. `drainLimit` is how long the pipes are still read after the program has ended,
  /// for children it left behind that keep them open.
  explicit SystemCommandRunner(std::chrono::milliseconds timeLimit = std::chrono::seconds(60),
                               std::chrono::milliseconds drainLimit = std::chrono::seconds(2));

  /// The runner with the default limits.
  static SystemCommandRunner& instance();

  CommandResult executeCommand(const std::string& command) override;
  CommandResult executeProgram(const std::vector<std::string>& arguments,
                               const std::optional<std::string>& input = std::nullopt) override;

 private:
  CommandResult run(const std::vector<std::string>& arguments, bool searchPath,
                    const std::optional<std::string>& input) const;

  std::chrono::milliseconds timeLimit_;
  std::chrono::milliseconds drainLimit_;
};

}  // namespace norvane
