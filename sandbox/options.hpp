#pragma once

#include <string>
#include <vector>

namespace norvane::sandbox {

/// One account the sandbox signs in.
struct AccountCredentials {
  std::string userName;
  std::string password;
};

/// The sandbox's command line.
struct SandboxOptions {
  std::string stateDir;
  std::string listenAddress = "127.0.0.1";
  int listenPort = 0;
  long long tokenLifetime = 3600;
  std::vector<AccountCredentials> accounts;
  std::string dialupDomain = "vpn.sandbox.test";
  std::string appKey = "Wm4KpTa7VrLq2NxHc9ZbYe3JuGf8Rs5Dk6Pn1HoVw";
  int clientCertificateDays = 365;
  /// Names the API's TLS certificate carries besides localhost and 127.0.0.1.
  std::vector<std::string> extraNames;
  bool help = false;
};

/// Parses the arguments after the program name; raises SandboxError on a bad command line.
SandboxOptions parseOptions(const std::vector<std::string>& arguments);

/// The usage text of --help.
std::string usageText();

}  // namespace norvane::sandbox
