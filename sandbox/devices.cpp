/*
 * Keeps each account's registered devices in memory and mirrors their credentials to a file. Each
 * device gets a random hex token and secret, a sequential id and a UTC creation time. Every public
 * method takes the store's mutex, and every change (create, remove, clear) rewrites the
 * credentials file while still holding it. The rewrite goes to a ".new" sibling that is then
 * renamed over the file, so the on-disk list always matches the vector.
 */
#include "devices.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <ctime>

#include "errors.hpp"
#include "files.hpp"

namespace norvane::sandbox {
namespace {

// Hex keeps the credentials free of characters that config and hook files would mind.
std::string randomHex(std::size_t bytes) {
  std::array<unsigned char, 64> buffer{};
  if (RAND_bytes(buffer.data(), static_cast<int>(bytes)) != 1) {
    throw SandboxError("cannot draw random bytes");
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < bytes; ++i) {
    text += kDigits[buffer[i] >> 4];
    text += kDigits[buffer[i] & 0xf];
  }
  return text;
}

// Formats the current time in UTC (gmtime_r, not local time) as an ISO 8601 stamp ending in "Z",
// which is 20 characters and fits the 32-byte buffer.
std::string utcNow() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  std::array<char, 32> text{};
  std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text.data();
}

}  // namespace

// Every device reports the same single OAuth consumer, kAppName, whatever name it was registered
// under.
Json Device::toJson() const {
  return {{"id", id},
          {"name", name},
          {"token", token},
          {"tokenSecret", tokenSecret},
          {"oauthConsumers", {{"appName", DeviceStore::kAppName}}},
          {"createdAt", createdAt}};
}

DeviceStore::DeviceStore(std::filesystem::path credentialsFile)
    : credentialsFile_(std::move(credentialsFile)) {
  // Writing at once truncates any file left from an earlier run, so no stale credentials survive a
  // restart.
  saveCredentials();
}

// Callers that change devices_ hold mutex_ while this runs, so two rewrites never interleave on
// the ".new" file.
void DeviceStore::saveCredentials() const {
  if (credentialsFile_.empty()) return;
  std::string text;
  // One "token secret" line per device, in registration order; an empty store writes an empty
  // file.
  for (const Device& device : devices_) text += device.token + " " + device.tokenSecret + "\n";
  std::filesystem::path fresh = credentialsFile_;
  fresh += ".new";
  writeFile(fresh, text, 0600);
  std::error_code error;
  // Renaming within the same directory replaces the old file in one step, so readers see either
  // the old list or the new one.
  std::filesystem::rename(fresh, credentialsFile_, error);
  if (error)
    throw SandboxError("cannot replace " + credentialsFile_.string() + ": " + error.message());
}

Json DeviceStore::list(std::int64_t accountId) const {
  std::lock_guard lock(mutex_);
  Json rows = Json::array();
  for (const Device& device : devices_) {
    if (device.accountId == accountId) rows.push_back(device.toJson());
  }
  return rows;
}

// Ids come from a post-increment, so the first device after start or clear() gets 52001 and the
// next 52002; ids are never reused until clear().
Json DeviceStore::create(std::int64_t accountId, const std::string& machineName) {
  std::lock_guard lock(mutex_);
  Device device{nextId_++,     accountId,     machineName.empty() ? kAppName : machineName,
                randomHex(16), randomHex(20), utcNow()};
  devices_.push_back(device);
  saveCredentials();
  return device.toJson();
}

Json DeviceStore::remove(std::int64_t accountId, const std::string& deviceId) {
  std::lock_guard lock(mutex_);
  // The id is compared as decimal text, so "52001" matches but "052001" or " 52001" does not; a
  // device of another account is reported as not found.
  auto found = std::find_if(devices_.begin(), devices_.end(), [&](const Device& device) {
    return device.accountId == accountId && std::to_string(device.id) == deviceId;
  });
  if (found == devices_.end()) {
    throw ApiError(404, ErrorCode::kNotFound, "Device " + deviceId + " not found");
  }
  // The reply is built before the erase because erasing invalidates `found`.
  Json reply = {{"id", found->id}, {"deleted", true}};
  devices_.erase(found);
  saveCredentials();
  return reply;
}

std::optional<Device> DeviceStore::findBySecret(const std::string& secret) const {
  std::lock_guard lock(mutex_);
  for (const Device& device : devices_) {
    // Returns a copy of the first device whose secret matches, whatever its token.
    if (device.tokenSecret == secret) return device;
  }
  return std::nullopt;
}

bool DeviceStore::authenticates(const std::string& token, const std::string& secret) const {
  std::lock_guard lock(mutex_);
  // Token and secret must both belong to the same device; a matching secret on one device and a
  // matching token on another fail.
  return std::any_of(devices_.begin(), devices_.end(), [&](const Device& device) {
    return device.token == token && device.tokenSecret == secret;
  });
}

void DeviceStore::clear() {
  std::lock_guard lock(mutex_);
  devices_.clear();
  nextId_ = kFirstId;
  saveCredentials();
}

}  // namespace norvane::sandbox
