/*
 * At construction the account is fetched once, and a few of its fields are copied into the user
 * record and the plan, which the getters then read. A failed fetch or an empty reply prints a
 * message and ends with Exit{1}; a reply that is not an object raises an Error.
 */
#include "libs/user.hpp"

#include <fmt/format.h>

#include <iostream>

#include "configs/services.hpp"
#include "libs/errors.hpp"

namespace norvane {
namespace {

using Json = nlohmann::ordered_json;

std::optional<Json> memberOf(const Json& object, const std::string& key) {
  if (!object.is_object() || !object.contains(key)) return std::nullopt;
  // Returns a copy of the member.
  return object[key];
}

/// Copies `from[key]` into `to[as]`, or removes `to[as]` when `from` lacks the key.
void copyMember(Json& to, const std::string& as, const Json& from, const std::string& key) {
  if (auto value = memberOf(from, key)) {
    to[as] = *value;
  } else {
    // Removing the key keeps no earlier value: the default zeros for latitude and longitude are
    // dropped when the location lacks them.
    to.erase(as);
  }
}

}  // namespace

// The protocol is set before the sign-in runs, as the first thing the object knows.
User::User() : protocol_(ServicesConfiguration::DEFAULT_SERVICE_TYPE) { setUser(); }

User& User::setProtocol(std::string protocol) {
  protocol_ = std::move(protocol);
  return *this;
}

Json User::getUserData() {
  setUrl("/my/account?fields=(id,userName,location,activeProduct.plan)&language=en");
  doGet();
  if (getResponseCode() != 200) {
    std::cout << fmt::format(
        "Cannot fetch user data. Error code \"{}\", please try again later!\n", getResponseCode());
    throw Exit{1};
  }
  return *getResponse();
}

void User::setUser() {
  Json reply = getUserData();
  // Null, an empty object and an empty array all count as no data.
  if (reply.is_null() || ((reply.is_object() || reply.is_array()) && reply.empty())) {
    std::cout << "An error occured! Cannot fetch user data! Exiting ...\n";
    throw Exit{1};
  }
  if (!reply.is_object()) throw Error("The account reply is not a JSON object.");
  // A missing location or product reads as an empty object, so the copies below remove their keys
  // instead of failing.
  Json location = memberOf(reply, "location").value_or(Json::object());
  Json country = Json::object();
  copyMember(country, "code", location, "countrycode");
  copyMember(country, "name", location, "countryname");
  copyMember(user_, "id", reply, "id");
  copyMember(user_, "userName", reply, "userName");
  // country is always set, and stays empty when the location has no code or name.
  user_["country"] = country;
  copyMember(user_, "latitude", location, "latitude");
  copyMember(user_, "longitude", location, "longitude");
  Json product = memberOf(reply, "activeProduct").value_or(Json::object());
  setPlan(memberOf(product, "plan").value_or(Json::object()));
}

void User::setUserLatitude(Json latitude) { user_["latitude"] = std::move(latitude); }
void User::setUserLongitude(Json longitude) { user_["longitude"] = std::move(longitude); }

User& User::setPlan(Json plan) {
  plan_ = std::move(plan);
  return *this;
}

std::optional<Json> User::getPlan(const std::string& key) const { return memberOf(plan_, key); }

std::optional<Json> User::member(const std::string& key) const { return memberOf(user_, key); }

}  // namespace norvane
