/*
 * Checks CurlHttpClient against the shared sandbox on three points: the reply size cap, reply
 * parsing, and error messages that name the request URL without its query. The cap is tested at
 * exactly LIMIT, both with a declared length and chunked. The query holds a secret value that must
 * stay out of every message. Each test switches the sandbox into a failure mode for /v2/my/account
 * through Sandbox::fail, then sends through the fixture's fetch().
 */
#include "libs/http_client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "integration/sandbox.hpp"
#include "support/error_of.hpp"

namespace norvane {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// 1024 * 1024 bytes, the 1 MiB that the refusal message names.
constexpr std::uint64_t LIMIT = 1024 * 1024;

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override { sandbox.reset(); }

  /// A GET of /v2/my/account with a secret in the query, replies capped at LIMIT.
  HttpReply fetch() const {
    HttpSettings settings = defaultHttpSettings();
    // Only the cap is changed; every other setting keeps its default value.
    settings.maxReplyBytes = LIMIT;
    return CurlHttpClient().send({"GET", sandbox.url() + "/my/account?secret=hush", {}, ""},
                                 settings);
  }

  Sandbox& sandbox = Sandbox::shared();
};

TEST_F(HttpClientTest, RepliesLongerThanTheLimitAreRefusedWithOrWithoutALength) {
  for (bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "with a length");
    // Each pass resets first, so the failure switch of the previous pass does not linger into this
    // one.
    sandbox.reset();
    sandbox.fail(
        {{"path", "/v2/my/account"}, {"kind", "huge"}, {"bytes", 2 * LIMIT}, {"chunked", chunked}});
    std::string message = errorOf([this] { fetch(); });
    EXPECT_EQ(message, "Request to " + sandbox.url() +
                           "/my/account failed: the reply is larger than the limit of 1 MiB");
    EXPECT_THAT(message, Not(HasSubstr("hush")));
  }
}

TEST_F(HttpClientTest, AReplyOfExactlyTheLimitArrivesWhole) {
  for (bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "with a length");
    sandbox.reset();
    sandbox.fail(
        {{"path", "/v2/my/account"}, {"kind", "huge"}, {"bytes", LIMIT}, {"chunked", chunked}});
    HttpReply reply = fetch();
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body.size(), LIMIT);
    // The decoded string is expected to be two bytes shorter than the body, which is its enclosing
    // quotes, so a body of exactly LIMIT bytes is accepted and parsed whole.
    EXPECT_EQ(reply.json().get<std::string>().size(), LIMIT - 2);
  }
}

TEST_F(HttpClientTest, AReplyThatIsNotJsonNamesItsUrlWithoutTheQuery) {
  sandbox.fail({{"path", "/v2/my/account"}, {"kind", "html"}});
  HttpReply reply = fetch();
  std::string message = errorOf([&reply] { reply.json(); });
  EXPECT_THAT(message, HasSubstr("The reply of " + sandbox.url() +
                                 "/my/account is not valid JSON (HTTP status 502): "));
  EXPECT_THAT(message, Not(HasSubstr("hush")));
}

TEST_F(HttpClientTest, AConnectionThatClosesBeforeTheDeclaredLengthIsATransportError) {
  sandbox.fail({{"path", "/v2/my/account"}, {"kind", "cut"}, {"body", R"({"id":7315520})"}});
  std::string message = errorOf([this] { fetch(); });
  EXPECT_THAT(message, HasSubstr("Request to " + sandbox.url() + "/my/account failed: "));
  // A body cut short of its declared length must fail the send itself rather than return a
  // truncated reply.
  EXPECT_THAT(message, HasSubstr("bytes remaining"));
}

}  // namespace
}  // namespace norvane
