/*
 * Tests Auth's base64url decoder and JWT splitting. The decoder skips characters outside the
 * alphabet and accepts both URL and standard alphabets. It returns nullopt only when padding
 * cannot complete a group. decodeJWT splits at the first and last dots, decodes each segment and
 * reports the first failing check.
 */
#include "libs/auth.hpp"

#include <gtest/gtest.h>

#include "support/error_of.hpp"

namespace norvane {
namespace {

// Returns the message of whatever decodeJWT throws, as reported by errorOf.
std::string messageOf(const std::string& jwt) {
  return errorOf([&] { Auth::decodeJWT(jwt); });
}

TEST(Base64UrlDecodeTest, IsLenientLikeTheUsualDecoders) {
  struct Case {
    std::string input;
    std::optional<std::string> bytes;
  };
  // "-_" and "+/" give the same bytes, so both alphabets are accepted; a lone trailing digit
  // ("QUJDR", 5 digits) cannot form a byte and gives nullopt.
  const Case cases[] = {
      {"eyJhIjoxfQ", "{\"a\":1}"},
      {"eyJhIjoxfQ==", "{\"a\":1}"},
      {"-_-_", "\xfb\xff\xbf"},
      {"+/+/", "\xfb\xff\xbf"},
      {"eyJh!IjoxfQ..", "{\"a\":1}"},     // characters outside the alphabet are skipped
      {"YQ==YmM=", "a"},                  // decoding stops at the padding that closes a group
      {"Y=WFi", "aab"},                   // a misplaced padding is skipped
      {"eyJh!IjoxfQ", std::nullopt},      // skipped characters still count for the padding
      {"", ""},
      {"QUJDR", std::nullopt},            // one digit left over
      {"QUJDRA=", "ABCD"},                // padded to a whole group first
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Auth::base64UrlDecode(c.input), c.bytes) << c.input;
  }
}

TEST(DecodeJwtTest, ReadsHeaderPayloadAndSignature) {
  // {"alg":"HS256","typ":"JWT"} . {"exp":1700000000} . "sig"
  DecodedJwt token =
      Auth::decodeJWT("eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJleHAiOjE3MDAwMDAwMDB9.c2ln");
  EXPECT_EQ(token.header["alg"], "HS256");
  EXPECT_EQ(token.payload["exp"], 1700000000);
  // The signing input is the first two segments exactly as given, without decoding.
  EXPECT_EQ(token.signingInput, "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJleHAiOjE3MDAwMDAwMDB9");
  EXPECT_EQ(token.signature, "sig");
}

TEST(DecodeJwtTest, DotsInThePayloadSegmentAreSkipped) {
  // The first dot ends the header and the last dot starts the signature; the middle dot is a
  // skipped character, so "eyJleHAiOjF9" decodes to {"exp":1}.
  DecodedJwt token = Auth::decodeJWT("e30.eyJleHAi.OjF9.c2ln");
  EXPECT_EQ(token.payload["exp"], 1);
  EXPECT_EQ(token.signingInput, "e30.eyJleHAi.OjF9");
}

TEST(DecodeJwtTest, ChecksInOrder) {
  struct Case {
    std::string jwt;
    std::string message;
  };
  // Each case breaks one check; the last one breaks both payload and signature and shows the
  // payload is checked first.
  const Case cases[] = {
      {"nodots", "Not enough segments"},
      {"e30.c2ln", "Not enough segments"},
      {"QUJDR.e30.c2ln", "Invalid header padding"},
      {"W10.e30.c2ln", "Invalid header string: must be a json object"},
      {"e30.QUJDR.c2ln", "Invalid payload padding"},
      {"e30.e30.QUJDR", "Invalid crypto padding"},
      {"e30.QUJDR.QUJDR", "Invalid payload padding"},
  };
  for (const Case& c : cases) EXPECT_EQ(messageOf(c.jwt), c.message) << c.jwt;
  // Only the prefix is fixed; the rest of the message comes from the JSON parser.
  EXPECT_EQ(messageOf("bm90anNvbg.e30.c2ln").rfind("Invalid header string: ", 0), 0u);
  // A payload that is not JSON must still fail, but with a message outside the "Invalid ..."
  // family.
  EXPECT_NE(messageOf("e30.bm90anNvbg.c2ln"), "(no error)");
  EXPECT_EQ(messageOf("e30.bm90anNvbg.c2ln").find("Invalid"), std::string::npos);
}

}  // namespace
}  // namespace norvane
