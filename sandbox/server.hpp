#pragma once

#include <httplib.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "accounts.hpp"
#include "api.hpp"
#include "catalogue.hpp"
#include "certificates.hpp"
#include "control.hpp"
#include "devices.hpp"
#include "jwt.hpp"
#include "key_certificates.hpp"
#include "keyservice.hpp"
#include "options.hpp"

namespace norvane::sandbox {

/// The HTTPS server: the API below /v2, the test controls below /__sandbox/; and with
/// --key-service a second listener, the WireGuard key service.
class SandboxServer {
 public:
  /// Prepares the state directory (CA, signing key, server certificate); raises SandboxError.
  explicit SandboxServer(const SandboxOptions& options);
  SandboxServer(const SandboxServer&) = delete;
  SandboxServer& operator=(const SandboxServer&) = delete;

  /// Binds the listening socket, writes DIR/url and returns the base URL.
  std::string bind();
  /// Binds the key service's socket, writes its URL to the key service's DIR/url and returns
  /// it; empty when the key service is off.
  std::string bindKeyService();
  /// Serves until stop(); returns false when serving failed.
  bool run();
  /// Releases held requests and makes run() return; safe from another thread.
  void stop();

 private:
  void serve(const httplib::Request& request, httplib::Response& response);
  void serveApi(const RecordedRequest& arrival, const httplib::Request& request,
                httplib::Response& response);
  void serveControl(const RecordedRequest& arrival, httplib::Response& response);
  void serveKeyService(const httplib::Request& request, httplib::Response& response);
  Json keyServiceControl(const RecordedRequest& arrival);
  void setUpKeyService();
  void applyFailure(const FailureSwitch& failure, const httplib::Request& request,
                    httplib::Response& response);
  static void serveHuge(const FailureSwitch& failure, httplib::Response& response);
  static void serveCut(const FailureSwitch& failure, httplib::Response& response);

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
  std::unique_ptr<KeyServiceCertificates> keyCertificates_;
  std::unique_ptr<KeyService> keyService_;
  std::unique_ptr<httplib::SSLServer> keyHttp_;
  std::atomic<bool> keyFinished_ = false;
  std::atomic<bool> keyServed_ = true;
};

/// Runs the sandbox until SIGINT or SIGTERM; returns the exit status.
int runSandbox(const SandboxOptions& options);

}  // namespace norvane::sandbox
