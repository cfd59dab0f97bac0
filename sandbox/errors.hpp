#pragma once

#include <stdexcept>
#include <string>

namespace norvane::sandbox {

/// A failure of the sandbox itself (options, files, OpenSSL); ends the program.
class SandboxError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// The error codes the sandbox puts in `errorCode` of its JSON error bodies.
enum class ErrorCode {
  kBadRequest = 1000,
  kWrongCredentials = 1001,
  kAppKeyRefused = 1002,
  kBearerMissing = 1003,
  kTokenInvalid = 1004,
  kTokenExpired = 1005,
  kDeviceRefused = 1006,
  kNotFound = 1007,
  kInternal = 1500,
};

/// A refused API request: the HTTP status and the members of the JSON error body.
class ApiError : public std::runtime_error {
 public:
  ApiError(int status, ErrorCode code, const std::string& message)
      : std::runtime_error(message), status_(status), code_(code) {}

  int status() const { return status_; }
  int code() const { return static_cast<int>(code_); }

 private:
  int status_;
  ErrorCode code_;
};

}  // namespace norvane::sandbox
