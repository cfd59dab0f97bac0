#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace norvane::sandbox {

using Json = nlohmann::ordered_json;

/// A device registered on an account.
struct Device {
  std::int64_t id = 0;
  std::int64_t accountId = 0;
  std::string name;
  std::string token;
  std::string tokenSecret;
  std::string createdAt;

  Json toJson() const;
};

/// The registered devices of all accounts, kept in memory; safe to use from several threads.
/// With a credentials file, every change rewrites it: one "token secret" line per device, mode
/// 0600, replaced whole so that a reader never sees half of it. The OpenVPN servers of the test
/// world check their clients' user names and passwords against it.
class DeviceStore {
 public:
  static constexpr const char* kAppName = "NorvaneVPN for Linux";

  /// Starts empty; writes the (empty) credentials file at once when one is given.
  explicit DeviceStore(std::filesystem::path credentialsFile = {});

  Json list(std::int64_t accountId) const;
  /// Registers a device named `machineName`, or kAppName when it is empty; returns it as JSON.
  Json create(std::int64_t accountId, const std::string& machineName);
  /// Deletes a device of the account; raises ApiError 404 when the account has no such device.
  Json remove(std::int64_t accountId, const std::string& deviceId);
  std::optional<Device> findBySecret(const std::string& secret) const;
  /// Whether a registered device has this token and this secret.
  bool authenticates(const std::string& token, const std::string& secret) const;
  /// Forgets every device and starts the ids afresh.
  void clear();

 private:
  void saveCredentials() const;

  std::filesystem::path credentialsFile_;
  mutable std::mutex mutex_;
  std::vector<Device> devices_;
  std::int64_t nextId_ = kFirstId;
  static constexpr std::int64_t kFirstId = 52001;
};

}  // namespace norvane::sandbox
