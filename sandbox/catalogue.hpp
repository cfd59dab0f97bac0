#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace norvane::sandbox {

using Json = nlohmann::ordered_json;

/// What a server is offered for; a server may be offered for several.
enum ServerKind : unsigned { kTraffic = 1, kTorrent = 2, kStreaming = 4 };

/// One VPN server of the catalogue.
struct CatalogueServer {
  int id = 0;
  std::string displayName;
  std::string hostLabel;
  std::string countryCode;
  std::string city;
  Json totalUsers;  // null leaves the member out of the row
  Json maxUsers;
  unsigned kinds = 0;
  bool wireguard = true;
};

/// One streaming service offered in one country, as the service list sends it.
struct StreamingContent {
  int contentId = 0;
  std::string name;
  std::string countryCode;  // spelt as sent: some rows are upper case, most lower case
};

struct CatalogueCountry {
  std::string code;
  std::string name;
};

/// The ports of the test world's OpenVPN servers, as the configuration records give them.
constexpr int kOpenvpnUdpPort = 1194;
constexpr int kOpenvpnTcpPort = 443;

/// The fixed server catalogue and the replies of the server filters, groups and configurations.
class Catalogue {
 public:
  explicit Catalogue(std::string dialupDomain);

  /// Countries with servers of the kind for the protocol (filters 73 and 75).
  Json countries(ServerKind kind, const std::string& protocol) const;
  /// Servers of the kind for the protocol, of one country or of all (filters 74 and 71).
  Json servers(ServerKind kind, const std::string& protocol,
               const std::optional<std::string>& countryCode) const;
  /// The streaming services by country (filter 76).
  Json streamingServices(const std::string& protocol) const;
  /// The streaming servers of one content (filter 72); an unknown content has none.
  Json streamingServers(const std::string& protocol, const std::string& contentId) const;
  /// The configurations of a server; raises ApiError 404 for an unknown id.
  Json configurations(const std::string& serverId) const;
  /// Server groups of a country (case ignored), or of every country.
  Json groups(const std::optional<std::string>& countryCode) const;
  bool hasGroupConfig(const std::string& groupId, const std::string& configId) const;
  /// Every host name the client can dial: each row's own host name and each label the client's
  /// catalogues derive from a display name, with the dial-up domain; sorted, without repeats.
  std::vector<std::string> dialupHostNames() const;

 private:
  std::string hostName(const CatalogueServer& server) const;
  /// OpenVPN client options for the test world's server, one per line, in the dashed form.
  std::string clientData(const CatalogueServer& server, bool tcp) const;
  Json serverRow(const CatalogueServer& server) const;
  static void checkProtocol(const std::string& protocol);
  static bool offers(const CatalogueServer& server, unsigned kind, const std::string& protocol);

  std::string dialupDomain_;
};

const std::vector<CatalogueCountry>& catalogueCountries();
const std::vector<CatalogueServer>& catalogueServers();
const std::vector<StreamingContent>& streamingContents();

}  // namespace norvane::sandbox
