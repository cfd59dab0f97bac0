#include "libs/cli.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace norvane {
namespace {

Cli parse(std::vector<std::string> words) {
  words.insert(words.begin(), "norvanevpn");
  return Cli(words);
}

TEST(CliTest, NoWordsGiveAnEmptyMap) {
  Cli cli = parse({});
  EXPECT_EQ(cli.countCommandLineArguments(), 0u);
  EXPECT_FALSE(cli.hasArgument("help"));
}

TEST(CliTest, TellsTheThreeOptionStatesApart) {
  Cli cli = parse({"--Country-Code", "DE", "--connect"});
  EXPECT_EQ(cli.getCommandLineArgument("country-code"), std::optional<Cli::Value>("de"));
  EXPECT_EQ(cli.getCommandLineArgument("connect"), std::optional<Cli::Value>(Cli::Value()));
  EXPECT_EQ(cli.getCommandLineArgument("city"), std::nullopt);
  EXPECT_TRUE(cli.hasValue("country-code"));
  EXPECT_FALSE(cli.hasValue("connect"));
  EXPECT_TRUE(cli.hasArgument("connect"));
}

TEST(CliTest, WordsBeforeTheFirstOptionGoToTheNamelessKey) {
  Cli cli = parse({"stray", "--connect"});
  EXPECT_EQ(cli.countCommandLineArguments(), 2u);
  EXPECT_EQ(cli.getCommandLineArguments().at(std::nullopt), Cli::Value("stray"));
  EXPECT_FALSE(cli.hasArgument(""));
}

TEST(CliTest, LaterWordsAndLaterOccurrencesWin) {
  EXPECT_EQ(parse({"--city", "new", "york"}).valueOf("city"), "york");
  Cli repeated = parse({"--city", "paris", "--city"});
  EXPECT_TRUE(repeated.hasArgument("city"));
  EXPECT_FALSE(repeated.hasValue("city"));
}

TEST(CliTest, BareDoubleDashIsTheEmptyNameAndSingleDashIsAValue) {
  Cli cli = parse({"--", "-x"});
  EXPECT_EQ(cli.valueOf(""), "-x");
  EXPECT_FALSE(cli.getCommandLineArguments().contains(std::nullopt));
}

TEST(CliTest, LowercasesByUnicodeRules) {
  Cli cli = parse({"--CITY", "ZÜRICH", "--Country-Code", "ΣΑΣ"});
  EXPECT_EQ(cli.valueOf("city"), "zürich");
  EXPECT_EQ(cli.valueOf("country-code"), "σας");
}

TEST(CliTest, StartPositionSkipsWords) {
  Cli cli({"a", "b", "--stop"}, 2);
  EXPECT_EQ(cli.countCommandLineArguments(), 1u);
  EXPECT_TRUE(cli.hasArgument("stop"));
}

TEST(CliTest, HelpMatchesTheReferenceText) {
  std::ostringstream out;
  Cli::showHelp(out);
  const char* expected =
      "\n"
      "norvane - 1.5.0\n"
      "\n"
      "Available arguments:\n"
      "\n"
      "\n"
      "  SERVICES\n"
      "    --service-type <serviceName>  : Select a service from list of services.\n"
      "    --openvpn                     : Select OpenVPN as service.\n"
      "    --wireguard                   : Select Wireguard as service.\n"
      "\n"
      "\n"
      "  SERVER TYPES\n"
      "    --server-type <serverType>    : Connect to specified server type. Available types: "
      "traffic, streaming and torrent. Default value: traffic.\n"
      "    --traffic                     : Show only traffic countries.\n"
      "    --streaming <serviceName>     : Get streaming service.\n"
      "    --torrent                     : Show only torrent countries.\n"
      "\n"
      "\n"
      "  OTHER COMMANDS\n"
      "    --country-code <countryCode>  : Connect a specified country. If argument city is not "
      "set will be connected to random city from chosen country.\n"
      "    --connection <connection>     : Set connection type for OpenVPN to UDP or TCP. Default "
      "value: UDP\n"
      "    --city <cityName>             : Connect a specified city from a country.\n"
      "    --server <serverName>         : Connect to a specified server.\n"
      "    --connect                     : Prepare a new VPN connection.\n"
      "    --status                      : Check if we have VPN connection opened.\n"
      "    --stop                        : Terminate all VPN connection.\n"
      "    --setup                       : Setup Norvane application.\n"
      "    --uninstall                   : Uninstall Norvane application.\n"
      "\n"
      "\n"
      "\n";
  EXPECT_EQ(out.str(), expected);
}

}  // namespace
}  // namespace norvane
