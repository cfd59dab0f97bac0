/*
 * Builds and checks HS256 JSON Web Tokens, using an unpadded base64url codec of its own. issue()
 * encodes a fixed header and a claims payload, then signs the joined text with HMAC-SHA256 over
 * the signer's key. verify() reverses this in a fixed order: segment shape, decoding, signature
 * and then expiry. Each failure becomes an ApiError 401 that says what went wrong.
 */
#include "jwt.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <array>
#include <stdexcept>

#include "errors.hpp"

namespace norvane::sandbox {
namespace {

// The URL-safe alphabet: "-" and "_" in place of "+" and "/", with no "=" padding, so a "=" in
// input makes digitValue throw.
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int digitValue(char c) {
  auto position = kAlphabet.find(c);
  if (position == std::string_view::npos) throw std::invalid_argument("not a base64url digit");
  return static_cast<int>(position);
}

// 12 random bytes are 96 bits, exactly 16 base64url characters with no partial digit.
std::string randomId() {
  std::array<unsigned char, 12> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    throw SandboxError("cannot draw random bytes");
  }
  return base64UrlEncode(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

ApiError invalidToken(const std::string& why) {
  return ApiError(401, ErrorCode::kTokenInvalid, "Invalid token: " + why);
}

}  // namespace

std::string base64UrlEncode(std::string_view bytes) {
  std::string text;
  unsigned bits = 0;
  int count = 0;
  // Bits accumulate in an unsigned, so high bits shifted past its width are dropped by defined
  // wraparound; only the low `count` bits are pending. One byte 0xFF gives "_" (its top 6 bits,
  // 63), then "w" from the last 2 bits padded with zeros (48).
  for (unsigned char byte : bytes) {
    bits = (bits << 8) | byte;
    count += 8;
    while (count >= 6) {
      count -= 6;
      text += kAlphabet[(bits >> count) & 0x3f];
    }
  }
  // The leftover 2 or 4 bits are left-aligned into a final digit, zero-filled.
  if (count > 0) text += kAlphabet[(bits << (6 - count)) & 0x3f];
  return text;
}

std::string base64UrlDecode(std::string_view text) {
  // A lone trailing character carries only 6 bits, too few for a byte, so lengths of 1 mod 4 are
  // refused; remainders 2 and 3 yield 1 and 2 bytes.
  if (text.size() % 4 == 1) throw std::invalid_argument("bad base64url length");
  std::string bytes;
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    // Decoding "_w": 63 then 48 gives 12 bits, of which the top 8 make byte 0xFF and the low 4 are
    // discarded.
    bits = (bits << 6) | static_cast<unsigned>(digitValue(c));
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes += static_cast<char>((bits >> count) & 0xff);
    }
  }
  return bytes;
}

std::string TokenSigner::sign(std::string_view signingInput) const {
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned length = 0;
  // HMAC returns null on failure; otherwise `length` is the 32-byte SHA-256 MAC size.
  if (HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()),
           reinterpret_cast<const unsigned char*>(signingInput.data()), signingInput.size(),
           mac.data(), &length) == nullptr) {
    throw SandboxError("cannot compute HMAC-SHA256");
  }
  return std::string(reinterpret_cast<const char*>(mac.data()), length);
}

std::string TokenSigner::issue(std::int64_t accountId, const std::string& userName,
                               std::int64_t now, std::int64_t lifetime) const {
  Json header = {{"alg", "HS256"}, {"typ", "JWT"}};
  // "exp" is now + lifetime, so with now 1000 and lifetime 3600 the token expires at 4600; a
  // negative lifetime yields an already expired token.
  Json payload = {{"iss", "norvane-sandbox"}, {"sub", std::to_string(accountId)},
                  {"userName", userName},     {"iat", now},
                  {"exp", now + lifetime},    {"jti", randomId()}};
  // The signature covers the base64url text of both segments joined by ".", not the raw JSON.
  std::string input = base64UrlEncode(header.dump()) + "." + base64UrlEncode(payload.dump());
  return input + "." + base64UrlEncode(sign(input));
}

Json TokenSigner::verify(const std::string& token, std::int64_t now) const {
  // Splitting at the first and last dot means extra dots land inside the payload segment, whose
  // decode then fails as malformed.
  auto lastDot = token.rfind('.');
  auto firstDot = token.find('.');
  if (firstDot == std::string::npos || firstDot == lastDot)
    throw invalidToken("not three segments");
  std::string_view input(token.data(), lastDot);
  std::string signature;
  Json payload;
  try {
    signature = base64UrlDecode(std::string_view(token).substr(lastDot + 1));
    payload = Json::parse(base64UrlDecode(input.substr(firstDot + 1)));
  } catch (const std::exception&) {
    throw invalidToken("malformed");
  }
  // The signature is checked before any claim is trusted.
  std::string expected = sign(input);
  // Lengths are compared first because CRYPTO_memcmp needs equal sizes; it compares in time that
  // does not depend on where the bytes differ.
  if (signature.size() != expected.size() ||
      CRYPTO_memcmp(signature.data(), expected.data(), expected.size()) != 0) {
    throw invalidToken("bad signature");
  }
  if (!payload.is_object() || !payload.contains("exp") || !payload["exp"].is_number_integer()) {
    throw invalidToken("no expiry");
  }
  // A token is still valid at exactly its "exp" second: with exp 4600, now 4600 passes and 4601 is
  // refused as expired.
  if (now > payload["exp"].get<std::int64_t>()) {
    throw ApiError(401, ErrorCode::kTokenExpired, "Token expired");
  }
  return payload;
}

}  // namespace norvane::sandbox
