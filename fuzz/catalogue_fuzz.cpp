// A catalogue reply's rows: the load of each and the grouping by city.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "fuzz_support.hpp"
#include "libs/services.hpp"

namespace {

using Json = nlohmann::ordered_json;
using norvane::fuzz::require;

/// A catalogue's host label: the display name with its blanks made dashes.
std::string realName(const std::string& name) {
  std::string label = name;
  // Only spaces become dashes and other blanks stay as they are, so "New York" gives "New-York".
  for (char& c : label) {
    if (c == ' ') c = '-';
  }
  return label;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Passing false makes parse return a discarded value instead of throwing, so malformed bytes end
  // the run quietly.
  Json rows = Json::parse(data, data + size, nullptr, false);
  if (rows.is_discarded()) return 0;
  (void)norvane::Services::queryValue(rows);
  if (rows.is_array()) {
    for (const Json& row : rows) {
      (void)norvane::Services::userLoadOf(row);
      (void)norvane::Services::queryValue(row);
    }
  }
  // Each input is grouped twice, once with no city filter and once for Paris.
  for (const auto& city : {std::optional<std::string>(), std::optional<std::string>("Paris")}) {
    norvane::CityInstances result = norvane::Services::groupRows(rows, city, realName);
    std::size_t total = 0;
    for (const std::string& city : result.cities) {
      require(result.contains(city), "every listed city has its servers");
      total += result.instances.at(city).size();
    }
    require(result.cities.size() == result.instances.size(), "each city listed once");
    // A reply that is not an array counts as zero rows, so grouping it must list no server at all.
    require(total <= (rows.is_array() ? rows.size() : 0), "no more servers than rows");
  }
  return 0;
}
