/*
 * Tests that Locales turns upper-case country codes into names in the current language and fails
 * on anything else. SetUp resets the Registry to ENV "live", writes a token with a distant expiry
 * into a temporary client home and queues one HTTP 200 reply, all before Locales is constructed.
 */
#include "libs/locales.hpp"

#include <gtest/gtest.h>

#include "libs/errors.hpp"
#include "libs/registry.hpp"
#include "support/client_home.hpp"
#include "support/fake_http_client.hpp"

namespace norvane {
namespace {

class LocalesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Registry::reset().set("ENV", std::string("live"));
    home.write("token", ClientHome::tokenExpiringAt(4'000'000'000));
    http.reply(200, R"({"id":7,"location":{},"activeProduct":{"plan":{"id":1}}})");
    locales = std::make_unique<Locales>();
  }

  ClientHome home;
  FakeHttpClient http;
  ScopedHttpClient scoped{http};
  std::unique_ptr<Locales> locales;
};

TEST_F(LocalesTest, TranslatesUpperCaseCodesOfTheTable) {
  EXPECT_EQ(locales->getLanguage(), "en");
  EXPECT_EQ(locales->translateCountryCode("DE"), "Germany");
  EXPECT_EQ(locales->translateCountryCode("GB"), "United Kingdom");
  EXPECT_EQ(locales->translateCountryCode("AN"), "Curaçao");
  EXPECT_EQ(locales->translateCountryCode("CI"), "Côte d\u2019Ivoire");
  // Lower-case codes, codes missing from the table and the empty string all raise an Error.
  for (const char* unknown : {"de", "UK", "CW", ""}) {
    EXPECT_THROW(locales->translateCountryCode(unknown), Error) << unknown;
  }
}

TEST_F(LocalesTest, LanguageChangesTheNames) {
  // setLanguage lower-cases its argument, and a language without names makes later lookups raise.
  locales->setLanguage("EN");
  EXPECT_EQ(locales->getLanguage(), "en");
  locales->setLanguage("DE");
  EXPECT_EQ(locales->getLanguage(), "de");
  EXPECT_EQ(locales->translateCountryCode("DE"), "Deutschland");
  locales->setLanguage("sv");
  EXPECT_THROW(locales->translateCountryCode("DE"), Error);
}

}  // namespace
}  // namespace norvane
