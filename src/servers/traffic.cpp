/*
 * Lists traffic countries from filter 73 and one country's servers from filter 74; both queries
 * send the user id and the user's position. It also strips two markers from lowercased server
 * names.
 */
#include "servers/traffic.hpp"

namespace norvane {
namespace {

/// Removes every occurrence of `word`, left to right, in one pass.
std::string removeAll(const std::string& text, std::string_view word) {
  std::string result;
  std::size_t from = 0;
  // Each match copies the text before it and resumes after the match, so matches never overlap;
  // e.g. removing "ab" from "abxab" gives "x".
  for (std::size_t at; (at = text.find(word, from)) != std::string::npos; from = at + word.size()) {
    result.append(text, from, at - from);
  }
  return result.append(text, from);
}

}  // namespace

std::vector<CountryRow> Traffic::getCountries() {
  return namedCountries(filterPath(
      "/my/servers/filters/73?filter_protocol={}&filter_user_plans_id={}&filter_user_id={}"
      "&filter_user_latitude={}&filter_user_longitude={}",
      {getProtocol(), getPlanId(), getUserId(), getUserLatitude(), getUserLongitude()}));
}

CityInstances Traffic::getInstances() {
  setUrl(filterPath(
      "/my/servers/filters/74?filter_protocol={}&filter_country={}&filter_user_id={}"
      "&filter_user_latitude={}&filter_user_longitude={}",
      {getProtocol(), getCountryCode(), getUserId(), getUserLatitude(), getUserLongitude()}));
  return groupByCity(getServers());
}

void Traffic::showCountries() { printCountries(getCountries(), "Country Name"); }

void Traffic::showInstances() {
  printInstances(getInstances(), {"No.", "City", "Instance", "Load"}, true);
}

std::string Traffic::realName(const std::string& lowerName) const {
  // "sorviproxy" is removed first because removing "sorvi" first would leave "proxy" behind; e.g.
  // "desorviproxy1" becomes "de1".
  return removeAll(removeAll(lowerName, "sorviproxy"), "sorvi");
}

}  // namespace norvane
