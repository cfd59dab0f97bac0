/*
 * Tests Cli, which turns a word list into a map from an optional lowercased option name to an
 * optional lowercased value. Words before the first "--" option go under the nullopt key. An
 * option with no word after it has an empty Value, and an option never given has no entry. The
 * start position tells how many leading words are skipped.
 */
#include "libs/cli.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace norvane {
namespace {

// Prepends a program name so the words after it are parsed as command-line arguments.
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
  // Option names and values are lowercased, so "--Country-Code DE" is found as "country-code" with
  // "de".
  EXPECT_EQ(cli.getCommandLineArgument("country-code"), std::optional<Cli::Value>("de"));
  // Present without a value is an engaged optional holding an empty Value, distinct from absent
  // (nullopt).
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
  // The nameless key is not the same as the empty name.
  EXPECT_FALSE(cli.hasArgument(""));
}

TEST(CliTest, LaterWordsAndLaterOccurrencesWin) {
  // Of several words after one option only the last is kept, and a repeated option without a value
  // wipes the earlier value.
  EXPECT_EQ(parse({"--city", "new", "york"}).valueOf("city"), "york");
  Cli repeated = parse({"--city", "paris", "--city"});
  EXPECT_TRUE(repeated.hasArgument("city"));
  EXPECT_FALSE(repeated.hasValue("city"));
}

TEST(CliTest, BareDoubleDashIsTheEmptyNameAndSingleDashIsAValue) {
  Cli cli = parse({"--", "-x"});
  // "--" alone names the empty option; "-x" does not start an option.
  EXPECT_EQ(cli.valueOf(""), "-x");
  EXPECT_FALSE(cli.getCommandLineArguments().contains(std::nullopt));
}

TEST(CliTest, LowercasesByUnicodeRules) {
  Cli cli = parse({"--CITY", "ZÜRICH", "--Country-Code", "ΣΑΣ"});
  EXPECT_EQ(cli.valueOf("city"), "zürich");
  // Lowercasing is Unicode-aware: the last "Σ" becomes the final form "ς".
  EXPECT_EQ(cli.valueOf("country-code"), "σας");
}

TEST(CliTest, StartPositionSkipsWords) {
  // Start position 2 skips "a" and "b", leaving one option.
  Cli cli({"a", "b", "--stop"}, 2);
  EXPECT_EQ(cli.countCommandLineArguments(), 1u);
  EXPECT_TRUE(cli.hasArgument("stop"));
}

TEST(CliTest, HelpMatchesTheReferenceText) {
  std::ostringstream out;
  Cli::showHelp(out);
  // Binary mode compares bytes exactly, with no newline translation.
  std::ifstream reference(NORVANE_SOURCE_DIR "/tests/data/help.txt", std::ios::binary);
  ASSERT_TRUE(reference) << "reference help text missing";
  std::string expected((std::istreambuf_iterator<char>(reference)), {});
  EXPECT_EQ(out.str(), expected);
}

}  // namespace
}  // namespace norvane
