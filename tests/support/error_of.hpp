#pragma once

#include <functional>
#include <string>

#include "libs/errors.hpp"

namespace norvane {

/// The message of the Error that `call` raises, or "(no error)".
inline std::string errorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const Error& e) {
    return e.what();
  }
  return "(no error)";
}

}  // namespace norvane
