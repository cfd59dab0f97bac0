/*
 * Tests for the service catalogues and their static helpers. Load rounding and query-value
 * formatting are checked by calling `Services` functions directly. The `CatalogueTest` fixture
 * builds a `Traffic` or `Torrent` catalogue over a fake HTTP transport, then queues a JSON array
 * of server rows as the next reply. Those tests check grouping by city, city filtering, random
 * selection and the empty-result error. Each build consumes the account reply during construction
 * and then clears the recorded requests.
 */
#include "libs/services.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "libs/errors.hpp"
#include "libs/random.hpp"
#include "libs/registry.hpp"
#include "servers/streaming.hpp"
#include "servers/torrent.hpp"
#include "servers/traffic.hpp"
#include "support/client_home.hpp"
#include "support/fake_http_client.hpp"

namespace norvane {
namespace {

using Json = nlohmann::ordered_json;
using ::testing::ElementsAre;

// Queued by `build` just before each catalogue is constructed, so construction is the step that
// takes this reply.
const char* ACCOUNT_REPLY =
    R"({"id":7,"userName":"demo","location":{"countrycode":"DE","countryname":"Germany",)"
    R"("latitude":52.52,"longitude":13.0},"activeProduct":{"plan":{"id":12}}})";

// The static counter is shared by every call in the test binary, so ids start at 101 and never
// repeat. Tests therefore read ids back from the rows instead of hard-coding them. With the
// defaults of 1 user and 10 maximum, each row's load is 10, which is the trailing number in the
// grouping expectations.
Json row(const std::string& city, const std::string& name, Json users = 1, Json max = 10) {
  static int id = 100;
  return {{"id", ++id}, {"displayName", name}, {"city", city}, {"totalusers", users},
          {"Max_Users", max}};
}

/// A catalogue built on the fake transport: a cached token, then the account reply.
class CatalogueTest : public ::testing::Test {
 protected:
  // An overwrite flag of 0 keeps an API URL already present in the environment. `Registry` is
  // reset on every test so that settings from one test cannot leak into the next.
  void SetUp() override {
    ::setenv("NORVANE_API_URL", "https://api.test/v2", 0);
    Registry::reset().set("ENV", std::string("live"));
    home.write("token", ClientHome::tokenExpiringAt(4'000'000'000));
  }

  template <class Catalogue>
  std::unique_ptr<Catalogue> build() {
    // The account reply must be queued before construction. Clearing the requests afterwards
    // leaves only the requests made by the test itself.
    http.reply(200, ACCOUNT_REPLY);
    auto catalogue = std::make_unique<Catalogue>();
    http.requests.clear();
    return catalogue;
  }

  /// The city grouping of `rows` as "city/index: instance real load".
  template <class Catalogue>
  std::vector<std::string> grouped(const Json& rows) {
    // A new catalogue per call lets one test group the same rows with both `Traffic` and
    // `Torrent`.
    auto catalogue = build<Catalogue>();
    http.reply(200, rows.dump());
    CityInstances result = catalogue->getInstances();
    std::vector<std::string> lines;
    // Cities are walked in the order of `result.cities`, and `at` throws if a listed city has no
    // entry in `instances`.
    for (const std::string& city : result.cities) {
      for (std::size_t i = 0; i < result.instances.at(city).size(); ++i) {
        const InstanceRow& r = result.instances.at(city)[i];
        lines.push_back(city + "/" + std::to_string(i) + ": " + r.instance + " " + r.real + " " +
                        std::to_string(r.userLoad));
      }
    }
    return lines;
  }

  ClientHome home;
  FakeHttpClient http;
  ScopedHttpClient scoped{http};
};

// The load is users divided by maximum, as a percentage, rounded half to even. Examples: 1/8 is
// 12.5 and gives 12; 3/8 is 37.5 and gives 38; 7/200 is 3.5 and gives 4; 1/200 is 0.5 and gives 0.
// 51/50 gives 102, so the load is not capped. Digit strings are parsed. 5.9 users give 50, so the
// fraction is dropped before dividing. A zero maximum, null, non-numeric or missing values give 0.
TEST(ServicesTest, LoadIsRoundedHalfToEven) {
  struct Case {
    Json users, max;
    long long load;
  };
  const Case cases[] = {{1, 8, 12},  {3, 8, 38},   {7, 200, 4},    {1, 200, 0},      {51, 50, 102},
                        {"42", "100", 42}, {5.9, 10, 50}, {1, 0, 0}, {nullptr, 10, 0}, {"n/a", 10, 0},
                        {Json(), Json(), 0}};
  for (const Case& c : cases) {
    Json r = {{"totalusers", c.users}, {"Max_Users", c.max}};
    EXPECT_EQ(Services::userLoadOf(r), c.load) << r;
  }
  EXPECT_EQ(Services::userLoadOf(Json::object()), 0);
}

// Strings pass through unchanged and integers print as digits. Floats keep a decimal point (13.0)
// or exponent form (1e-05). Both an absent value and JSON null print None. `&` and space are
// percent-encoded.
TEST(ServicesTest, QueryValues) {
  struct Case {
    std::optional<Json> value;
    std::string text;
  };
  const Case cases[] = {{Json("openvpn"), "openvpn"}, {Json(12), "12"},     {Json(52.52), "52.52"},
                        {Json(13.0), "13.0"},        {Json(1e-05), "1e-05"}, {std::nullopt, "None"},
                        {Json(), "None"},            {Json("a&b c"), "a%26b%20c"}};
  for (const Case& c : cases) EXPECT_EQ(Services::queryValue(c.value), c.text);
  // Each `{}` is filled in order from the list, using the same formatting as `queryValue`.
  EXPECT_EQ(Services::filterPath("/f?a={}&b={}", {Json("x"), std::nullopt}), "/f?a=x&b=None");
}

// City keys are lower-cased, so Berlin and berlin form one group, and groups keep the order in
// which they first appear. Both catalogues agree on the instance column. They differ in the real
// column: `Traffic` keeps the text after the lower-case proxy word (sorviproxy123 gives 123,
// sorvisorviproxyx gives x), while `Torrent` repeats the instance. A name that is just the
// capitalised word leaves both columns empty.
TEST_F(CatalogueTest, GroupingKeepsFirstAppearanceAndAppliesTheProxyWordRules) {
  Json rows = {row("Berlin", "Sorviproxy123"), row("Paris", "sorviproxy123"),
               row("berlin", "XSorviproxyY"), row("Paris", "Sorviproxy"),
               row("Paris", "sorvisorviproxyx")};
  EXPECT_THAT(grouped<Traffic>(rows),
              ElementsAre("berlin/0: 123 123 10", "berlin/1: yy yy 10", "paris/0: sorviproxy123 123 10",
                          "paris/1:   10", "paris/2: sorvisorviproxyx x 10"));
  EXPECT_THAT(grouped<Torrent>(rows),
              ElementsAre("berlin/0: 123 123 10", "berlin/1: yy yy 10",
                          "paris/0: sorviproxy123 sorviproxy123 10", "paris/1:   10",
                          "paris/2: sorvisorviproxyx sorvisorviproxyx 10"));
}

TEST_F(CatalogueTest, CityFilterIgnoresCase) {
  auto catalogue = build<Traffic>();
  // The filter matches case-insensitively, including non-ASCII letters (MÜNCHEN matches münchen),
  // and the Berlin row is dropped.
  catalogue->setCity("münchen");
  http.reply(200, Json({row("MÜNCHEN", "a"), row("Berlin", "b"), row("München", "c")}).dump());
  CityInstances result = catalogue->getInstances();
  EXPECT_THAT(result.cities, ElementsAre("münchen"));
  EXPECT_EQ(result.instances.at("münchen").size(), 2u);
}

TEST_F(CatalogueTest, SelectionDrawsCitiesUniformlyThenServers) {
  auto catalogue = build<Traffic>();
  Json rows = {row("A", "a1"), row("A", "a2"), row("A", "a3"), row("B", "b1")};
  std::vector<std::size_t> draws;
  // The stub always picks the last index, recording how many choices each draw had.
  ScopedRandom random([&](std::size_t count) {
    draws.push_back(count);
    return count - 1;
  });
  http.reply(200, rows.dump());
  ServerChoice choice = catalogue->selectServer();
  // With cities A and B, the first draw picks B at index 1. B's single server is then index 0. A
  // city is chosen before a server, so B's one server is as likely as all three of A's together.
  EXPECT_THAT(draws, ElementsAre(2u, 1u));  // one of two cities, then one of B's one server
  EXPECT_EQ(choice.name, "b1");
}

TEST_F(CatalogueTest, NamedServerTakesTheLowerIndex) {
  auto catalogue = build<Traffic>();
  Json rows = {row("A", "x"), row("A", "dup"), row("A", "dup")};
  // The setters return the catalogue, so they chain. Of the two rows named dup, the first,
  // `rows[1]`, is chosen.
  catalogue->setCity("a").setServer("dup");
  http.reply(200, rows.dump());
  EXPECT_EQ(catalogue->selectServer().id, rows[1]["id"]);
}

TEST_F(CatalogueTest, EmptyResultWithoutACityIsAnError) {
  auto catalogue = build<Traffic>();
  // Only a country filter is set. An empty reply with no city to fall back on makes `selectServer`
  // throw `Error`.
  catalogue->setCountryCode("de");
  http.reply(200, "[]");
  EXPECT_THROW(catalogue->selectServer(), Error);
}

}  // namespace
}  // namespace norvane
