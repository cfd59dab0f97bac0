// The token decoder, its base64url reader and the expiry read from the payload.
#include <cstddef>
#include <cstdint>
#include <string>

#include "libs/auth.hpp"
#include "libs/errors.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  (void)norvane::Auth::base64UrlDecode(input);
  try {
    norvane::DecodedJwt decoded = norvane::Auth::decodeJWT(input);
    (void)decoded.payload.dump();
    (void)decoded.header.dump();
    (void)norvane::Auth::expiryOf(decoded.payload);
  } catch (const norvane::Error&) {
  }
  return 0;
}
