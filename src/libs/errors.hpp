#pragma once

#include <stdexcept>
#include <string>

namespace norvane {

/// An error that ends the run; its message is the text the user sees.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// A stated end of the run with its exit status. Deliberately not an exception type that
/// `catch (const std::exception&)` sees, so no guarded block can swallow it.
struct Exit {
  int status = 0;
};

}  // namespace norvane
