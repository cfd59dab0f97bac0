/*
 * Keeps a session token for the API. The constructor reuses the token file under the app home when
 * it is present, not empty and not past its expiry. Otherwise it signs in with the configured
 * account name and password, which saves a new token. Either way, the token becomes the bearer for
 * later requests. decodeJWT splits a token into header, payload, signed part and signature, and
 * base64UrlDecode turns each segment into bytes.
 */
#include "libs/auth.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <iostream>
#include <limits>

#include "configs/base.hpp"
#include "libs/clock.hpp"
#include "libs/errors.hpp"
#include "libs/helpers.hpp"
#include "libs/secure_file.hpp"

namespace norvane {
namespace {

/// Base64 digit values, URL-safe and standard alphabets alike; 64 marks a non-digit.
constexpr std::array<unsigned char, 256> digitTable() {
  // Every byte starts at 64, the non-digit mark, and each alphabet character then gets its
  // position; both the URL-safe and the standard forms of digits 62 and 63 are accepted.
  std::array<unsigned char, 256> table{};
  table.fill(64);
  constexpr std::string_view digits =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (std::size_t i = 0; i < digits.size(); ++i) {
    table[static_cast<unsigned char>(digits[i])] = static_cast<unsigned char>(i);
  }
  table['+'] = table['-'] = 62;
  table['/'] = table['_'] = 63;
  return table;
}

nlohmann::ordered_json parseJson(const std::string& bytes) {
  return nlohmann::ordered_json::parse(bytes);
}

std::pair<std::string, std::string> splitAt(const std::string& text, std::size_t dot) {
  if (dot == std::string::npos) throw Error("Not enough segments");
  return {text.substr(0, dot), text.substr(dot + 1)};
}

}  // namespace

std::optional<std::string> Auth::base64UrlDecode(std::string_view input) {
  static constexpr auto TABLE = digitTable();
  std::string padded(input);
  // Missing padding is added; six characters, for example, get two equals signs.
  if (std::size_t rest = padded.size() % 4; rest > 0) padded.append(4 - rest, '=');

  std::string bytes;
  int position = 0;
  int pads = 0;
  unsigned left = 0;
  for (unsigned char c : padded) {
    if (c == '=') {
      // A padding that completes a group of four ends the data; a misplaced one is skipped.
      if (position >= 2 && position + ++pads >= 4) return bytes;
      continue;
    }
    unsigned digit = TABLE[c];
    // Characters outside the alphabet are skipped rather than rejected.
    if (digit >= 64) continue;
    pads = 0;
    // Each group of four 6-bit digits yields three bytes; for example, two digits both 16 make the
    // byte (16<<2)|(16>>4) = 65, and two pads then end the data.
    switch (position) {
      case 0: left = digit; break;
      case 1: bytes += static_cast<char>((left << 2) | (digit >> 4)); left = digit & 0x0F; break;
      case 2: bytes += static_cast<char>((left << 4) | (digit >> 2)); left = digit & 0x03; break;
      default: bytes += static_cast<char>((left << 6) | digit); break;
    }
    position = (position + 1) % 4;
  }
  // Ending mid-group, such as one digit followed only by padding, is rejected.
  if (position != 0) return std::nullopt;
  return bytes;
}

DecodedJwt Auth::decodeJWT(const std::string& jwt) {
  // The last dot splits off the signature and the first dot of the rest splits header from
  // payload, so a.b.c.d gives header a, payload b.c and signature d.
  auto [signingInput, signatureSegment] = splitAt(jwt, jwt.rfind('.'));
  auto [headerSegment, payloadSegment] = splitAt(signingInput, signingInput.find('.'));

  // The header is decoded and parsed before the payload and signature are looked at, so a bad
  // header is reported first.
  auto headerBytes = base64UrlDecode(headerSegment);
  if (!headerBytes) throw Error("Invalid header padding");
  DecodedJwt decoded;
  try {
    decoded.header = parseJson(*headerBytes);
  } catch (const nlohmann::json::exception& error) {
    throw Error(std::string("Invalid header string: ") + error.what());
  }
  if (!decoded.header.is_object()) throw Error("Invalid header string: must be a json object");

  auto payloadBytes = base64UrlDecode(payloadSegment);
  if (!payloadBytes) throw Error("Invalid payload padding");
  auto signature = base64UrlDecode(signatureSegment);
  if (!signature) throw Error("Invalid crypto padding");
  try {
    decoded.payload = parseJson(*payloadBytes);
  } catch (const nlohmann::json::exception& error) {
    throw Error(error.what());
  }
  decoded.signingInput = signingInput;
  decoded.signature = std::move(*signature);
  return decoded;
}

Auth::Auth() : tokenFile_(BaseConfiguration::APP_HOME_DIR() + "/token") {
  // An empty token file is deleted by isValidTokenFile and left unread.
  if (isValidTokenFile()) token_ = Helpers().readFile(tokenFile_);
  if (!isAuthenticated()) {
    std::cout << "Perform authentication ...\n";
    setUsername(getConfig("account", "username"));
    setPassword(getConfig("account", "password"));
    authenticate();
  }
  // setBearer throws if the token is still empty at this point.
  setBearer(token_);
}

bool Auth::isValidTokenFile() {
  Helpers helpers;
  if (!helpers.fileExist(tokenFile_)) return false;
  if (helpers.fileNotEmpty(tokenFile_) == 0) {
    deleteToken();
    return false;
  }
  return true;
}

bool Auth::isAuthenticated() {
  if (!isValidTokenFile()) return false;
  // The token stays valid through its expiry second; a token that cannot be decoded, or has no
  // usable expiry, throws rather than leading to a new sign-in.
  return currentTime() <= expiryOf(decodeJWT(token_).payload);
}

// Times beyond 64 bits are read as the farthest time there is, not wrapped or cast out of range:
// such a token expires never (or expired always), as its number says.
std::int64_t Auth::expiryOf(const nlohmann::ordered_json& payload) {
  using Limits = std::numeric_limits<std::int64_t>;
  // Examples: 2^64-1 gives the int64 maximum, -5 stays -5, 1.9e3 truncates to 1900, 1e300 gives
  // the maximum, and the text 1700 gives 1700.
  const auto* exp = payload.is_object() && payload.contains("exp") ? &payload["exp"] : nullptr;
  if (exp != nullptr && exp->is_number_unsigned()) {
    return static_cast<std::int64_t>(
        std::min<std::uint64_t>(exp->get<std::uint64_t>(), Limits::max()));
  }
  if (exp != nullptr && exp->is_number_integer()) return exp->get<std::int64_t>();
  if (exp != nullptr && exp->is_number_float()) {
    // 2^63 is exactly representable; every double below it converts.
    double value = std::trunc(exp->get<double>());
    if (value >= 0x1p63) return Limits::max();
    if (value < -0x1p63) return Limits::min();
    return static_cast<std::int64_t>(value);
  }
  if (exp != nullptr && exp->is_string()) {
    const std::string& text = exp->get_ref<const std::string&>();
    // Only plain digits are read, so a sign, a space or empty text falls through to the error.
    if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos) {
      std::int64_t value = 0;
      auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
      return error == std::errc::result_out_of_range ? Limits::max() : value;
    }
  }
  throw Error("The session token has no usable expiry time; run the setup again.");
}

bool Auth::authenticate() {
  setUrl("/my/account/jwt?language=en");
  // An unset name or password is sent as empty text.
  setJson({{"userName", username_.value_or("")}, {"password", password_.value_or("")}});
  doPost();
  // Any status other than 200 ends the run with status 1, showing the server's errorCode if
  // present and the HTTP status otherwise.
  if (getResponseCode() != 200) {
    const auto& body = getResponse();
    std::string code = body && body->is_object() && body->contains("errorCode")
                           ? textForm((*body)["errorCode"])
                           : std::to_string(getResponseCode());
    std::cout << fmt::format("Authentication error! The error code returned is {}.\n", code)
              << "Wrong login credentials\n";
    throw Exit{1};
  }
  const auto& reply = *getResponse();
  if (!reply.is_object() || !reply.contains("jwt") || !reply["jwt"].is_string()) {
    throw Error("The sign-in reply holds no token.");
  }
  setToken(reply["jwt"].get<std::string>());
  saveToken();
  return true;
}

Auth& Auth::setUsername(std::string username) {
  username_ = std::move(username);
  return *this;
}

Auth& Auth::setPassword(std::string password) {
  password_ = std::move(password);
  return *this;
}

Auth& Auth::setToken(std::string token) {
  token_ = std::move(token);
  return *this;
}

// The directory is created if missing, then the token is written with mode 0600, owner read and
// write only.
bool Auth::saveToken() {
  Helpers helpers;
  if (!helpers.directoryExist(BaseConfiguration::APP_HOME_DIR())) {
    helpers.createDirectory(BaseConfiguration::APP_HOME_DIR());
  }
  writeFileAtomically(tokenFile_, token_, 0600);
  return true;
}

bool Auth::deleteToken() {
  Helpers helpers;
  // Returns false when there is no file to delete.
  if (!helpers.fileExist(tokenFile_)) return false;
  helpers.deleteFile(tokenFile_);
  return true;
}

}  // namespace norvane
