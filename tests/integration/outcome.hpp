#pragma once

#include <functional>
#include <string>

namespace norvane {

/// How a piece of the client ended: its exit status, what it printed, an error's message.
struct Outcome {
  int status = 0;
  std::string output;
  std::string error;
};

/// Runs `body` as a run of the program would: a stated exit gives its status, an error status 1.
Outcome runCapturing(const std::function<void()>& body);

}  // namespace norvane
