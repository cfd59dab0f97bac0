#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "libs/locales.hpp"

namespace norvane {

/// One row of a country or streaming-service listing.
struct CountryRow {
  int id = 0;
  std::string name;
  std::string countryCode;
  nlohmann::ordered_json content_id;
};

/// One server of a city, with its load in percent.
struct InstanceRow {
  nlohmann::ordered_json id;
  std::string instance;
  std::string real;
  long long userLoad = 0;
};

/// A country's servers by lower-case city; cities in the order they first appeared.
struct CityInstances {
  std::vector<std::string> cities;
  std::unordered_map<std::string, std::vector<InstanceRow>> instances;

  bool empty() const { return cities.empty(); }
  bool contains(const std::string& city) const { return instances.contains(city); }
};

/// The server a connection goes to: its id, and the host label it is reached by.
struct ServerChoice {
  nlohmann::ordered_json id;
  std::string name;
};

/// The common core of the server catalogues: the user's choice and the selection of a server.
class Services : public Locales {
 public:
  Services() = default;

  Services& setCountryCode(const std::optional<std::string>& countryCode);
  const std::optional<std::string>& getCountryCode() const { return countryCode_; }
  Services& setCity(std::string city);
  const std::optional<std::string>& getCity() const { return city_; }
  Services& setServer(std::string server);
  const std::optional<std::string>& getServer() const { return server_; }

  virtual std::vector<CountryRow> getCountries() = 0;
  virtual CityInstances getInstances() = 0;
  virtual void showCountries() = 0;
  virtual void showInstances() = 0;

  /// The rows of the server filter whose URL was set last (the reply held by the object).
  const nlohmann::ordered_json& getServers();
  ServerChoice selectServer();
  nlohmann::ordered_json downloadServiceConfiguration(const nlohmann::ordered_json& id,
                                                      const std::string& protocolConfigurationKey);

  /// A filter value as the service's queries write it: "None" when absent.
  static std::string queryValue(const std::optional<nlohmann::ordered_json>& value);
  /// `path` with "{}" replaced by the query values, in order.
  static std::string filterPath(std::string path,
                                const std::vector<std::optional<nlohmann::ordered_json>>& values);
  /// Percent load of a server row; 0 when the counts are missing, not numbers, or Max_Users is 0.
  static long long userLoadOf(const nlohmann::ordered_json& row);
  /// The rows grouped by city, only `city` when given; `hostLabel` gives each server's host label.
  static CityInstances groupRows(const nlohmann::ordered_json& rows,
                                 const std::optional<std::string>& city,
                                 const std::function<std::string(const std::string&)>& hostLabel);

 protected:
  /// How a catalogue turns the lower-case display name into the host label.
  virtual std::string realName(const std::string& lowerName) const { return lowerName; }
  CityInstances groupByCity(const nlohmann::ordered_json& rows) const;
  /// The rows of a country filter, each named from its upper-cased country code.
  std::vector<CountryRow> namedCountries(const std::string& path);
  /// The country table; `nameTitle` heads the name column.
  void printCountries(const std::vector<CountryRow>& rows, const std::string& nameTitle) const;
  /// The cities and servers of a grouping as a table; `numberPerRow` counts every row.
  void printInstances(const CityInstances& result, const std::vector<std::string>& titles,
                      bool numberPerRow) const;

 private:
  std::optional<std::string> countryCode_;
  std::optional<std::string> city_;
  std::optional<std::string> server_;
};

}  // namespace norvane
