#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "libs/command_runner.hpp"

namespace norvane {

/// A CommandRunner for unit tests: records every call and answers from a script.
class FakeCommandRunner : public CommandRunner {
 public:
  /// One call: a shell line, or an argument vector with its input.
  struct Call {
    std::optional<std::string> command;
    std::vector<std::string> arguments;
    std::optional<std::string> input;

    static Call shell(std::string line) { return {std::move(line), {}, std::nullopt}; }
    static Call program(std::vector<std::string> arguments,
                        std::optional<std::string> input = std::nullopt) {
      return {std::nullopt, std::move(arguments), std::move(input)};
    }
    bool operator==(const Call&) const = default;
  };
  using Responder = std::function<CommandResult(const Call&)>;

  /// Queues the answer to the next call; queued answers go before the responder.
  FakeCommandRunner& respond(CommandResult result);
  /// Answers every call the queue does not; without one, calls get status 0 and no output.
  FakeCommandRunner& setResponder(Responder responder);

  const std::vector<Call>& calls() const { return calls_; }

  CommandResult executeCommand(const std::string& command) override;
  CommandResult executeProgram(const std::vector<std::string>& arguments,
                               const std::optional<std::string>& input = std::nullopt) override;

 private:
  CommandResult answer(Call call);

  std::vector<Call> calls_;
  std::deque<CommandResult> queue_;
  Responder responder_;
};

std::ostream& operator<<(std::ostream& out, const FakeCommandRunner::Call& call);

}  // namespace norvane
