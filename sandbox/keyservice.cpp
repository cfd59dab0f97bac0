/*
 * Serves the WireGuard key endpoint: a device authenticated by HTTP Basic submits a public key,
 * and the key gets a tunnel address. answer() turns every exception from addKey() into a JSON
 * error reply. addKey() validates path, method, credentials and key before taking the mutex, then
 * leases an address from PeerPool and mirrors the change on the WireGuard interface. PeerPool
 * itself has no lock; every use goes through KeyService under mutex_.
 */
#include "keyservice.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

#include "errors.hpp"

namespace norvane::sandbox {
namespace {

constexpr std::string_view kTunnelPrefix = "198.18.20.";
constexpr int kFirstHost = 2;
constexpr int kLastHost = 254;
constexpr std::size_t kKeyBytes = 32;
// 32 bytes encode to 4 * ceil(32 / 3) = 44 characters, the last of them one "=".
constexpr std::size_t kKeyLength = 44;
constexpr std::string_view kBase64 =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::optional<std::string> decodeBase64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string bytes;
  unsigned buffer = 0;
  int bits = 0;
  std::size_t padding = 0;
  for (char c : text) {
    // Once a "=" has been seen, any later non-pad character is refused, so padding can only end
    // the text.
    if (c == '=') {
      ++padding;
      continue;
    }
    const auto value = kBase64.find(c);
    if (padding > 0 || value == std::string_view::npos) return std::nullopt;
    buffer = (buffer << 6) | static_cast<unsigned>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes += static_cast<char>((buffer >> bits) & 0xffU);
    }
  }
  if (padding > 2) return std::nullopt;
  return bytes;
}

std::string encodeBase64(const std::string& bytes) {
  // EVP_EncodeBlock writes 4 characters per started 3-byte group plus a terminating NUL, hence the
  // extra byte; the resize drops the NUL.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                     reinterpret_cast<const unsigned char*>(bytes.data()),
                                     static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(length));
  return text;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower >= 'a' && lower <= 'f') return lower - 'a' + 10;
  return -1;
}

// Form encoding: "+" is a blank, %XX a byte; a broken escape refuses the request.
std::string formDecode(std::string_view text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      decoded += ' ';
    } else if (text[i] != '%') {
      decoded += text[i];
    } else {
      // Both checks need two characters after the "%", so a trailing "%" or "%4" is refused rather
      // than read past the end.
      const int high = i + 2 < text.size() ? hexValue(text[i + 1]) : -1;
      const int low = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
      if (high < 0 || low < 0) {
        throw ApiError(400, ErrorCode::kBadRequest, "Broken %-escape in the form data");
      }
      // "%2B" decodes to "+", while a bare "+" decodes to a blank.
      decoded += static_cast<char>(high * 16 + low);
      i += 2;
    }
  }
  return decoded;
}

// The first value of the field in form-encoded text.
std::optional<std::string> formField(std::string_view form, std::string_view name) {
  while (!form.empty()) {
    // The last pair has no "&", so find() gives npos and substr takes the rest; the min() stops
    // remove_prefix from running past the end.
    const std::string_view pair = form.substr(0, form.find('&'));
    form.remove_prefix(std::min(form.size(), pair.size() + 1));
    const auto equals = pair.find('=');
    // Names are decoded before comparing, so "pub%6Bey" also matches "pubkey"; a broken escape in
    // any earlier pair's name refuses the request.
    if (formDecode(pair.substr(0, equals)) != name) continue;
    // A bare "pubkey" with no "=" yields an empty value, which the key check then refuses.
    return equals == std::string_view::npos ? "" : formDecode(pair.substr(equals + 1));
  }
  return std::nullopt;
}

std::optional<std::string> submittedKey(const KeyRequest& request) {
  const auto question = request.target.find('?');
  // A pubkey in the query wins over one in the body; the body is read only when the content type
  // is form encoding.
  if (question != std::string::npos) {
    if (auto key = formField(std::string_view(request.target).substr(question + 1), "pubkey")) {
      return key;
    }
  }
  if (request.contentType.starts_with("application/x-www-form-urlencoded")) {
    return formField(request.body, "pubkey");
  }
  return std::nullopt;
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

[[noreturn]] void refuseCredentials(const std::string& why) {
  throw ApiError(401, ErrorCode::kWrongCredentials, why);
}

ApiReply jsonReply(const Json& json, int status) {
  // The replace handler substitutes invalid UTF-8, such as bytes echoed from a request path,
  // instead of letting dump() throw.
  return {status, json.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json"};
}

ApiReply refusal(int status, int code, const std::string& message) {
  return jsonReply({{"status", "ERROR"}, {"errorCode", code}, {"errorMessage", message}}, status);
}

}  // namespace

bool isWireguardKey(const std::string& text) {
  if (text.size() != kKeyLength) return false;
  const auto bytes = decodeBase64(text);
  // Re-encoding gives the text back only when its unused low bits are zero, as wg writes them.
  return bytes && bytes->size() == kKeyBytes && encodeBase64(*bytes) == text;
}

PeerPool::Lease PeerPool::lease(const std::string& key) {
  auto known =
      std::find_if(peers_.begin(), peers_.end(), [&](const Peer& peer) { return peer.key == key; });
  std::optional<std::string> evicted;
  int host = 0;
  // A known key keeps its address and its place in peers_, so re-submitting it does not make it
  // newer.
  if (known != peers_.end()) {
    host = known->host;
  } else {
    host = lowestFreeHost();
    // 0 is outside 2..254 and signals a full pool: with all 253 addresses taken, the front entry,
    // the earliest leased, gives up its host to the new key.
    if (host == 0) {
      host = peers_.front().host;
      evicted = peers_.front().key;
      peers_.erase(peers_.begin());
    }
    peers_.push_back({key, host});
  }
  return {fmt::format("{}{}/32", kTunnelPrefix, host), evicted};
}

int PeerPool::lowestFreeHost() const {
  // Scans every candidate against every peer, at most 253 by 253 comparisons.
  for (int host = kFirstHost; host <= kLastHost; ++host) {
    if (std::none_of(peers_.begin(), peers_.end(),
                     [&](const Peer& peer) { return peer.host == host; })) {
      return host;
    }
  }
  return 0;
}

void PeerPool::release(const std::string& key) {
  std::erase_if(peers_, [&](const Peer& peer) { return peer.key == key; });
}

Json PeerPool::toJson() const {
  Json list = Json::array();
  for (const Peer& peer : peers_) {
    list.push_back(
        {{"pubkey", peer.key}, {"peer_ip", fmt::format("{}{}/32", kTunnelPrefix, peer.host)}});
  }
  return list;
}

KeyService::KeyService(const DeviceStore& devices, WireguardInterface wireguard)
    : devices_(devices), wireguard_(std::move(wireguard)) {}

ApiReply KeyService::answer(const KeyRequest& request) {
  try {
    return addKey(request);
  } catch (const ApiError& error) {
    // ApiError keeps its own status and code; any other exception, including a SandboxError from
    // the interface, becomes 500 with kInternal.
    return refusal(error.status(), error.code(), error.what());
  } catch (const std::exception& error) {
    return refusal(500, static_cast<int>(ErrorCode::kInternal), error.what());
  }
}

Json KeyService::peers() const {
  std::lock_guard lock(mutex_);
  return pool_.toJson();
}

ApiReply KeyService::addKey(const KeyRequest& request) {
  // The query is cut off before matching, so "/addKey?pubkey=..." matches "/addKey".
  const std::string path = request.target.substr(0, request.target.find('?'));
  // The path is checked before the method, so an unknown path is 404 whatever the method.
  if (path != "/addKey") {
    throw ApiError(404, ErrorCode::kNotFound, "No such endpoint: " + request.method + " " + path);
  }
  if (request.method != "GET" && request.method != "POST") {
    throw ApiError(405, ErrorCode::kBadRequest, "/addKey takes GET or POST");
  }
  // Credentials are checked before the key is looked at, so an unauthenticated request gets 401
  // rather than 400.
  checkCredentials(request.authorization);
  const std::optional<std::string> key = submittedKey(request);
  if (!key) throw ApiError(400, ErrorCode::kBadRequest, "Missing pubkey");
  if (!isWireguardKey(*key)) {
    throw ApiError(400, ErrorCode::kBadRequest,
                   "pubkey must be a WireGuard key: 44 characters of base64 for 32 bytes");
  }
  std::lock_guard lock(mutex_);
  const std::string serverKey = wireguard_.publicKey();
  PeerPool::Lease lease = pool_.lease(*key);
  // The evicted key's peer is removed from the interface before its address is given to the new
  // key.
  if (lease.evicted) wireguard_.removePeer(*lease.evicted);
  try {
    // On an interface failure the new lease is dropped, so the pool does not keep an address the
    // interface lacks.
    wireguard_.addPeer(*key, lease.address);
  } catch (const SandboxError&) {
    pool_.release(*key);
    throw;
  }
  return jsonReply({{"status", "OK"},
                    {"peer_ip", lease.address},
                    {"server_key", serverKey},
                    {"server_port", kServerPort},
                    {"dns_servers", kDnsServers}},
                   200);
}

void KeyService::checkCredentials(const std::string& authorization) const {
  constexpr std::string_view kScheme = "basic ";
  if (authorization.empty()) refuseCredentials("Device credentials required (HTTP Basic)");
  // The scheme is matched without regard to case, so "Basic " and "BASIC " are both accepted.
  if (!lower(authorization.substr(0, kScheme.size())).starts_with(kScheme)) {
    refuseCredentials("Only HTTP Basic is accepted");
  }
  // Standard padded base64 is expected; a length not a multiple of 4 or a stray character yields
  // nullopt and is refused as malformed.
  const auto decoded = decodeBase64(authorization.substr(kScheme.size()));
  const auto colon = decoded ? decoded->find(':') : std::string::npos;
  // The split is at the first colon, so "abc:de:f" gives token "abc" and secret "de:f".
  if (colon == std::string::npos) refuseCredentials("Malformed HTTP Basic credentials");
  if (!devices_.authenticates(decoded->substr(0, colon), decoded->substr(colon + 1))) {
    refuseCredentials("Wrong device token or secret");
  }
}

}  // namespace norvane::sandbox
