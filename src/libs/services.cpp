/*
 * Server catalogues share this core: filter values are written into query paths, the reply's
 * server rows are grouped by lower-case city with a percent load for each, and one server is
 * picked from the user's country, city and server choice or at random. Subclasses supply the
 * country and instance lists through the pure virtual methods, and groupByCity gives them a
 * grouping with the city filter and their realName rule. Each request goes through the inherited
 * URL and response state, so every reply read here is the one from the call just before it.
 */
#include "libs/services.hpp"

#include <fmt/format.h>

#include <cmath>
#include <iostream>

#include "libs/errors.hpp"
#include "libs/helpers.hpp"
#include "libs/random.hpp"
#include "libs/table.hpp"
#include "libs/text.hpp"

namespace norvane {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view PROXY_WORD = "Sorviproxy";
// Counted in code points, not bytes, so the cut below stays on UTF-8 character boundaries.
constexpr std::size_t PROXY_WORD_LENGTH = 10;

/// A whole count from a number or a text of decimal digits; std::nullopt otherwise.
std::optional<double> countOf(const Json& row, const char* key) {
  // Rows that are not objects or lack the key count as missing, so userLoadOf yields 0 for them.
  if (!row.is_object() || !row.contains(key)) return std::nullopt;
  const Json& value = row[key];
  if (value.is_number_integer()) return static_cast<double>(value.get<long long>());
  // A float is cut toward zero: 12.9 counts as 12.
  if (value.is_number_float()) return std::trunc(value.get<double>());
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    // Only plain digits, at most 15 of them: "-3" and "4.5" are refused, and 15 digits stay exact
    // in a double, so "42" gives 42.0.
    if (text.empty() || text.size() > 15 || text.find_first_not_of("0123456789") != text.npos) {
      return std::nullopt;
    }
    return std::stod(text);
  }
  return std::nullopt;
}

/// The shortest text that reads back as the same double, keeping ".0" on whole values (13.0)
/// and the exponent form below 1e-4 and from 1e16 on (1e-05).
std::string floatText(double value) {
  std::string text = fmt::format("{}", value);
  // fmt prints 13.0 as "13", so ".0" is added; "nan" and "inf" hold an n and are left alone, like
  // "1e-05" and "2.5".
  if (text.find_first_of(".en") == std::string::npos) text += ".0";
  return text;
}

std::string withoutProxyWord(const std::string& name) {
  // When the word appears anywhere, the first ten code points of the name are cut: each step moves
  // past one lead byte and its continuation bytes (10xxxxxx), and a shorter name ends empty.
  if (name.find(PROXY_WORD) == std::string::npos) return name;
  std::size_t cut = 0;
  for (std::size_t points = 0; cut < name.size() && points < PROXY_WORD_LENGTH; ++points) {
    do {
      ++cut;
    } while (cut < name.size() && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80);
  }
  return name.substr(cut);
}

std::string textOf(const Json& row, const char* key) {
  // Missing keys and non-string values read as empty text, so such rows group under an empty city.
  if (!row.is_object() || !row.contains(key) || !row[key].is_string()) return "";
  return row[key].get<std::string>();
}

long long averageLoad(const std::vector<InstanceRow>& rows) {
  double sum = 0;
  for (const InstanceRow& row : rows) sum += static_cast<double>(row.userLoad);
  // Rounded to a whole percent: loads 30 and 31 average 30.5, which std::nearbyint rounds to 30
  // under the default round-to-even mode.
  return static_cast<long long>(std::nearbyint(sum / static_cast<double>(rows.size())));
}

}  // namespace

Services& Services::setCountryCode(const std::optional<std::string>& countryCode) {
  // An absent code keeps the earlier one; a given one is stored upper-case.
  if (countryCode) countryCode_ = toUpper(*countryCode);
  return *this;
}

Services& Services::setCity(std::string city) {
  city_ = std::move(city);
  return *this;
}

Services& Services::setServer(std::string server) {
  server_ = std::move(server);
  return *this;
}

std::string Services::queryValue(const std::optional<Json>& value) {
  // Absent values and JSON null both read "None"; booleans use capitalised words.
  if (!value || value->is_null()) return "None";
  if (value->is_string()) return percentEncode(value->get<std::string>());
  if (value->is_boolean()) return value->get<bool>() ? "True" : "False";
  // Floats are not percent-encoded; integers, arrays and objects go as their JSON text, encoded.
  if (value->is_number_float()) return floatText(value->get<double>());
  return percentEncode(value->dump());
}

std::string Services::filterPath(std::string path, const std::vector<std::optional<Json>>& values) {
  std::size_t at = 0;
  for (const auto& value : values) {
    // The search resumes after the inserted text, so a value holding "{}" is not filled again;
    // places beyond the values stay as "{}". Example: "a={}&b={}" with "x" and null gives
    // "a=x&b=None".
    at = path.find("{}", at);
    if (at == std::string::npos) throw Error("Filter path has fewer places than values.");
    std::string text = queryValue(value);
    path.replace(at, 2, text);
    at += text.size();
  }
  return path;
}

long long Services::userLoadOf(const Json& row) {
  auto users = countOf(row, "totalusers");
  auto capacity = countOf(row, "Max_Users");
  if (!users || !capacity || *capacity == 0) return 0;
  // 37 users of 120 give 30.83, which rounds to 31.
  return static_cast<long long>(std::nearbyint(*users / *capacity * 100));
}

const Json& Services::getServers() {
  if (getUrl().empty()) throw Error("The API call is not set!");
  doGet();
  if (getResponseCode() != 200) reportFailure("Cannot fetch data");
  // Refers to the reply stored in this object, not a copy.
  return *getResponse();
}

CityInstances Services::groupByCity(const Json& rows) const {
  return groupRows(rows, city_, [this](const std::string& name) { return realName(name); });
}

CityInstances Services::groupRows(const Json& rows, const std::optional<std::string>& city,
                                  const std::function<std::string(const std::string&)>& hostLabel) {
  CityInstances result;
  if (!rows.is_array()) return result;
  // The city filter and each row's city are compared in lower case.
  std::optional<std::string> wanted = city ? std::optional(toLower(*city)) : std::nullopt;
  for (const Json& row : rows) {
    std::string rowCity = toLower(textOf(row, "city"));
    if (wanted && *wanted != rowCity) continue;
    // try_emplace reports each new city once, keeping cities in order of first appearance.
    auto [entry, added] = result.instances.try_emplace(rowCity);
    if (added) result.cities.push_back(rowCity);
    std::string name = toLower(withoutProxyWord(textOf(row, "displayName")));
    // A row without an id gets JSON null.
    Json id = row.is_object() && row.contains("id") ? row["id"] : Json();
    entry->second.push_back({std::move(id), name, hostLabel(name), userLoadOf(row)});
  }
  return result;
}

ServerChoice Services::selectServer() {
  CityInstances result = getInstances();
  std::string city;
  // Without a chosen city a random one is picked; an empty grouping stops with an Error.
  if (!city_) {
    if (result.empty()) {
      throw Error(fmt::format("There is no server to choose from in country \"{}\".",
                              countryCode_.value_or("None")));
    }
    city = result.cities[randomIndex(result.cities.size())];
  } else if (!result.contains(toLower(*city_))) {
    std::cout << (countryCode_
                      ? fmt::format("An error occured! The city \"{}\" does NOT exist in "
                                    "country \"{}\"!\n",
                                    *city_, *countryCode_)
                      : fmt::format("An error occured! The city \"{}\" does NOT exist!\n", *city_));
    throw Exit{1};
  } else {
    city = toLower(*city_);
  }
  const std::vector<InstanceRow>& instances = result.instances.at(city);
  const InstanceRow* chosen = nullptr;
  if (!server_) {
    chosen = &instances[randomIndex(instances.size())];
  } else {
    for (const InstanceRow& row : instances) {
      // The chosen server is compared as given with the lower-case instance name; no match prints
      // a message and exits with status 0.
      if (row.instance == *server_) {
        chosen = &row;
        break;
      }
    }
    if (chosen == nullptr) {
      std::cout << fmt::format("\nThe selected instance \"{}\" is not found!\n", *server_);
      throw Exit{0};
    }
  }
  // Returns the host label from realName, not the displayed instance name.
  return {chosen->id, chosen->real};
}

Json Services::downloadServiceConfiguration(const Json& id,
                                            const std::string& protocolConfigurationKey) {
  // The id is written by textForm and percent-encoded into the path before the request.
  setUrl("/my/servers/" + percentEncode(textForm(id)) + "/configs").doGet();
  if (getResponseCode() != 200) reportFailure("Cannot fetch server configuration");
  // The reply is searched for an entry whose "type" equals protocolConfigurationKey; when none is
  // found a message is printed and the program exits with status 1.
  auto found = Helpers().search("type", protocolConfigurationKey, *getResponse());
  if (!found) {
    std::cout << "The OpenVPN configuration is not found!\n";
    throw Exit{1};
  }
  return *found;
}

std::vector<CountryRow> Services::namedCountries(const std::string& path) {
  setUrl(path).doGet();
  if (getResponseCode() != 200) reportFailure("Cannot fetch countries");
  std::vector<CountryRow> rows;
  const Json& body = *getResponse();
  if (!body.is_array()) return rows;
  for (const Json& row : body) {
    std::string code = toUpper(textOf(row, "countrycode"));
    // Numbers run from 1 in reply order; the name comes from translateCountryCode on the
    // upper-cased code.
    rows.push_back({static_cast<int>(rows.size()) + 1, translateCountryCode(code), code, {}});
  }
  return rows;
}

void Services::printCountries(const std::vector<CountryRow>& rows,
                              const std::string& nameTitle) const {
  Table table({"No.", nameTitle, "Country Code"});
  table.setAlign(0, Align::Right);
  for (const CountryRow& row : rows) {
    table.addRow({std::to_string(row.id), row.name, row.countryCode});
  }
  table.print(std::cout);
}

void Services::printInstances(const CityInstances& result, const std::vector<std::string>& titles,
                              bool numberPerRow) const {
  Table table(titles);
  table.setAlign(0, Align::Right);
  // Only the per-city layout has counts in column 2; with a city chosen that column holds instance
  // names.
  if (!city_) table.setAlign(2, Align::Right);  // instance counts
  table.setAlign(3, Align::Right);
  // A sorted copy, so the grouping keeps its first-seen order.
  std::vector<std::string> cities = result.cities;
  std::sort(cities.begin(), cities.end());  // UTF-8 byte order is code-point order
  int number = 1;
  for (const std::string& city : cities) {
    const auto& instances = result.instances.at(city);
    std::string shown = toTitle(city);
    // With a city chosen, each server gets its own row and load; otherwise one row per city shows
    // its server count and average load.
    if (city_) {
      for (const InstanceRow& row : instances) {
        table.addRow(
            {std::to_string(number), shown, row.instance, fmt::format("{}%", row.userLoad)});
        if (numberPerRow) ++number;
      }
    } else {
      table.addRow({std::to_string(number), shown, std::to_string(instances.size()),
                    fmt::format("{}%", averageLoad(instances))});
      if (numberPerRow) ++number;
    }
    // Without numberPerRow, all rows of a city share one number, which then advances once per
    // city.
    if (!numberPerRow) ++number;
  }
  table.print(std::cout);
}

}  // namespace norvane
