#pragma once

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "api.hpp"
#include "devices.hpp"
#include "wireguard.hpp"

namespace norvane::sandbox {

using Json = nlohmann::ordered_json;

/// A request to the key service as it arrived.
struct KeyRequest {
  std::string method;
  std::string target;  // path and query, not decoded
  std::string authorization;
  std::string contentType;
  std::string body;
};

/// The tunnel addresses of the peers, 198.18.20.2 to .254, one per public key.
class PeerPool {
 public:
  struct Lease {
    std::string address;                 // with its /32
    std::optional<std::string> evicted;  // the key that lost the address to this one
  };

  /// The key's address: the one it has, else the lowest free one, else the address of the
  /// oldest registration, which is dropped for it.
  Lease lease(const std::string& key);
  void release(const std::string& key);
  /// [{"pubkey":...,"peer_ip":...}], the oldest first.
  Json toJson() const;

 private:
  struct Peer {
    std::string key;
    int host;
  };
  int lowestFreeHost() const;

  std::vector<Peer> peers_;
};

/// The WireGuard key service: GET /addKey?pubkey=KEY (or POST with a form body), HTTP Basic
/// with a registered device's token and secret; adds the key as a peer of the server's
/// interface and answers what the client needs for its interface file.
class KeyService {
 public:
  static constexpr int kServerPort = 51820;
  static constexpr const char* kDnsServers = "198.18.20.1";

  KeyService(const DeviceStore& devices, WireguardInterface wireguard);

  /// Every refusal is a JSON body {"status":"ERROR","errorCode":N,"errorMessage":"..."}.
  ApiReply answer(const KeyRequest& request);
  Json peers() const;

 private:
  ApiReply addKey(const KeyRequest& request);
  void checkCredentials(const std::string& authorization) const;

  const DeviceStore& devices_;
  mutable std::mutex mutex_;
  WireguardInterface wireguard_;
  PeerPool pool_;
};

/// Whether the text is a WireGuard key as `wg` writes it: 44 characters of base64 for 32 bytes.
bool isWireguardKey(const std::string& text);

}  // namespace norvane::sandbox
