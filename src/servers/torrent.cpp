/*
 * Lists torrent countries from filter 75, which also takes the user's latitude and longitude. It
 * also lists one country's servers from filter 71, grouped by city. The show methods print both
 * with torrent column titles.
 */
#include "servers/torrent.hpp"

namespace norvane {

std::vector<CountryRow> Torrent::getCountries() {
  return namedCountries(filterPath(
      "/my/servers/filters/75?filter_protocol={}&filter_user_plans_id={}"
      "&filter_user_latitude={}&filter_user_longitude={}",
      {getProtocol(), getPlanId(), getUserLatitude(), getUserLongitude()}));
}

CityInstances Torrent::getInstances() {
  setUrl(filterPath(
      "/my/servers/filters/71?filter_protocol={}&filter_country={}&filter_user_plans_id={}",
      {getProtocol(), getCountryCode(), getPlanId()}));
  return groupByCity(getServers());
}

void Torrent::showCountries() { printCountries(getCountries(), "Country Name"); }

void Torrent::showInstances() {
  printInstances(getInstances(), {"No.", "City", "Instance", "Load"}, true);
}

}  // namespace norvane
