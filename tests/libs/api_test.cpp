/*
 * Tests drive Api, a chained request builder, against a FakeHttpClient that ScopedHttpClient
 * installs for the test's lifetime. Each test reads back what was sent from http.requests and what
 * the builder kept. The tests check the fixed headers, how URL, header and body setters merge, the
 * reset after each send, download mode, error replies, the exit when no API URL is set, and
 * percentEncode.
 */
#include "libs/api.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "configs/api.hpp"
#include "deployment_defaults.hpp"
#include "libs/errors.hpp"
#include "libs/registry.hpp"
#include "support/client_home.hpp"
#include "support/fake_http_client.hpp"

namespace norvane {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;
using Json = nlohmann::ordered_json;

class ApiTest : public ::testing::Test {
 protected:
  // Overwrite flag 0 keeps any NORVANE_API_URL already in the environment; the registry's ENV
  // picks the "live" entry of ApiConfiguration::API_URL().
  void SetUp() override {
    ::setenv("NORVANE_API_URL", "https://api.test/v2", 0);
    Registry::reset().set("ENV", std::string("live"));
  }

  ClientHome home;
  FakeHttpClient http;
  ScopedHttpClient scoped{http};
};

TEST_F(ApiTest, RequestWithNothingSetCarriesTheFixedHeadersAndAnEmptyObject) {
  Api api;
  api.setUrl("/my/devices").doGet();
  ASSERT_EQ(http.requests.size(), 1u);
  const HttpRequest& sent = http.requests[0];
  EXPECT_EQ(sent.method, "GET");
  // The sent URL is the live base joined with the path given to setUrl.
  EXPECT_EQ(sent.url, ApiConfiguration::API_URL().at("live") + "/my/devices");
  EXPECT_EQ(sent.body, "{}");
  // ElementsAre also fixes the order: Content-Type, x-app-key, User-Agent.
  EXPECT_THAT(sent.headers,
              ElementsAre(Pair("Content-Type", "application/json"),
                          Pair("x-app-key", ApiConfiguration::API_KEY()),
                          Pair("User-Agent", ::testing::StartsWith("Mozilla/5.0 (Windows NT"))));
}

// The later empty setUrl, the empty header object and the empty JSON object leave earlier values
// in place; matching members are replaced where they already stand.
TEST_F(ApiTest, HeadersAndBodyMembersAddOrReplaceUntilTheReset) {
  Api api;
  api.setBearer("tok").setUrl("/a").setUrl("");
  api.setHeaders({{"X-One", 1}, {"x-app-key", "other"}}).setHeaders(Json::object());
  api.setJson({{"b", 1}, {"a", "ü"}}).setJson({{"b", 2}}).setJson(Json::object());
  api.doPost();
  const HttpRequest& sent = http.requests.at(0);
  EXPECT_EQ(sent.url, ApiConfiguration::API_URL().at("live") + "/a");
  // The ordered_json body keeps insertion order, so "b" stays first after it is replaced by 2.
  EXPECT_EQ(sent.body, "{\"b\":2,\"a\":\"ü\"}");
  // The numeric header 1 is sent as the string "1", x-app-key is overridden in place, and extra
  // headers and Authorization come after the fixed three.
  EXPECT_THAT(sent.headers, ElementsAre(Pair("Content-Type", "application/json"),
                                        Pair("x-app-key", "other"), Pair("User-Agent", ::testing::_),
                                        Pair("X-One", "1"), Pair("Authorization", "Bearer tok")));
  // After the send, URL, body and headers are back to their starting state (three fixed headers),
  // but the bearer survives.
  EXPECT_EQ(api.getUrl(), "");
  EXPECT_EQ(api.getJson(), Json::object());
  EXPECT_EQ(api.getHeaders().size(), 3u);
  EXPECT_EQ(api.getBearer(), "tok");
}

TEST_F(ApiTest, DownloadSendsNoBearerAndParsesNothing) {
  http.reply(200, "PK\x03\x04 not json");
  Api api;
  // Download mode drops Authorization even though a bearer is set, returns the raw body without
  // parsing, and is switched off again after one send.
  api.setBearer("tok").setUrl("/bundle.zip").enableDownload();
  HttpReply reply = api.doGet();
  EXPECT_EQ(reply.body, "PK\x03\x04 not json");
  EXPECT_FALSE(api.getResponse().has_value());
  for (const auto& [name, value] : http.requests.at(0).headers) EXPECT_NE(name, "Authorization");
  EXPECT_FALSE(api.isDownload());
}

TEST_F(ApiTest, ErrorBodiesAreKeptAndNonJsonRaisesAfterTheStatusIsRecorded) {
  // Replies are queued and used in order, 404 for the first request and 502 for the second.
  http.reply(404, R"({"errorCode":"E404","errorMessage":"gone"})").reply(502, "<html>502</html>");
  Api api;
  api.setUrl("/x").doGet();
  EXPECT_EQ(api.getResponseCode(), 404);
  // A JSON error body is still parsed and kept.
  EXPECT_EQ((*api.getResponse())["errorMessage"], "gone");
  api.setUrl("/y");
  // A body that is not JSON throws, but only after the 502 status is stored and the old response
  // cleared.
  EXPECT_THROW(api.doGet(), Error);
  EXPECT_EQ(api.getResponseCode(), 502);
  EXPECT_FALSE(api.getResponse().has_value());
}

TEST_F(ApiTest, SecondSendWithoutNewUrlGoesToTheEmptyUrl) {
  Api api;
  api.setUrl("/x").doGet();
  api.doGet();
  // Because the URL is reset after a send, the second request goes out with an empty URL and no
  // base.
  EXPECT_EQ(http.requests.at(1).url, "");
}

TEST_F(ApiTest, EmptyBearerIsRefused) {
  Api api;
  // The inner catch checks the message and rethrows so EXPECT_THROW still sees the Error type.
  EXPECT_THROW(
      {
        try {
          api.setBearer("");
        } catch (const Error& error) {
          EXPECT_STREQ(error.what(), "Authentication Error: Bearer not provided!");
          throw;
        }
      },
      Error);
}

TEST(ApiWithoutUrlTest, RequestEndsTheRunWithAClearMessage) {
  // A non-empty built-in URL would mask the missing environment variable, so the test cannot run
  // then.
  if (*deployment_defaults::API_URL != '\0') GTEST_SKIP() << "this build has a built-in API URL";
  // A fresh process: the API URL is read once per process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child must exit with status 1 and print the message on stderr.
  EXPECT_EXIT(
      {
        ::unsetenv("NORVANE_API_URL");
        ClientHome home;
        try {
          Api().setUrl("/my/devices").doGet();
        } catch (const Exit& exit) {
          // Exit carries the intended status; turning it into a real exit lets ExitedWithCode see
          // it, while falling through gives 0 and fails.
          std::exit(exit.status);
        }
        std::exit(0);
      },
      ::testing::ExitedWithCode(1), "No API URL is configured for the environment \"live\"");
}

TEST(PercentEncodeTest, KeepsOnlyUnreservedCharacters) {
  EXPECT_EQ(percentEncode("aZ09-._~"), "aZ09-._~");
  EXPECT_EQ(percentEncode("a b/c?d&e=f%"), "a%20b%2Fc%3Fd%26e%3Df%25");
  // Each UTF-8 byte is encoded separately in uppercase hex: "ü" is the two bytes C3 BC.
  EXPECT_EQ(percentEncode("ü"), "%C3%BC");
}

}  // namespace
}  // namespace norvane
