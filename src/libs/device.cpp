/*
 * Matches this machine to a device on the account and manages that device through the service. The
 * constructor fetches the account's devices into devices_. When the config has a "device" section,
 * it fills device_ with that section's name, token and secret, plus the id of the listed device
 * that matches them. setDevice registers a new device and stores its credentials in config.ini and
 * the OpenVPN auth file. deleteDevice removes the matched device, and downloadZip fetches the
 * first server group's bundle for this device.
 */
#include "libs/device.hpp"

#include <fmt/format.h>

#include <iostream>

#include "configs/base.hpp"
#include "libs/errors.hpp"
#include "libs/helpers.hpp"
#include "libs/secure_file.hpp"

namespace norvane {
namespace {

using Json = nlohmann::ordered_json;

// Throws an Error naming the member when the reply is not an object or the member is missing or
// not a string, so no number or null is ever stored as text.
std::string textMember(const Json& object, const char* key) {
  if (!object.is_object() || !object.contains(key) || !object[key].is_string()) {
    throw Error(fmt::format("The service's reply lacks the text member \"{}\".", key));
  }
  return object[key].get<std::string>();
}

// A listed device matches when its "token" and "tokenSecret" equal the record's "token" and
// "secret"; an entry lacking either member never matches.
bool matches(const Json& listed, const Json& record) {
  return listed.is_object() && listed.contains("token") && listed.contains("tokenSecret") &&
         listed["token"] == record["token"] && listed["tokenSecret"] == record["secret"];
}

}  // namespace

Device::Device() {
  devices_ = loadDevices();
  if (!hasSection("device")) return;
  device_["name"] = getConfig("device", "name");
  device_["token"] = getConfig("device", "token");
  device_["secret"] = getConfig("device", "secret");
  // The id is not stored in the config, so each run takes it from the fetched list; without a
  // match device_ has no "id".
  if (auto listed = findListed(); listed && listed->contains("id")) device_["id"] = (*listed)["id"];
}

std::optional<Json> Device::get(const std::string& key) const {
  if (key.empty()) return device_;
  if (!device_.contains(key)) return std::nullopt;
  return device_[key];
}

Json Device::loadDevices() {
  setUrl("/my/devices").doGet();
  if (getResponseCode() != 200) reportFailure("Cannot fetch devices");
  return *getResponse();
}

Json Device::create(const std::string& machineName) {
  setUrl("/my/devices").setJson({{"linuxApp", true}, {"machineName", machineName}}).doPost();
  if (getResponseCode() != 201) reportFailure("Cannot create device");
  return *getResponse();
}

Json Device::deleteById(const Json& deviceId) {
  setUrl("/my/devices/" + percentEncode(textForm(deviceId))).doDelete();
  if (getResponseCode() != 200) reportFailure("Cannot delete device");
  return *getResponse();
}

std::optional<Json> Device::findListed() const {
  if (!devices_.is_array()) return std::nullopt;
  for (const Json& listed : devices_) {
    if (matches(listed, device_)) return listed;
  }
  return std::nullopt;
}

std::optional<Json> Device::deviceExist() const {
  // device_ holds a token and secret only when this section exists, so without it there is nothing
  // to match and the answer is empty.
  if (!hasSection("device")) return std::nullopt;
  return findListed();
}

void Device::setDevice(const std::string& machineName) {
  std::cout << "Creating a new device ...\n";
  Json reply = create(machineName);
  // Without a machine name the name comes from oauthConsumers.appName; if that member is missing,
  // textMember throws before anything is stored.
  std::string name = machineName.empty() ? textMember(reply.value("oauthConsumers", Json::object()), "appName")
                                         : textMember(reply, "name");
  std::string token = textMember(reply, "token");
  std::string secret = textMember(reply, "tokenSecret");
  setConfig("device", "name", name).setConfig("device", "token", token);
  setConfig("device", "secret", secret).writeConfigFile();
  writeCredentialFile(token, secret);
  // The bundle download of the same run names the new device.
  if (reply.contains("id")) device_["id"] = reply["id"];
}

void Device::writeCredentialFile(const std::string& token, const std::string& secret) const {
  // The token goes on the first line and the secret on the second, readable and writable by the
  // owner only.
  writeFileAtomically(BaseConfiguration::APP_OPENVPN_DIR() + "/auth", token + "\n" + secret, 0600);
}

void Device::deleteDevice() {
  std::cout << "Check if device exist ...\n";
  auto found = deviceExist();
  if (!found) return;
  std::cout << "Delete device ...\n";
  deleteById((*found)["id"]);
}

Json Device::getGroups() {
  setUrl("/my/servers/groups?countryCode=DE").doGet();
  if (getResponseCode() != 200) reportFailure("Cannot fetch groups");
  return *getResponse();
}

void Device::downloadZip(const std::string& zipFile) {
  Json groups = getGroups();
  if (!groups.is_array() || groups.empty()) throw Error("The service lists no server group.");
  std::string groupId = textMember(groups[0], "groupId");
  std::string configId = textMember(groups[0], "configId");
  std::string secret = getConfig("device", "secret");
  setUrl(fmt::format("/my/servers/groups/{}/configs/{}/configuration.zip?countryCode=DE&secret={}",
                     percentEncode(groupId), percentEncode(configId), percentEncode(secret)));
  enableDownload();
  Json headers = Json::object();
  // The id header is sent only when the device was matched or created in this run; the secret
  // header is always sent.
  if (device_.contains("id")) headers["X-DEVICE-ID"] = textForm(device_["id"]);
  headers["X-DEVICE-SECRET"] = secret;
  setHeaders(headers);
  HttpReply reply = doGet();
  if (reply.status != 200) {
    setResponse(reply.json());
    reportFailure("Cannot download the configuration file");
  }
  Helpers().writeZip(zipFile, reply.body);
}

void Device::downloadAndExtractZip(const std::string& zipFile,
                                   const std::optional<std::string>& extractPath) {
  std::cout << "Downloading configuration ... \n";
  downloadZip(zipFile);
  std::cout << "Installing configuration ... \n";
  Helpers().extractZip(zipFile, extractPath);
}

}  // namespace norvane
