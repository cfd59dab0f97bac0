#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace norvane::sandbox {

using Json = nlohmann::ordered_json;

std::string base64UrlEncode(std::string_view bytes);
/// Strict decoding of unpadded base64url; raises std::invalid_argument.
std::string base64UrlDecode(std::string_view text);

/// Issues and checks HS256 JSON Web Tokens with the sandbox's own key.
class TokenSigner {
 public:
  explicit TokenSigner(std::string key) : key_(std::move(key)) {}

  /// A token for the account: claims iss, sub (the account id as text), userName, iat, exp, jti.
  std::string issue(std::int64_t accountId, const std::string& userName, std::int64_t now,
                    std::int64_t lifetime) const;
  /// The payload of a token signed with this key that has not expired at `now`; raises ApiError.
  Json verify(const std::string& token, std::int64_t now) const;

 private:
  std::string sign(std::string_view signingInput) const;

  std::string key_;
};

}  // namespace norvane::sandbox
