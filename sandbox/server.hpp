#pragma once

#include <httplib.h>

#include <atomic>
#include <string>
#include <vector>

#include "accounts.hpp"
#include "api.hpp"
#include "catalogue.hpp"
#include "certificates.hpp"
#include "control.hpp"
#include "devices.hpp"
#include "jwt.hpp"
#include "options.hpp"

namespace norvane::sandbox {

/// The HTTPS server: the API below /v2, the test controls below /__sandbox/.
class SandboxServer {
 public:
  /// Prepares the state directory (CA, signing key, server certificate); raises SandboxError.
  explicit SandboxServer(const SandboxOptions& options);
  SandboxServer(const SandboxServer&) = delete;
  SandboxServer& operator=(const SandboxServer&) = delete;

  /// Binds the listening socket, writes DIR/url and returns the base URL.
  std::string bind();
  /// Serves until stop(); returns false when serving failed.
  bool run();
  /// Releases held requests and makes run() return; safe from another thread.
  void stop();

 private:
  void serve(const httplib::Request& request, httplib::Response& response);
  void serveApi(const RecordedRequest& arrival, const httplib::Request& request,
                httplib::Response& response);
  void serveControl(const RecordedRequest& arrival, httplib::Response& response);
  void applyFailure(const FailureSwitch& failure, const httplib::Request& request,
                    httplib::Response& response);

  SandboxOptions options_;
  CertificateAuthority authority_;
  Credential serverCredential_;
  TokenSigner signer_;
  std::vector<Account> accounts_;
  Catalogue catalogue_;
  DeviceStore devices_;
  Api api_;
  RequestLog log_;
  FailureSwitches switches_;
  HeldRequests held_;
  httplib::SSLServer http_;
  std::atomic<bool> finished_ = false;
};

/// Runs the sandbox until SIGINT or SIGTERM; returns the exit status.
int runSandbox(const SandboxOptions& options);

}  // namespace norvane::sandbox
