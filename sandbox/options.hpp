#pragma once

#include <string>
#include <vector>

namespace norvane::sandbox {

/// One account the sandbox signs in.
struct AccountCredentials {
  std::string userName;
  std::string password;
};

/// The WireGuard key service, a second HTTPS listener; off unless given an address.
struct KeyServiceOptions {
  bool enabled = false;
  std::string listenAddress;
  int listenPort = 0;
  /// Its CAs; empty for <state-dir>/keyservice.
  std::string dir;
  /// The certificate it presents at start and after a reset: pinned, other-ca or other-host.
  std::string certificate = "pinned";
  /// The server's WireGuard interface that peers are added to; empty: peers are kept in memory
  /// only and the server key is made up.
  std::string wireguardInterface;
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
  KeyServiceOptions keyService;
  bool help = false;
};

/// Parses the arguments after the program name; raises SandboxError on a bad command line.
SandboxOptions parseOptions(const std::vector<std::string>& arguments);

/// The usage text of --help.
std::string usageText();

}  // namespace norvane::sandbox
