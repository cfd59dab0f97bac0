/*
 * Holds the signed-in account read once at construction, with the protocol, user record and plan
 * kept as separate state that setters can change afterwards.
 */
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "libs/auth.hpp"

namespace norvane {

/// The signed-in account: user, country and position, the plan, and the protocol queried.
class User : public Auth {
 public:
  /// Signs in (or uses the cached token) and fetches the account once.
  User();

  User& setProtocol(std::string protocol);
  const std::string& getProtocol() const { return protocol_; }

  nlohmann::ordered_json getUserData();
  void setUser();

  // Each getter returns a copy of the member, or std::nullopt when the record lacks it.
  std::optional<nlohmann::ordered_json> getUserId() const { return member("id"); }
  std::optional<nlohmann::ordered_json> getUserName() const { return member("userName"); }
  std::optional<nlohmann::ordered_json> getUserCountry() const { return member("country"); }
  std::optional<nlohmann::ordered_json> getUserLatitude() const { return member("latitude"); }
  std::optional<nlohmann::ordered_json> getUserLongitude() const { return member("longitude"); }
  void setUserLatitude(nlohmann::ordered_json latitude);
  void setUserLongitude(nlohmann::ordered_json longitude);

  User& setPlan(nlohmann::ordered_json plan);
  const nlohmann::ordered_json& getPlan() const { return plan_; }
  // std::nullopt when the plan is not an object or lacks the key.
  std::optional<nlohmann::ordered_json> getPlan(const std::string& key) const;
  std::optional<nlohmann::ordered_json> getPlanId() const { return getPlan("id"); }

 private:
  std::optional<nlohmann::ordered_json> member(const std::string& key) const;

  std::string protocol_;
  // setUser replaces these zeros, or removes them when the location lacks the values.
  nlohmann::ordered_json user_ = {{"latitude", 0}, {"longitude", 0}};
  nlohmann::ordered_json plan_ = nlohmann::ordered_json::object();
};

}  // namespace norvane
