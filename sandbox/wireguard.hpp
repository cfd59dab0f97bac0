#pragma once

#include <optional>
#include <string>
#include <vector>

namespace norvane::sandbox {

/// What a program printed on standard output and standard error, and how it ended.
struct ProgramResult {
  int status = -1;  // the exit status; -1 when it could not start or was killed by a signal
  std::string output;
};

/// Runs a program, found on PATH, with an argument vector and no shell; standard input is
/// /dev/null.
ProgramResult runProgram(const std::vector<std::string>& arguments);

/// The server's WireGuard interface, driven with `wg`. Without a name there is no interface:
/// peers are not added anywhere and the server key is a made-up one, for tests without root.
class WireguardInterface {
 public:
  explicit WireguardInterface(std::string name);

  /// The interface's public key; raises SandboxError when `wg` cannot tell.
  std::string publicKey();
  /// Lets the key in with the address as its only allowed IP; raises SandboxError.
  void addPeer(const std::string& key, const std::string& address) const;
  /// Best effort: a peer that is gone already is no failure.
  void removePeer(const std::string& key) const;

 private:
  std::string name_;
  std::optional<std::string> publicKey_;
};

}  // namespace norvane::sandbox
