#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norvane {

/// Settings of one VPN service type.
struct ServiceSettings {
  int port = 0;
  /// Certificate path templates; "{}" stands for APP_BASE_DIR.
  std::vector<std::pair<std::string, std::string>> settings;
};

/// The VPN service types and the OpenVPN certificate paths.
class ServicesConfiguration {
 public:
  static constexpr std::string_view DEFAULT_SERVICE_TYPE = "openvpn";
  /// In the order the service types are listed.
  static inline const std::vector<std::pair<std::string, ServiceSettings>> SERVICES = {
      {"openvpn",
       {443,
        {{"ca", "{}/openvpn/ca.crt"},
         {"cert", "{}/openvpn/client.crt"},
         {"key", "{}/openvpn/client.key"}}}},
      {"wireguard", {}},
  };

  static bool isService(std::string_view name);
};

}  // namespace norvane
