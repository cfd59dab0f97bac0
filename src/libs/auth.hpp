#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "libs/api.hpp"

namespace norvane {

/// The parts of a JSON Web Token, decoded but not verified.
struct DecodedJwt {
  nlohmann::ordered_json payload;
  nlohmann::ordered_json header;
  std::string signingInput;
  std::string signature;
};

/// Makes sure the object holds a usable session token: the cached one, or a new sign-in.
class Auth : public Api {
 public:
  Auth();

  bool authenticate();
  bool isValidTokenFile();
  bool isAuthenticated();

  Auth& setUsername(std::string username);
  const std::optional<std::string>& getUsername() const { return username_; }
  Auth& setPassword(std::string password);
  const std::optional<std::string>& getPassword() const { return password_; }
  Auth& setToken(std::string token);
  const std::string& getToken() const { return token_; }

  bool saveToken();
  bool deleteToken();

  /// Splits and decodes a token; raises with the message of the first check that fails.
  static DecodedJwt decodeJWT(const std::string& jwt);
  /// Lenient base64url decoding; std::nullopt when the digits cannot form whole bytes.
  static std::optional<std::string> base64UrlDecode(std::string_view input);
  /// The expiry time a payload states ("exp"), clamped to 64 bits.
  static std::int64_t expiryOf(const nlohmann::ordered_json& payload);

 private:

  std::string tokenFile_;
  std::optional<std::string> username_;
  std::optional<std::string> password_;
  std::string token_;
};

}  // namespace norvane
