#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "libs/auth.hpp"

namespace norvane {

/// This machine's device on the account: recognised, registered, deleted, and its bundle.
class Device : public Auth {
 public:
  /// Signs in, loads the account's devices and recognises this machine's one.
  Device();

  /// One member of the device record (id, name, token, secret), or the record with "".
  std::optional<nlohmann::ordered_json> get(const std::string& key = "") const;
  nlohmann::ordered_json create(const std::string& machineName = "");
  nlohmann::ordered_json deleteById(const nlohmann::ordered_json& deviceId);
  /// The listed device with this machine's token and secret.
  std::optional<nlohmann::ordered_json> deviceExist() const;
  void setDevice(const std::string& machineName = "");
  void deleteDevice();
  nlohmann::ordered_json getGroups();
  void downloadZip(const std::string& zipFile);
  void downloadAndExtractZip(const std::string& zipFile,
                             const std::optional<std::string>& extractPath = std::nullopt);
  const nlohmann::ordered_json& getDevices() const { return devices_; }

 private:
  nlohmann::ordered_json loadDevices();
  std::optional<nlohmann::ordered_json> findListed() const;
  void writeCredentialFile(const std::string& token, const std::string& secret) const;

  nlohmann::ordered_json device_ = nlohmann::ordered_json::object();
  nlohmann::ordered_json devices_;
};

}  // namespace norvane
