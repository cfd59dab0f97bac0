/*
 * Both execute methods wrap their arguments in a Call and hand it to answer. answer records the
 * call, then answers from the queue filled by respond. Once the queue is empty it falls back to
 * the responder, and without one it returns a value-initialized CommandResult. operator<< prints a
 * Call for test messages.
 */
#include "support/fake_command_runner.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace norvane {

FakeCommandRunner& FakeCommandRunner::respond(CommandResult result) {
  queue_.push_back(std::move(result));
  return *this;
}

FakeCommandRunner& FakeCommandRunner::setResponder(Responder responder) {
  responder_ = std::move(responder);
  return *this;
}

CommandResult FakeCommandRunner::executeCommand(const std::string& command) {
  return answer(Call::shell(command));
}

CommandResult FakeCommandRunner::executeProgram(const std::vector<std::string>& arguments,
                                                const std::optional<std::string>& input) {
  return answer(Call::program(arguments, input));
}

// Recording first lets the responder see the current call as calls_.back().
CommandResult FakeCommandRunner::answer(Call call) {
  calls_.push_back(std::move(call));
  if (!queue_.empty()) {
    CommandResult result = std::move(queue_.front());
    queue_.pop_front();
    return result;
  }
  return responder_ ? responder_(calls_.back()) : CommandResult{};
}

std::ostream& operator<<(std::ostream& out, const FakeCommandRunner::Call& call) {
  // {:?} quotes and escapes the text; fmt/ranges prints the argument vector as a list.
  if (call.command) return out << fmt::format("shell {:?}", *call.command);
  out << fmt::format("program {}", call.arguments);
  if (call.input) out << fmt::format(" input {:?}", *call.input);
  return out;
}

}  // namespace norvane
