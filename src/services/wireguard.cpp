/*
 * Brings up a WireGuard tunnel. connect tears down old connections, makes a key pair with the wg
 * tool and registers the public key with the server's key service. It then checks the answer,
 * writes the configuration file and runs wg-quick. Because the answer's values are written into a
 * wg-quick configuration whose hooks run shell commands, the answer is refused when it names a
 * hook, holds a refused piece in any member, or gives DNS entries that are not IP addresses.
 * Failures print a WIREGUARD message and end the run with status 0.
 */
#include "services/wireguard.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <array>
#include <iostream>
#include <sstream>

#include "configs/api.hpp"
#include "configs/base.hpp"
#include "libs/api.hpp"
#include "libs/errors.hpp"
#include "libs/helpers.hpp"
#include "libs/http_client.hpp"
#include "libs/secure_file.hpp"
#include "libs/text.hpp"

namespace norvane {
namespace {

using Json = nlohmann::ordered_json;

// Pieces that make a credential or answer value unusable: comment and dash signs, semicolon,
// quotes, a newline, a literal backslash-n and a pipe.
constexpr std::array<std::string_view, 8> REFUSED = {"#", "-", ";", "'", "\"", "\n", "\\n", "|"};
// wg-quick hook keys; an answer that contains any of them is refused.
constexpr std::array<std::string_view, 4> HOOKS = {"PreUp", "PreDown", "PostUp", "PostDown"};
// Used when the answer gives no DNS entries.
constexpr const char* FALLBACK_DNS = "10.101.0.243";
// Port of the key service on the server's host.
constexpr int KEY_SERVICE_PORT = 1337;

// Prints the message and ends the run with status 0.
[[noreturn]] void fail(const std::string& message) {
  std::cout << "WIREGUARD error: " << message << '\n';
  throw Exit{0};
}

std::string trim(std::string_view text) {
  auto first = text.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string_view::npos) return "";
  auto last = text.find_last_not_of(" \t\r\n\v\f");
  return std::string(text.substr(first, last - first + 1));
}

bool holdsRefused(std::string_view text) {
  for (std::string_view entry : REFUSED) {
    if (text.find(entry) != std::string_view::npos) return true;
  }
  return false;
}

bool isAddress(const std::string& text) {
  unsigned char buffer[16];
  return ::inet_pton(AF_INET, text.c_str(), buffer) == 1 ||
         ::inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

/// The DNS entries of an answer; std::nullopt when the value has a kind that cannot hold them.
std::optional<std::vector<std::string>> dnsEntries(const Json& response) {
  std::vector<std::string> entries;
  // A missing or null member gives an empty list, which isValidResponse accepts.
  if (!response.contains("dns_servers") || response["dns_servers"].is_null()) return entries;
  const Json& value = response["dns_servers"];
  if (value.is_array()) {
    for (const Json& element : value) {
      if (std::string entry = trim(Api::textForm(element)); !entry.empty()) entries.push_back(entry);
    }
    return entries;
  }
  if (!value.is_string()) return std::nullopt;
  std::string text = value.get<std::string>();
  for (char& c : text) {
    if (c == ',') c = ' ';
  }
  std::istringstream pieces(text);
  for (std::string piece; pieces >> piece;) entries.push_back(piece);
  return entries;
}

std::string member(const Json& response, const char* name) {
  // A missing member gives empty text.
  return response.contains(name) ? Api::textForm(response[name]) : "";
}

}  // namespace

Wireguard& Wireguard::setRemote(const std::string& remote) {
  // An empty remote raises Error; any other is stored lowercased.
  if (remote.empty()) throw Error("WIREGUARD error: Variable \"remote\" cannot be empty!");
  remote_ = toLower(remote);
  return *this;
}

std::string Wireguard::hostName() const {
  const std::string& domain = ApiConfiguration::DIALUP_DOMAIN();
  return domain.empty() ? remote_.value_or("") : remote_.value_or("") + "." + domain;
}

Wireguard::Credentials Wireguard::filter_config(const std::string& token,
                                                const std::string& secret) {
  // Both values are dropped together if either holds a refused piece, and addKey then sends
  // nothing.
  if (holdsRefused(token) || holdsRefused(secret)) return {std::nullopt, std::nullopt};
  return {token, secret};
}

std::string Wireguard::generatePrivateKey() const {
  CommandResult result = Helpers().executeCommand("wg genkey");
  // Only a positive return code counts as failure; an empty key is checked separately.
  if (result.returncode > 0) fail("cannot generate private key!");
  std::string key = trim(result.output);
  if (key.empty()) fail("the private key cannot be empty!");
  return key;
}

std::string Wireguard::generatePublicKey(const std::string& privateKey) const {
  // The private key reaches wg pubkey on standard input, with a trailing newline, so it stays off
  // the command line.
  CommandResult result = Helpers().executeProgram({"wg", "pubkey"}, privateKey + "\n");
  if (result.returncode > 0) fail("cannot generate public key!");
  std::string key = trim(result.output);
  if (key.empty()) fail("the public key cannot be empty!");
  return key;
}

bool Wireguard::isValidResponse(const std::string& body, const Json& response) {
  // The status must be the string OK after trimming; any other answer fails here first.
  if (!response.contains("status") || !response["status"].is_string() ||
      trim(response["status"].get<std::string>()) != "OK") {
    return false;
  }
  // The decoded text too: a JSON escape ("Post\u0055p") hides a word from the raw body.
  std::string decoded = response.dump();
  // Searching both the raw body and the decoded dump catches a hook name however it is escaped.
  for (std::string_view hook : HOOKS) {
    if (body.find(hook) != std::string::npos || decoded.find(hook) != std::string::npos) {
      return false;
    }
  }
  for (const auto& [name, value] : response.items()) {
    // dns_servers is skipped here because its entries are checked as addresses below.
    if (name != "dns_servers" && holdsRefused(trim(Api::textForm(value)))) return false;
  }
  auto entries = dnsEntries(response);
  if (!entries) return false;
  // An empty DNS list passes; every entry present must be an IP address.
  return std::all_of(entries->begin(), entries->end(), isAddress);
}

std::optional<Json> Wireguard::addKey(const std::string& publicKey,
                                      const std::string& hostname) const {
  auto [token, secret] = filter_config(getConfig("device", "token"), getConfig("device", "secret"));
  if (!token || !secret) return std::nullopt;
  HttpSettings settings;
  settings.caFile = std::string(BaseConfiguration::APP_BASE_DIR) + "/wireguard/ca.crt";
  // The peer's certificate is checked against the bundled ca.crt but its host name is not, and the
  // device credentials go out as basic authentication.
  settings.verifyHostName = false;
  settings.basicUser = *token;
  settings.basicPassword = *secret;
  settings.totalTimeout = std::chrono::seconds(30);
  std::string url = fmt::format("https://{}:{}/addKey?pubkey={}", hostname, KEY_SERVICE_PORT,
                                percentEncode(publicKey));
  HttpReply reply = CurlHttpClient().send({"GET", url, {}, ""}, settings);
  Json response = reply.json();
  // An answer that is not an object raises Error, while an object that fails the checks ends the
  // run through fail.
  if (!response.is_object()) throw Error("The key service's answer is not a JSON object.");
  if (!isValidResponse(reply.body, response)) fail("invalid response!");
  return response;
}

std::string Wireguard::dnsValue(const Json& response) {
  std::string value;
  if (response.contains("dns_servers") && response["dns_servers"].is_array()) {
    for (const Json& element : response["dns_servers"]) {
      std::string entry = trim(Api::textForm(element));
      if (!entry.empty()) value += (value.empty() ? "" : " ") + entry;
    }
  } else if (response.contains("dns_servers") && response["dns_servers"].is_string()) {
    value = response["dns_servers"].get<std::string>();
    for (char& c : value) {
      if (c == ',') c = ' ';
    }
    value = trim(value);
  }
  return value.empty() ? FALLBACK_DNS : value;
}

std::string Wireguard::configurationText(const std::string& hostname,
                                         const std::string& privateKey, const Json& response,
                                         bool resolved) {
  std::string dns = dnsValue(response);
  // With systemd-resolved, DNS is set per interface and reverted on PostDown. Otherwise
  // resolv.conf is saved to a side file and overwritten with one nameserver line per entry, then
  // restored on PostDown.
  std::string hookUp =
      resolved ? fmt::format("PostUp = resolvectl dns %i {}; resolvectl domain %i ~.; resolvectl "
                             "default-route %i true",
                             dns)
               : fmt::format("PostUp = cp -f /etc/resolv.conf /etc/resolv.conf.wgnv 2>/dev/null; "
                             "printf 'nameserver %s\\n' {} > /etc/resolv.conf",
                             dns);
  std::string hookDown =
      resolved ? "PostDown = resolvectl revert %i"
               : "PostDown = cat /etc/resolv.conf.wgnv > /etc/resolv.conf 2>/dev/null; rm -f "
                 "/etc/resolv.conf.wgnv";
  return fmt::format(
      "[Interface]\nAddress = {}\n{}\n{}\nPrivateKey = {}\n\n[Peer]\nPublicKey = {}\n"
      "AllowedIPs = 0.0.0.0/0\nEndpoint = {}:{}",
      member(response, "peer_ip"), hookUp, hookDown, privateKey, member(response, "server_key"),
      hostname, member(response, "server_port"));
}

int Wireguard::writeConfigurationFile(const std::string& hostname, const std::string& privateKey,
                                      const Json& response) const {
  Helpers helpers;
  if (!helpers.directoryExist("/etc/wireguard")) helpers.createDirectory("/etc/wireguard");
  // The DNS hooks are chosen by whether systemd-resolved is active.
  bool resolved =
      trim(helpers.executeCommand("systemctl is-active systemd-resolved 2>/dev/null").output) ==
      "active";
  try {
    // Mode 0600 because the file holds the private key.
    writeFileAtomically(CONFIGURATION_FILE,
                        configurationText(hostname, privateKey, response, resolved), 0600);
  } catch (const Error& error) {
    std::cout << error.what() << '\n';
    fail("an error occured when trying to write the configuration file!");
  }
  // Always 0, since any failure ends the run through fail.
  return 0;
}

void Wireguard::connect() {
  std::string hostname = hostName();
  Helpers().killConnections();
  std::string privateKey = generatePrivateKey();
  std::string publicKey = generatePublicKey(privateKey);
  std::optional<Json> response = addKey(publicKey, hostname);
  // addKey gives nothing only when the stored credentials hold refused pieces.
  if (!response) {
    fail("the device credentials in config.ini are unusable; run \"sudo norvanevpn --setup\" "
         "again!");
  }
  writeConfigurationFile(hostname, privateKey, *response);
  CommandResult up = Helpers().executeCommand("wg-quick up norvane");
  // Only a positive exit counts as failure; wg-quick's error output is shown when there is any.
  if (up.returncode > 0) {
    std::cout << fmt::format("WIREGUARD error: cannot connect to server \"{}\"!\n", hostname);
    if (std::string errors = trim(up.errors); !errors.empty()) {
      std::cout << "wg-quick error output:\n" << errors << '\n';
    }
    throw Exit{0};
  }
  Helpers helpers;
  // Once the tunnel is up, IPv6 is disabled when present and strict reverse-path filtering is set.
  if (helpers.hasIpv6()) helpers.disableIpv6();
  helpers.setStrictReversePathFilter();
  std::cout << "VPN connection established.\n";
}

}  // namespace norvane
