#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "options.hpp"

namespace norvane::sandbox {

using Json = nlohmann::ordered_json;

/// An account of the sandbox with its profile.
struct Account {
  std::int64_t id = 0;
  std::string userName;
  std::string password;
  Json location;
  Json plan;

  /// The reply of the account request: id, userName, location and activeProduct.plan.
  Json profile() const;
};

/// Accounts for the credentials, with ids from 7315520 and locations taking turns between
/// Berlin, Zürich and São Paulo.
std::vector<Account> makeAccounts(const std::vector<AccountCredentials>& credentials);

}  // namespace norvane::sandbox
