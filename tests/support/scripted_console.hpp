#pragma once

#include <deque>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "setup.hpp"

namespace norvane {

/// The questions and prompts of setup and uninstall, as the user sees them.
namespace prompts {
inline constexpr const char* OVERRIDE =
    "Do you want to override the original configuration file? [Y/n]: ";
inline constexpr const char* CREDENTIALS =
    "Do you want to change the credentials for the Norvane account? [Y/n]: ";
inline constexpr const char* DEVICE = "Do you want to change the device? [Y/n]: ";
inline constexpr const char* USERNAME = "Enter Norvane username and press [ENTER]: ";
inline constexpr const char* PASSWORD = "Enter Norvane password and press [ENTER]: ";
inline constexpr const char* REMOVE =
    "Do you want to remove the configuration files for Norvane application? [Y/n]: ";
}  // namespace prompts

/// A Console that answers from a script and prints each prompt where the terminal's would.
/// Once the script is used up, it reports the end of standard input.
class ScriptedConsole : public Console {
 public:
  explicit ScriptedConsole(std::deque<std::string> answers = {}) : answers_(std::move(answers)) {}

  std::optional<std::string> readLine(const std::string& prompt) override { return next(prompt); }
  std::optional<std::string> readSecret(const std::string& prompt) override {
    secretPrompts.push_back(prompt);
    return next(prompt);
  }

  /// Every prompt shown, in order; those of secrets also in secretPrompts.
  std::vector<std::string> prompts;
  std::vector<std::string> secretPrompts;

 private:
  std::optional<std::string> next(const std::string& prompt) {
    std::cout << prompt;
    prompts.push_back(prompt);
    if (answers_.empty()) return std::nullopt;
    std::string answer = std::move(answers_.front());
    answers_.pop_front();
    return answer;
  }

  std::deque<std::string> answers_;
};

}  // namespace norvane
