/*
 * Lists streaming services per country and the servers of one chosen service. getCountries fetches
 * filter 76, keeps the rows that pass the optional country and service filters, and numbers them
 * from 1; an empty result prints why and ends the run. getInstances needs a single row when a
 * service is named, stores that row's content id, queries filter 72 with it and groups the servers
 * by city. The show methods print these results.
 */
#include "servers/streaming.hpp"

#include <fmt/format.h>

#include <iostream>

#include "libs/errors.hpp"
#include "libs/text.hpp"

namespace norvane {
namespace {

using Json = nlohmann::ordered_json;

// Returns the member as lowercase text, or an empty string when the row is not an object or has no
// such key, so a missing field compares as empty text.
std::string lowerMember(const Json& row, const char* key) {
  if (!row.is_object() || !row.contains(key)) return "";
  return toLower(Api::textForm(row[key]));
}

}  // namespace

Streaming& Streaming::setStreaming(const std::string& streaming) {
  streaming_ = toLower(streaming);
  return *this;
}

Streaming& Streaming::setContentId(Json contentId) {
  contentId_ = std::move(contentId);
  return *this;
}

bool Streaming::passes(const Json& row) const {
  // A set country code is compared case-insensitively, e.g. "US" matches a row whose countrycode
  // is "us".
  if (getCountryCode() && toLower(*getCountryCode()) != lowerMember(row, "countrycode")) {
    return false;
  }
  // streaming_ is already lowercase from setStreaming, so only the row's name is lowered here.
  return !streaming_ || lowerMember(row, "name") == *streaming_;
}

std::vector<CountryRow> Streaming::getCountries() {
  setUrl(filterPath("/my/servers/filters/76?filter_protocol={}&filter_user_plans_id={}",
                    {getProtocol(), getPlanId()}))
      .doGet();
  if (getResponseCode() != 200) reportFailure("Cannot fetch countries");
  std::vector<CountryRow> rows;
  const Json& body = *getResponse();
  // A body that is not an array counts as no rows, which then ends in reportNoMatch.
  for (const Json& row : body.is_array() ? body : Json::array()) {
    if (!passes(row)) continue;
    // The number is taken before the push, so the first kept row is 1 and the second is 2. A
    // missing name or countrycode becomes empty text, and a missing content_id becomes null JSON.
    rows.push_back({static_cast<int>(rows.size()) + 1, textForm(row.value("name", Json(""))),
                    textForm(row.value("countrycode", Json(""))), row.value("content_id", Json())});
  }
  if (rows.empty()) reportNoMatch();
  return rows;
}

void Streaming::reportNoMatch() const {
  const auto& code = getCountryCode();
  if (code && !streaming_) {
    std::cout << fmt::format("The country \"{}\" has no streaming services!\n", toUpper(*code));
  } else if (streaming_ && !code) {
    std::cout << fmt::format("The streaming service \"{}\" does not exist in any country!\n",
                             toUpper(*streaming_));
  } else if (streaming_ && code) {
    std::cout << fmt::format("The streaming service \"{}\" does not exist in country \"{}\"!\n",
                             toUpper(*streaming_), toUpper(*code));
  }
  // Every branch ends the run with status 0, including the case where neither filter is set and
  // nothing is printed.
  throw Exit{0};
}

CityInstances Streaming::getInstances() {
  std::vector<CountryRow> rows = getCountries();
  // With a named service, more than one row means several contents. The list is fetched and
  // printed again, and the run ends with status 1.
  if (streaming_ && rows.size() > 1) {
    std::cout << fmt::format(
        "\nAn error occured! The streaming service \"{}\" has {} contents. Please choose one!\n\n",
        *streaming_, rows.size());
    showCountries();
    throw Exit{1};
  }
  // rows is never empty here, because getCountries ends the run when nothing matches. Without a
  // service name, the first row's content is taken.
  setContentId(rows.front().content_id);
  setUrl(filterPath(
      "/my/servers/filters/72?filter_protocol={}&filter_user_plans_id={}&filter_content_id={}",
      {getProtocol(), getPlanId(), contentId_}));
  return groupByCity(getServers());
}

void Streaming::showCountries() { printCountries(getCountries(), "Service"); }

void Streaming::showInstances() {
  printInstances(getInstances(), {"No.", "City", "Instances", "Users Load"}, false);
}

}  // namespace norvane
