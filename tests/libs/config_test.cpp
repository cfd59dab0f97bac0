/*
 * Tests Config, an INI-style store read from a file and written back. Section names are
 * case-sensitive and keys are stored lowercased. Deeper-indented lines continue a value, and only
 * whole lines are comments. Every section inherits the [DEFAULT] keys. ${key}, ${section:key} and
 * $$ are resolved when getConfig is called, and values set by the program are written with every
 * "$" doubled, so they read back unchanged. A parse either replaces the matching entries or
 * changes nothing, and writes leave the file with mode 0600.
 */
#include "libs/config.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "libs/errors.hpp"
#include "support/temp_dir.hpp"

namespace norvane {
namespace {

using ::testing::StrEq;
using ::testing::ThrowsMessage;

// Wraps the statement in a lambda so ThrowsMessage can check that an Error is thrown with exactly
// this text.
#define EXPECT_ERROR(statement, message) \
  EXPECT_THAT([&] { statement; }, ThrowsMessage<Error>(StrEq(message)))

class ConfigTest : public ::testing::Test {
 protected:
  std::string path() const { return dir_.path().string() + "/config.ini"; }
  // Overwrites the fixture file with the text and parses it into a new Config.
  Config load(std::string_view text) {
    writeText(path(), text);
    return Config(path());
  }
  ScopedTempDir dir_;
};

TEST_F(ConfigTest, KeysIgnoreCaseButSectionNamesDoNot) {
  // Keys are lowercased by Unicode rules, so "ÜBER" is found as "über".
  Config config = load("[account]\nUserName = bob\nÜBER = 1\n[Device]\nname = box\n");
  EXPECT_EQ(config.getConfig("account", "username"), "bob");
  EXPECT_EQ(config.getConfig("account", "USERNAME"), "bob");
  EXPECT_EQ(config.getConfig("account", "über"), "1");
  EXPECT_TRUE(config.hasKey("account", "uSeRnAmE"));
  EXPECT_TRUE(config.hasSection("Device"));
  EXPECT_FALSE(config.hasSection("device"));
  EXPECT_FALSE(config.hasKey("device", "name"));
  EXPECT_ERROR(config.getConfig("device", "name"),
               "The section \"device\" is missing configuration file!");
  EXPECT_ERROR(config.getConfig("account", "Password"),
               "The key \"Password\" does not exist in section \"account\"!");

  config.writeConfigFile();
  // The written file shows the stored form: lowercased keys, "key = value" lines, and a blank line
  // after each section.
  EXPECT_EQ(slurp(path()), "[account]\nusername = bob\nüber = 1\n\n[Device]\nname = box\n\n");
}

TEST_F(ConfigTest, DeeperIndentedLinesContinueAValue) {
  // Lines indented deeper than the key line continue its value; lines at the same indent start new
  // keys.
  Config config = load(
      "[s]\n"
      "text = first\n"
      "  second\n"
      "\n"
      "  # a comment inside a value is dropped\n"
      "      third\n"
      "\n"
      "\n"
      "next = 1\n"
      "  looks = like a key\n"
      "empty =\n"
      "\tafter\n"
      "[t]\n"
      "  a = 1\n"
      "  b = 2\n");
  // Continuation lines lose their indent, an inner blank line is kept, the comment line is dropped
  // and trailing blank lines are cut.
  EXPECT_EQ(config.getConfig("s", "text"), "first\nsecond\n\nthird");
  // The indented "looks = like a key" is a continuation line, not a key.
  EXPECT_EQ(config.getConfig("s", "next"), "1\nlooks = like a key");
  // An empty first value followed by a continuation gives a leading newline.
  EXPECT_EQ(config.getConfig("s", "empty"), "\nafter");
  // In [t] both keys share one indent, so neither continues the other.
  EXPECT_EQ(config.getConfig("t", "a"), "1");
  EXPECT_EQ(config.getConfig("t", "b"), "2");
}

TEST_F(ConfigTest, CommentsAreWholeLinesOnly) {
  Config config = load(
      "# top\n"
      "; top\n"
      "[s]\n"
      "   ; indented\n"
      "semi = a ; b\n"
      "hash = x # y\n");
  // Only lines whose first non-blank character is "#" or ";" are comments; these characters later
  // in a line stay in the value.
  EXPECT_EQ(config.getConfig("s", "semi"), "a ; b");
  EXPECT_EQ(config.getConfig("s", "hash"), "x # y");
}

TEST_F(ConfigTest, KeyLinesSplitAtTheFirstDelimiter) {
  Config config = load(
      "[s]\n"
      "a = b: c\n"
      "url: http://h/?x=y\n"
      "tight=v\n"
      "spaced   :   value with  inner \t\n"
      "blank =\n");
  // The first "=" or ":" splits the line; whitespace around the key and value is trimmed, inner
  // whitespace kept.
  EXPECT_EQ(config.getConfig("s", "a"), "b: c");
  EXPECT_EQ(config.getConfig("s", "url"), "http://h/?x=y");
  EXPECT_EQ(config.getConfig("s", "tight"), "v");
  EXPECT_EQ(config.getConfig("s", "spaced"), "value with  inner");
  EXPECT_EQ(config.getConfig("s", "blank"), "");
}

TEST_F(ConfigTest, EverySectionInheritsTheDefaultKeys) {
  Config config = load("[DEFAULT]\nport = 1194\nproto = udp\n[a]\nx = 1\n[b]\nport = 443\n");
  EXPECT_EQ(config.getConfig("a", "port"), "1194");
  EXPECT_EQ(config.getConfig("b", "port"), "443");
  EXPECT_TRUE(config.hasKey("a", "PROTO"));
  // A missing section inherits nothing, and DEFAULT is not reported as a section.
  EXPECT_FALSE(config.hasKey("missing", "port"));
  EXPECT_FALSE(config.hasSection("DEFAULT"));
  EXPECT_ERROR(config.getConfig("missing", "port"),
               "The section \"missing\" is missing configuration file!");
}

TEST_F(ConfigTest, ParseErrorsNameFileLineAndText) {
  struct Case {
    const char* text;
    const char* where;
  };
  // Duplicate key detection ignores case: "User" and "user" clash.
  const Case cases[] = {
      {"user = bob\n[account]\n", "line 1: a key before the first section header: user = bob"},
      {"[a]\nx = 1\n\njust words\n",
       "line 4: expected \"key = value\" or \"key: value\": just words"},
      {"[a]\n = v\n", "line 2: expected \"key = value\" or \"key: value\": = v"},
      {"[a]\n[]\n", "line 2: expected \"key = value\" or \"key: value\": []"},
      {"[a]\n[b]\n[a]\n", "line 3: section \"a\" appears twice: [a]"},
      {"[a]\nUser = 1\nuser: 2\n", "line 3: key \"user\" appears twice in section \"a\": user: 2"},
  };
  for (const Case& c : cases) {
    writeText(path(), c.text);
    // Each parse error gives the path, the line number and the offending line's text.
    EXPECT_ERROR(Config{path()}, "Cannot read the config file \"" + path() + "\", " + c.where);
  }
}

TEST_F(ConfigTest, AFailedReadChangesNothing) {
  Config config = load("[a]\nx = 1\n");
  writeText(path(), "[a]\nx = 2\n[new]\nk = v\nbroken\n");
  // The broken last line makes the whole read fail, so the changed x and the new section never
  // reach the store.
  EXPECT_THROW(config.readConfigFile(), Error);
  EXPECT_EQ(config.getConfig("a", "x"), "1");
  EXPECT_FALSE(config.hasSection("new"));
}

TEST_F(ConfigTest, ReadingAgainMergesIntoTheStore) {
  Config config = load("[a]\nx = 1\ny = 2\n[b]\nz = 3\n");
  config.setConfig("a", "mine", "kept");
  // A second read merges into the store: file values replace equal keys, keys set by the program
  // stay.
  config.readConfigFile();
  EXPECT_EQ(config.getConfig("a", "x"), "1");

  writeText(path(), "[c]\nw = 4\n[a]\ny = changed\n");
  config.readConfigFile();
  config.writeConfigFile();
  // Sections the file no longer has are kept, and new ones ("c") are appended after the existing
  // ones.
  EXPECT_EQ(slurp(path()),
            "[a]\nx = 1\ny = changed\nmine = kept\n\n[b]\nz = 3\n\n[c]\nw = 4\n\n");
}

TEST_F(ConfigTest, NothingAtThePathIsAnError) {
  std::string missing = dir_.path().string() + "/nope.ini";
  EXPECT_ERROR(Config{missing}, "The config file \"" + missing + "\" does not exist!");

  std::filesystem::create_symlink("nowhere", missing);
  // A dangling symlink counts as missing too.
  EXPECT_ERROR(Config{missing}, "The config file \"" + missing + "\" does not exist!");

  Config config = load("[a]\nx = 1\n");
  config.setConfigPath(missing);
  EXPECT_EQ(config.getConfigPath(), missing);
  // setConfigPath only changes where the next read or write goes.
  EXPECT_ERROR(config.readConfigFile(), "The config file \"" + missing + "\" does not exist!");
}

TEST_F(ConfigTest, AnEntryThatCannotBeReadReadsAsEmpty) {
  // A directory at the path reads as an empty store without an error.
  std::filesystem::create_directory(path());
  Config config(path());
  EXPECT_FALSE(config.hasSection("account"));
}

TEST_F(ConfigTest, ResolvesReferencesWhenRead) {
  Config config = load(
      "[DEFAULT]\n"
      "host = example.net\n"
      "greeting = hello ${name}\n"
      "[account]\n"
      "UserName = bob\n"
      "who = ${username}\n"
      "[device]\n"
      "name = box\n"
      "escaped = a$$b\n"
      "same = ${name}\n"
      "inherited = ${host}\n"
      "other = ${account:username}\n"
      "anycase = ${account:USERNAME}\n"
      "chained = ${other}@${host}\n"
      "late = ${greeting}\n"
      "nested = <${escaped}>\n"
      "explicit = ${DEFAULT:host}\n"
      "elsewhere = ${account:who}\n");
  // "late" resolves DEFAULT's "${name}" in the reading section, giving "box"; "elsewhere" resolves
  // account's "${username}" inside account.
  const std::pair<const char*, const char*> cases[] = {
      {"escaped", "a$b"},    {"same", "box"},     {"inherited", "example.net"},
      {"other", "bob"},      {"anycase", "bob"},  {"chained", "bob@example.net"},
      {"late", "hello box"}, {"nested", "<a$b>"}, {"explicit", "example.net"},
      {"elsewhere", "bob"},
  };
  for (const auto& [key, expected] : cases) EXPECT_EQ(config.getConfig("device", key), expected);
}

// The value is never quoted: it may be a password.
TEST_F(ConfigTest, BadReferencesNameWhatWasRead) {
  Config config = load(
      "[s]\n"
      "dollar = cost $5\n"
      "open = a ${b\n"
      "colons = ${a:b:c}\n"
      "nokey = ${missing}\n"
      "nosection = ${Account:username}\n"
      "indirect = ${dollar}\n");
  // Bad references pass the load and fail only in getConfig; "indirect" reports the error found in
  // the referenced value.
  const std::pair<const char*, const char*> cases[] = {
      {"dollar", "\"$\" must be followed by \"$\" or \"{\""},
      {"open", "unclosed reference"},
      {"colons", "more than one \":\" in the reference \"${a:b:c}\""},
      {"nokey", "the reference \"${missing}\" names the missing key \"missing\""},
      {"nosection", "the reference \"${Account:username}\" names the missing section \"Account\""},
      {"indirect", "\"$\" must be followed by \"$\" or \"{\""},
  };
  for (const auto& [key, message] : cases) {
    EXPECT_ERROR(config.getConfig("s", key), std::string("Cannot read \"") + key +
                                                 "\" in section \"s\" of \"" + path() +
                                                 "\": " + message);
  }
}

// k0 = ${k1}, k1 = ${k2}, ... up to k<references> = end.
std::string chainOf(int references) {
  std::string text = "[s]\n";
  // The doubled braces in the format string give a literal "${k1}".
  for (int i = 0; i < references; ++i) text += fmt::format("k{} = ${{k{}}}\n", i, i + 1);
  return text + fmt::format("k{} = end\n", references);
}

TEST_F(ConfigTest, ReferencesNestAtMostTenLevels) {
  // A chain of exactly MAX_REFERENCE_DEPTH (10) references resolves; one more fails.
  EXPECT_EQ(load(chainOf(Config::MAX_REFERENCE_DEPTH)).getConfig("s", "k0"), "end");
  EXPECT_ERROR(load(chainOf(Config::MAX_REFERENCE_DEPTH + 1)).getConfig("s", "k0"),
               "Cannot read \"k0\" in section \"s\" of \"" + path() +
                   "\": references nest deeper than 10 levels");
  // A key that references itself fails with the same depth error.
  EXPECT_ERROR(load("[s]\nloop = ${loop}\n").getConfig("s", "loop"),
               "Cannot read \"loop\" in section \"s\" of \"" + path() +
                   "\": references nest deeper than 10 levels");
}

TEST_F(ConfigTest, DollarSignsSetByTheProgramReadBackAsTyped) {
  Config config = load("");
  config.setConfig("account", "password", "pa$$w${x}rd$");
  EXPECT_EQ(config.getConfig("account", "password"), "pa$$w${x}rd$");
  config.writeConfigFile();
  // Every "$" is doubled on write, so the re-read value equals what was set.
  EXPECT_EQ(slurp(path()), "[account]\npassword = pa$$$$w$${x}rd$$\n\n");
  EXPECT_EQ(Config(path()).getConfig("account", "password"), "pa$$w${x}rd$");
}

TEST_F(ConfigTest, WritesTheStoreInItsFixedLayout) {
  Config config = load("");
  config.setConfig("account", "UserName", "bob").setConfig("account", "password", "secret");
  config.writeConfigFile();
  // Keys given to setConfig are lowercased too.
  EXPECT_EQ(slurp(path()), "[account]\nusername = bob\npassword = secret\n\n");
}

TEST_F(ConfigTest, WritesDefaultFirstRawValuesAndContinuations) {
  Config config = load("[b]\nk = ${a:x}\n[empty]\n");
  config.setConfig("a", "x", "1\n\nline3").setConfig("DEFAULT", "d", "v");
  config.writeConfigFile();
  // DEFAULT comes first, values read from the file are written raw (the reference stays), an empty
  // section is kept, and each continuation line is written after a tab, with an empty one as a
  // lone tab.
  EXPECT_EQ(slurp(path()),
            "[DEFAULT]\nd = v\n\n[b]\nk = ${a:x}\n\n[empty]\n\n[a]\nx = 1\n\t\n\tline3\n\n");

  Config reread(path());
  EXPECT_EQ(reread.getConfig("b", "k"), "1\n\nline3");
  // On re-read the reference yields the three-line value, and [empty] inherits the DEFAULT key.
  EXPECT_EQ(reread.getConfig("empty", "d"), "v");
}

TEST_F(ConfigTest, WriteKeepsTheFilePrivateAndReportsFailures) {
  Config config = load("[a]\nx = 1\n");
  ::chmod(path().c_str(), 0644);
  config.writeConfigFile();
  struct stat info {};
  ASSERT_EQ(::stat(path().c_str(), &info), 0);
  // Writing resets the file to mode 0600 even though it was 0644 before.
  EXPECT_EQ(info.st_mode & 07777, 0600u);

  std::string missing = dir_.path().string() + "/missing/config.ini";
  config.setConfigPath(missing);
  // The failure names the path, the failing call and its errno text.
  EXPECT_ERROR(config.writeConfigFile(),
               "Cannot write the file \"" + missing + "\": mkostemp: No such file or directory");
}

}  // namespace
}  // namespace norvane
