#pragma once

#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "libs/config.hpp"

namespace norvane {

/// The WireGuard driver: a fresh key pair registered with the server's key service, the
/// interface file from its answer, and `wg-quick up norvane`.
class Wireguard : public Config {
 public:
  using Credentials = std::pair<std::optional<std::string>, std::optional<std::string>>;

  Wireguard() = default;

  Wireguard& setRemote(const std::string& remote);
  const std::optional<std::string>& getRemote() const { return remote_; }

  /// Tears down, registers a new key and brings the tunnel up; ends the run on a failure it
  /// reports itself.
  void connect();

  /// Both unchanged, or both absent when either holds a refused entry.
  static Credentials filter_config(const std::string& token, const std::string& secret);
  std::string generatePrivateKey() const;
  std::string generatePublicKey(const std::string& privateKey) const;
  /// The key service's validated answer; absent when the device credentials are unusable.
  std::optional<nlohmann::ordered_json> addKey(const std::string& publicKey,
                                               const std::string& hostname) const;
  int writeConfigurationFile(const std::string& hostname, const std::string& privateKey,
                             const nlohmann::ordered_json& response) const;

  /// Whether a key service's answer may reach the interface file.
  static bool isValidResponse(const std::string& body, const nlohmann::ordered_json& response);
  /// The DNS servers of an answer as the hook lines take them.
  static std::string dnsValue(const nlohmann::ordered_json& response);
  /// The interface file's text.
  static std::string configurationText(const std::string& hostname, const std::string& privateKey,
                                       const nlohmann::ordered_json& response, bool resolved);

  static constexpr const char* CONFIGURATION_FILE = "/etc/wireguard/norvane.conf";

 private:
  std::string hostName() const;

  std::optional<std::string> remote_;
};

}  // namespace norvane
