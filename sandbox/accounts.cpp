/*
 * Builds the sandbox's accounts from the configured credentials and renders each account's profile
 * reply. Each credential gets the next id from a fixed base, a location taken in turn from a short
 * static list, and the same premium plan object.
 */
#include "accounts.hpp"

namespace norvane::sandbox {
namespace {

constexpr std::int64_t kFirstAccountId = 7315520;

const std::vector<Json>& locations() {
  static const std::vector<Json> all = {
      {{"countrycode", "DE"},
       {"countryname", "Germany"},
       {"city", "Berlin"},
       {"latitude", 52.52},
       {"longitude", 13.405}},
      {{"countrycode", "CH"},
       {"countryname", "Switzerland"},
       {"city", "Zürich"},
       {"latitude", 47.3769},
       {"longitude", 8.5417}},
      {{"countrycode", "BR"},
       {"countryname", "Brazil"},
       {"city", "São Paulo"},
       {"latitude", -23.5505},
       {"longitude", -46.6333}},
  };
  return all;
}

Json premiumPlan() {
  return {{"id", 12}, {"name", "Premium"}, {"period", "yearly"}, {"maxDevices", 10}};
}

}  // namespace

Json Account::profile() const {
  return {{"id", id},
          {"userName", userName},
          {"location", location},
          {"activeProduct", {{"plan", plan}}}};
}

std::vector<Account> makeAccounts(const std::vector<AccountCredentials>& credentials) {
  std::vector<Account> accounts;
  for (std::size_t i = 0; i < credentials.size(); ++i) {
    // Ids count up by index and locations cycle through the list, e.g. the fourth credential (i =
    // 3) gets id 7315523 and the first location, Berlin, again.
    accounts.push_back({kFirstAccountId + static_cast<std::int64_t>(i), credentials[i].userName,
                        credentials[i].password, locations()[i % locations().size()],
                        premiumPlan()});
  }
  return accounts;
}

}  // namespace norvane::sandbox
