/*
 * Serves the sandbox's fixed server catalogue. Static tables hold the countries, servers and
 * streaming contents, and a Catalogue renders them as the JSON rows of the API's filter,
 * configuration and group replies. Each server carries a kind bit mask and a WireGuard flag that
 * decide which listings include it, and host names join its label to the dial-up domain given at
 * construction. Listings that take a protocol refuse anything but openvpn and wireguard with a
 * 400, and configurations refuses unknown server ids with a 404. dialupHostNames gathers every
 * name a client may dial, including the labels a client derives from display names.
 */
#include "catalogue.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <set>

#include "errors.hpp"

namespace norvane::sandbox {
namespace {

// All kind bits together, for servers listed under traffic, torrent and streaming.
constexpr unsigned kAll = kTraffic | kTorrent | kStreaming;

// Bytes go through unsigned char, so bytes above 127 are never passed to tolower as negative
// values.
std::string asciiLower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string asciiUpper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

// A linear search that returns null when no server has the id.
const CatalogueServer* findServer(int id) {
  for (const CatalogueServer& server : catalogueServers()) {
    if (server.id == id) return &server;
  }
  return nullptr;
}

// Every occurrence of `word` in one left-to-right pass, as the client strips brand words.
std::string removeAll(const std::string& text, const std::string& word) {
  std::string kept;
  std::size_t from = 0;
  // Each search resumes after the removed match, so removals never overlap and a match formed by
  // joining the remaining pieces stays, e.g. removing "ab" from "aabb" gives "ab".
  for (auto at = text.find(word); at != std::string::npos; at = text.find(word, from)) {
    kept.append(text, from, at - from);
    from = at + word.size();
  }
  return kept.append(text, from);
}

// The host labels the client may derive from a display name: the traffic catalogue strips the
// brand words, the torrent and streaming ones only lower-case the name.
std::vector<std::string> clientLabels(const CatalogueServer& server) {
  std::string name = server.displayName;
  constexpr std::string_view kBrand = "Sorviproxy";
  // The search is case-sensitive and looks anywhere in the name, but the erase always drops the
  // first brand-length characters: "Sorviproxyde101" gives "de101", while "ParisSorviproxy402"
  // gives "proxy402".
  if (name.find(kBrand) != std::string::npos) name.erase(0, kBrand.size());
  name = asciiLower(name);
  // The long word is stripped before the short one, so "sorviproxynl603" gives "nl603" and not
  // "proxynl603"; "sorvide102" gives "de102".
  return {name, removeAll(removeAll(name, "sorviproxy"), "sorvi")};
}

}  // namespace

const std::vector<CatalogueCountry>& catalogueCountries() {
  static const std::vector<CatalogueCountry> countries = {
      {"DE", "Germany"}, {"CH", "Switzerland"},   {"BR", "Brazil"},
      {"FR", "France"},  {"US", "United States"}, {"NL", "Netherlands"}};
  return countries;
}

// Display names carry the brand words in the spellings the client must strip; counts include
// text digits, a zero maximum, a missing count and a count that is not a number.
const std::vector<CatalogueServer>& catalogueServers() {
  static const std::vector<CatalogueServer> servers = {
      {1101, "Sorviproxyde101", "de101", "DE", "Berlin", 1, 8, kTraffic | kStreaming},
      {1102, "sorvide102", "de102", "DE", "Berlin", 3, 8, kTraffic},
      {1103, "de103", "de103", "DE", "frankfurt am main", 120, 250, kTraffic | kTorrent},
      {1104, "sorviproxyde104", "de104", "DE", "München", 7, 200, kTraffic | kStreaming},
      {1105, "de105", "de105", "DE", "MÜNCHEN", 51, 50, kTraffic | kTorrent},
      {1106, "Sorviproxyde106", "de106", "DE", "Frankfurt am Main", 40, 100, kTorrent},
      {1201, "Sorviproxych201", "ch201", "CH", "Zürich", 64, 100, kTraffic | kStreaming},
      {1202, "ch202", "ch202", "CH", "Zürich", 0, 0, kTraffic, false},
      {1203, "ch203", "ch203", "CH", "Genève", "42", "100", kTraffic | kTorrent},
      {1301, "Sorviproxybr301", "br301", "BR", "São Paulo", 1, 200, kTraffic | kStreaming},
      {1302, "br302", "br302", "BR", "São Paulo", nullptr, 300, kTraffic},
      {1303, "sorvibr303", "br303", "BR", "Rio de Janeiro", 90, 300, kTraffic | kStreaming},
      {1401, "fr401", "fr401", "FR", "Paris", 210, 400, kAll},
      {1402, "ParisSorviproxy402", "fr402", "FR", "Paris", 30, 120, kTraffic},
      {1403, "fr403", "fr403", "FR", "Marseille", "n/a", 250, kTraffic | kTorrent, false},
      {1501, "Sorviproxyus501", "us501", "US", "New York", 300, 500, kTraffic | kStreaming},
      {1502, "us502", "us502", "US", "Newark", 10, 100, kTraffic | kTorrent},
      {1503, "us503", "us503", "US", "O'Fallon", 5, 40, kTraffic},
      {1504, "us504", "us504", "US", "Los Angeles", 700, 1000, kAll},
      {1601, "nl601", "nl601", "NL", "Amsterdam", 24, 100, kTraffic | kTorrent},
      {1602, "Sorviproxynl602", "nl602", "NL", "Amsterdam", 25, 100, kTraffic | kTorrent},
      {1603, "sorviproxynl603", "nl603", "NL", "Rotterdam", 13, 50, kTraffic},
  };
  return servers;
}

// One service in several countries, country codes in both cases, a name with an accent, and a
// content whose country has no streaming server.
const std::vector<StreamingContent>& streamingContents() {
  static const std::vector<StreamingContent> contents = {
      {301, "Kinoflux", "de"},  {302, "Kinoflux", "CH"},    {303, "StreamHub", "us"},
      {304, "StreamHub", "de"}, {305, "Novela Play", "br"}, {306, "Cinéma Plus", "fr"},
      {307, "Sportcast", "nl"},
  };
  return contents;
}

Catalogue::Catalogue(std::string dialupDomain) : dialupDomain_(std::move(dialupDomain)) {}

std::string Catalogue::hostName(const CatalogueServer& server) const {
  // e.g. the label "de101" with domain d gives "de101.d".
  return server.hostLabel + "." + dialupDomain_;
}

std::string Catalogue::clientData(const CatalogueServer& server, bool tcp) const {
  // The flag picks the transport and port together: tcp-client with the TCP port, or udp with the
  // UDP port. The remote is always the server's full host name.
  return fmt::format(
      "--client\n--dev tun\n--proto {}\n--remote {} {}\n--nobind\n--persist-key\n"
      "--persist-tun\n--remote-cert-tls server\n"
      "--data-ciphers AES-256-GCM:AES-128-GCM:CHACHA20-POLY1305\n--auth SHA256\n--ncp-disable\n"
      "--verb 3",
      tcp ? "tcp-client" : "udp", hostName(server), tcp ? kOpenvpnTcpPort : kOpenvpnUdpPort);
}

std::vector<std::string> Catalogue::dialupHostNames() const {
  // The set drops duplicates, such as de103 whose derived labels equal its host label, and returns
  // the names sorted.
  std::set<std::string> names;
  for (const CatalogueServer& server : catalogueServers()) {
    names.insert(hostName(server));
    for (const std::string& label : clientLabels(server)) {
      // Empty labels are skipped so that no name starts with a dot.
      if (!label.empty()) names.insert(label + "." + dialupDomain_);
    }
  }
  return {names.begin(), names.end()};
}

void Catalogue::checkProtocol(const std::string& protocol) {
  if (protocol != "openvpn" && protocol != "wireguard") {
    throw ApiError(400, ErrorCode::kBadRequest, fmt::format("Unknown protocol \"{}\"", protocol));
  }
}

bool Catalogue::offers(const CatalogueServer& server, unsigned kind, const std::string& protocol) {
  // OpenVPN needs only the kind bit, while WireGuard also needs the server's WireGuard flag.
  return (server.kinds & kind) != 0 && (protocol == "openvpn" || server.wireguard);
}

Json Catalogue::serverRow(const CatalogueServer& server) const {
  // Country codes are sent in lower case.
  Json row = {{"id", server.id},
              {"displayName", server.displayName},
              {"hostname", hostName(server)},
              {"countrycode", asciiLower(server.countryCode)},
              {"city", server.city}};
  // A null count is left out of the row instead of being sent as null; text and zero counts are
  // sent as stored.
  if (!server.totalUsers.is_null()) row["totalusers"] = server.totalUsers;
  if (!server.maxUsers.is_null()) row["Max_Users"] = server.maxUsers;
  return row;
}

Json Catalogue::countries(ServerKind kind, const std::string& protocol) const {
  checkProtocol(protocol);
  Json rows = Json::array();
  for (const CatalogueCountry& country : catalogueCountries()) {
    // Counts each country's matches by scanning the whole server table once per country.
    auto count = std::count_if(catalogueServers().begin(), catalogueServers().end(),
                               [&](const CatalogueServer& s) {
                                 return s.countryCode == country.code && offers(s, kind, protocol);
                               });
    // Countries without a matching server are dropped, so the protocol can shorten the list.
    if (count == 0) continue;
    rows.push_back({{"countrycode", asciiLower(country.code)},
                    {"countryname", country.name},
                    {"servers", count}});
  }
  return rows;
}

Json Catalogue::servers(ServerKind kind, const std::string& protocol,
                        const std::optional<std::string>& countryCode) const {
  checkProtocol(protocol);
  Json rows = Json::array();
  for (const CatalogueServer& server : catalogueServers()) {
    if (!offers(server, kind, protocol)) continue;
    // The requested code is upper-cased before the comparison, so "de" and "DE" both match; with
    // no code every country is listed.
    if (countryCode && asciiUpper(*countryCode) != server.countryCode) continue;
    rows.push_back(serverRow(server));
  }
  return rows;
}

Json Catalogue::streamingServices(const std::string& protocol) const {
  checkProtocol(protocol);
  Json rows = Json::array();
  for (const StreamingContent& content : streamingContents()) {
    // Every content is listed whatever the protocol, with its country code in the case it is
    // stored.
    rows.push_back({{"name", content.name},
                    {"countrycode", content.countryCode},
                    {"content_id", content.contentId}});
  }
  return rows;
}

Json Catalogue::streamingServers(const std::string& protocol, const std::string& contentId) const {
  checkProtocol(protocol);
  for (const StreamingContent& content : streamingContents()) {
    // The id is compared as decimal text, so "0301" finds nothing, and an unknown id gives an
    // empty array, not an error. Lower-case country codes still match because servers upper-cases
    // them.
    if (std::to_string(content.contentId) == contentId) {
      return servers(kStreaming, protocol, content.countryCode);
    }
  }
  return Json::array();
}

Json Catalogue::configurations(const std::string& serverId) const {
  const CatalogueServer* server = nullptr;
  auto isDigit = [](unsigned char c) { return std::isdigit(c) != 0; };
  // Only digits, and at most eight of them, so stoi can neither overflow nor throw; any other id
  // gets the same 404 as an unknown one.
  if (!serverId.empty() && serverId.size() < 9 &&
      std::all_of(serverId.begin(), serverId.end(), isDigit)) {
    server = findServer(std::stoi(serverId));
  }
  if (server == nullptr) {
    throw ApiError(404, ErrorCode::kNotFound, fmt::format("Server {} not found", serverId));
  }
  // Config ids derive from the server id, e.g. 1101 gives 11011 for UDP and 11012 for TCP.
  return Json::array({
      {{"id", server->id * 10 + 1},
       {"type", "openvpn"},
       {"port", kOpenvpnUdpPort},
       {"clientdata", clientData(*server, false)}},
      {{"id", server->id * 10 + 2},
       {"type", "openvpn_tcp"},
       {"port", kOpenvpnTcpPort},
       {"clientdata", clientData(*server, true)}},
  });
}

Json Catalogue::groups(const std::optional<std::string>& countryCode) const {
  Json rows = Json::array();
  for (const CatalogueCountry& country : catalogueCountries()) {
    // Ids use the lower-cased code, e.g. DE gives grp-de-01 and cfg-de-01, while countryCode stays
    // upper-case.
    if (countryCode && asciiUpper(*countryCode) != country.code) continue;
    std::string code = asciiLower(country.code);
    rows.push_back({{"groupId", "grp-" + code + "-01"},
                    {"configId", "cfg-" + code + "-01"},
                    {"countryCode", country.code},
                    {"name", country.name + " Standard"}});
  }
  return rows;
}

bool Catalogue::hasGroupConfig(const std::string& groupId, const std::string& configId) const {
  // The full group list is rebuilt on each call and both ids must match the same group, so
  // grp-de-01 with cfg-ch-01 is refused.
  for (const Json& group : groups(std::nullopt)) {
    if (group["groupId"] == groupId && group["configId"] == configId) return true;
  }
  return false;
}

}  // namespace norvane::sandbox
