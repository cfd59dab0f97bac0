/*
 * Integration tests of the Traffic, Torrent and Streaming catalogues against the shared sandbox
 * service, signed in with a demo account from a temporary client home. Each test builds a
 * catalogue, which signs in, sets its filters and runs a listing, selection or download, then
 * compares the captured output and exit status. sandbox.fail injects a canned answer for matching
 * paths, optionally for a limited number of requests, and sandbox.requests() gives the request log
 * that filterQueries reads.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "integration/outcome.hpp"
#include "integration/sandbox.hpp"
#include "libs/registry.hpp"
#include "servers/streaming.hpp"
#include "servers/torrent.hpp"
#include "servers/traffic.hpp"
#include "support/client_home.hpp"

namespace norvane {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Json = nlohmann::json;

// The path prefix of filter requests; filterQueries strips it, leaving what follows.
const std::string FILTERS = "/v2/my/servers/filters/";
// The position query suffix that some expected filter requests end with.
const std::string POSITION = "filter_user_latitude=52.52&filter_user_longitude=13.405";

/// Builds a catalogue (signing in), lets `setUp` configure it, then runs `action` on it.
template <class Catalogue>
Outcome withCatalogue(const std::function<void(Catalogue&)>& setUp,
                      const std::function<void(Catalogue&)>& action) {
  // Construction is captured on its own: if it fails the pointer stays null and that outcome is
  // returned without running setUp or action.
  std::unique_ptr<Catalogue> catalogue;
  Outcome built = runCapturing([&] { catalogue = std::make_unique<Catalogue>(); });
  if (!catalogue) return built;
  setUp(*catalogue);
  return runCapturing([&] { action(*catalogue); });
}

// countries picks showCountries over showInstances; the default setUp changes nothing.
template <class Catalogue>
Outcome listing(bool countries, const std::function<void(Catalogue&)>& setUp = [](Catalogue&) {}) {
  return withCatalogue<Catalogue>(setUp, [countries](Catalogue& catalogue) {
    countries ? catalogue.showCountries() : catalogue.showInstances();
  });
}

// Row i has id 9000+i, name "xi" and 10*i of 100 users, so it lists at i*10 percent load, e.g. x2
// at 20%.
Json serverRows(const std::string& city, int count) {
  Json rows = Json::array();
  for (int i = 1; i <= count; ++i) {
    rows.push_back({{"id", 9000 + i}, {"displayName", "x" + std::to_string(i)}, {"city", city},
                    {"totalusers", 10 * i}, {"Max_Users", 100}});
  }
  return rows;
}

class CatalogueListingTest : public ::testing::Test {
 protected:
  // The sandbox is one shared instance, so it and the registry are reset before each test.
  void SetUp() override {
    sandbox.reset();
    Registry::reset().set("ENV", std::string("live"));
  }

  std::vector<std::string> filterQueries() const {
    std::vector<std::string> paths;
    for (const Json& request : sandbox.requests()) {
      std::string path = request["path"];
      if (path.starts_with(FILTERS)) paths.push_back(path.substr(FILTERS.size()));
    }
    return paths;
  }

  Sandbox& sandbox = Sandbox::shared();
  // The config.ini text of the temporary home, with the demo credentials used to sign in.
  ClientHome home{"[account]\nusername = demo\npassword = demo-password\n"};
};

// The country filter "fr" does not narrow the country table, which still names all six countries
// in English with upper-case codes.
TEST_F(CatalogueListingTest, CountryTablesNameEveryCountryInEnglish) {
  Outcome traffic = listing<Traffic>(true, [](Traffic& t) { t.setCountryCode("fr"); });
  EXPECT_EQ(traffic.output,
            "+-----+---------------+--------------+\n"
            "| No. | Country Name  | Country Code |\n"
            "+-----+---------------+--------------+\n"
            "|   1 | Germany       | DE           |\n"
            "|   2 | Switzerland   | CH           |\n"
            "|   3 | Brazil        | BR           |\n"
            "|   4 | France        | FR           |\n"
            "|   5 | United States | US           |\n"
            "|   6 | Netherlands   | NL           |\n"
            "+-----+---------------+--------------+\n");
  Outcome torrent = listing<Torrent>(true);
  EXPECT_THAT(torrent.output, HasSubstr("|   2 | Switzerland   | CH           |\n"
                                        "|   3 | France        | FR           |\n"));
}

// Cities are title-cased, sorted by name, counted and given an average load; a load above 100%,
// like München's 102%, is printed as it comes.
TEST_F(CatalogueListingTest, CityTableSortsTitleCasesCountsAndAveragesHalfToEven) {
  Outcome all = listing<Traffic>(false);
  EXPECT_THAT(all.output, HasSubstr("|   1 | Amsterdam         |        2 |  24% |\n"
                                    "|   2 | Berlin            |        2 |  25% |\n"
                                    "|   3 | Frankfurt Am Main |        1 |  48% |\n"
                                    "|   4 | Genève            |        1 |  42% |\n"));
  EXPECT_THAT(all.output, HasSubstr("|  10 | O'Fallon          |        1 |  12% |\n"));
  EXPECT_THAT(all.output, HasSubstr("|  14 | São Paulo         |        2 |   0% |\n"
                                    "|  15 | Zürich            |        2 |  32% |\n"));
  Outcome germany = listing<Torrent>(false, [](Torrent& t) { t.setCountryCode("de"); });
  EXPECT_EQ(germany.output,
            "+-----+-------------------+----------+------+\n"
            "| No. | City              | Instance | Load |\n"
            "+-----+-------------------+----------+------+\n"
            "|   1 | Frankfurt Am Main |        2 |  44% |\n"
            "|   2 | München           |        1 | 102% |\n"
            "+-----+-------------------+----------+------+\n");
}

// "times" 1 limits the first injected answer to one request. Traffic numbers each row; streaming
// gives every row of one city the same number.
TEST_F(CatalogueListingTest, OneCitysRowsAreNumberedPerRowForTrafficAndPerCityForStreaming) {
  sandbox.fail({{"path", FILTERS + "*"}, {"kind", "json"}, {"status", 200},
                {"body", serverRows("Zagreb", 3)}, {"times", 1}});
  Outcome traffic = listing<Traffic>(false, [](Traffic& t) { t.setCountryCode("hr").setCity("zagreb"); });
  EXPECT_EQ(traffic.output,
            "+-----+--------+----------+------+\n"
            "| No. | City   | Instance | Load |\n"
            "+-----+--------+----------+------+\n"
            "|   1 | Zagreb | x1       |  10% |\n"
            "|   2 | Zagreb | x2       |  20% |\n"
            "|   3 | Zagreb | x3       |  30% |\n"
            "+-----+--------+----------+------+\n");
  sandbox.fail({{"path", FILTERS + "72"}, {"kind", "json"}, {"status", 200},
                {"body", serverRows("Zagreb", 3)}});
  Outcome streaming = listing<Streaming>(false, [](Streaming& s) { s.setCity("ZAGREB"); });
  EXPECT_THAT(streaming.output, HasSubstr("|   1 | Zagreb | x1        |        10% |\n"
                                          "|   1 | Zagreb | x2        |        20% |\n"
                                          "|   1 | Zagreb | x3        |        30% |\n"));
}

// The service name matches in any case, and each row keeps the country code as the service gives
// it, "de" beside "CH".
TEST_F(CatalogueListingTest, StreamingFiltersIgnoreCaseAndKeepTheServicesCode) {
  Outcome byCountry = listing<Streaming>(true, [](Streaming& s) { s.setCountryCode("de"); });
  EXPECT_THAT(byCountry.output, HasSubstr("|   1 | Kinoflux  | de           |\n"
                                          "|   2 | StreamHub | de           |\n"));
  Outcome byName = listing<Streaming>(true, [](Streaming& s) { s.setStreaming("KINOFLUX"); });
  EXPECT_THAT(byName.output, HasSubstr("|   1 | Kinoflux | de           |\n"
                                       "|   2 | Kinoflux | CH           |\n"));
}

// Each message repeats the input in upper case and the run ends with status 0.
TEST_F(CatalogueListingTest, StreamingWithoutAMatchEndsWithStatusZero) {
  struct Case {
    std::optional<std::string> code, name;
    std::string message;
  };
  const Case cases[] = {
      {"xx", std::nullopt, "The country \"XX\" has no streaming services!\n"},
      {std::nullopt, "kino", "The streaming service \"KINO\" does not exist in any country!\n"},
      {"fr", "kinoflux", "The streaming service \"KINOFLUX\" does not exist in country \"FR\"!\n"},
  };
  for (const Case& c : cases) {
    Outcome outcome = listing<Streaming>(false, [&](Streaming& s) {
      s.setCountryCode(c.code);
      if (c.name) s.setStreaming(*c.name);
    });
    EXPECT_EQ(outcome.status, 0) << c.message;
    EXPECT_EQ(outcome.output, c.message);
  }
}

// A service with two contents ends with status 1, the error and its table; adding a country picks
// one and lists its cities.
TEST_F(CatalogueListingTest, AServiceWithSeveralContentsStopsWithItsTable) {
  Outcome outcome = listing<Streaming>(false, [](Streaming& s) { s.setStreaming("kinoflux"); });
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.output,
            "\nAn error occured! The streaming service \"kinoflux\" has 2 contents. Please choose "
            "one!\n\n"
            "+-----+----------+--------------+\n"
            "| No. | Service  | Country Code |\n"
            "+-----+----------+--------------+\n"
            "|   1 | Kinoflux | de           |\n"
            "|   2 | Kinoflux | CH           |\n"
            "+-----+----------+--------------+\n");
  Outcome one = listing<Streaming>(false, [](Streaming& s) {
    s.setStreaming("kinoflux").setCountryCode("ch");
  });
  EXPECT_EQ(one.status, 0);
  EXPECT_THAT(one.output, HasSubstr("| Zürich |"));
}

// The log holds seven filter requests for these six listings, in request order. Keys stay in each
// catalogue's order and an absent country is written as None.
TEST_F(CatalogueListingTest, FilterQueriesKeepTheirKeyOrderAndWriteNoneForAbsentValues) {
  listing<Traffic>(true);
  listing<Traffic>(false);
  listing<Torrent>(true, [](Torrent& t) { t.setProtocol("wireguard"); });
  listing<Torrent>(false);
  listing<Streaming>(true);
  listing<Streaming>(false);
  EXPECT_THAT(filterQueries(),
              ElementsAre("73?filter_protocol=openvpn&filter_user_plans_id=12&filter_user_id=7315520&" + POSITION,
                          "74?filter_protocol=openvpn&filter_country=None&filter_user_id=7315520&" + POSITION,
                          "75?filter_protocol=wireguard&filter_user_plans_id=12&" + POSITION,
                          "71?filter_protocol=openvpn&filter_country=None&filter_user_plans_id=12",
                          "76?filter_protocol=openvpn&filter_user_plans_id=12",
                          "76?filter_protocol=openvpn&filter_user_plans_id=12",
                          "72?filter_protocol=openvpn&filter_user_plans_id=12&filter_content_id=301"));
}

// An unknown city ends with status 1, an unknown server only prints a message with status 0. The
// city matches in any case, and the server value "sorviproxyde104" selects the server named
// "de104".
TEST_F(CatalogueListingTest, SelectionErrors) {
  Outcome noCity = withCatalogue<Traffic>(
      [](Traffic& t) { t.setCountryCode("de").setCity("paris"); },
      [](Traffic& t) { t.selectServer(); });
  EXPECT_EQ(noCity.status, 1);
  EXPECT_EQ(noCity.output, "An error occured! The city \"paris\" does NOT exist in country \"DE\"!\n");

  Outcome noServer = withCatalogue<Traffic>(
      [](Traffic& t) { t.setCountryCode("de").setCity("Berlin").setServer("de999"); },
      [](Traffic& t) { t.selectServer(); });
  EXPECT_EQ(noServer.status, 0);
  EXPECT_EQ(noServer.output, "\nThe selected instance \"de999\" is not found!\n");

  // Filled by the action, which captures it by reference.
  ServerChoice choice;
  Outcome found = withCatalogue<Traffic>(
      [](Traffic& t) { t.setCountryCode("de").setCity("münchen").setServer("sorviproxyde104"); },
      [&](Traffic& t) { choice = t.selectServer(); });
  EXPECT_EQ(found.status, 0);
  EXPECT_EQ(choice.id, 1104);
  EXPECT_EQ(choice.name, "de104");
}

TEST_F(CatalogueListingTest, ConfigurationDownloadAndItsFailures) {
  Json record;
  auto download = [&](Traffic& t) { record = t.downloadServiceConfiguration(1101, "openvpn_tcp"); };
  Outcome ok = withCatalogue<Traffic>([](Traffic&) {}, download);
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(record["type"], "openvpn_tcp");
  EXPECT_TRUE(record.contains("port"));
  EXPECT_TRUE(record.contains("clientdata"));

  sandbox.fail({{"path", "/v2/my/servers/1101/configs"}, {"kind", "json"}, {"status", 500},
                {"errorCode", 77}, {"errorMessage", "No configs today"}});
  Outcome failed = withCatalogue<Traffic>([](Traffic&) {}, download);
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.output,
            "Cannot fetch server configuration, the error code returned is 77.\nNo configs today\n");

  // Drops the injected 500 answer, which had no "times" limit, before the empty-list one is added.
  sandbox.reset();
  sandbox.fail({{"path", "/v2/my/servers/1101/configs"}, {"kind", "emptylist"}});
  Outcome missing = withCatalogue<Traffic>([](Traffic&) {}, download);
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.output, "The OpenVPN configuration is not found!\n");
}

}  // namespace
}  // namespace norvane
