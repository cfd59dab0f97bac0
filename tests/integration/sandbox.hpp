#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/temp_dir.hpp"

namespace norvane {

/// A running provider sandbox, and the client pointed at it.
///
/// The client reads its API URL once per process, so every test of a process shares one
/// sandbox (`shared()`), reset before each test.
class Sandbox {
 public:
  /// Starts the sandbox and sets NORVANE_API_URL and SSL_CERT_FILE for this process.
  explicit Sandbox(std::vector<std::string> extraArguments = {});
  static Sandbox& shared();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::string& url() const { return url_; }
  std::string caFile() const { return state_.file("ca.crt"); }

  /// Clears failure switches, recorded requests and devices.
  void reset() const;
  /// Forgets the recorded requests alone.
  void clearRequests() const;
  /// Sets a failure switch (see sandbox/README.md).
  void fail(const nlohmann::json& failure) const;
  /// Every API request received so far, oldest first.
  nlohmann::json requests() const;

 private:
  nlohmann::json control(const std::string& method, const std::string& path,
                         const std::string& body) const;

  ScopedTempDir state_;
  pid_t pid_ = -1;
  std::string url_;
};

}  // namespace norvane
