/*
 * Tests runMain's command dispatch with RecordingCommands, which logs each requested command as a
 * string and can act as a non-root user or a missing configuration. Each test passes the words
 * after the program name and checks the exit status, the text on the out and err streams and the
 * order of the recorded calls. Entry::serverType and Entry::serviceType are also tested directly
 * on a Cli. The registry is reset before each test because runMain can set ENV from --qa-mode.
 */
#include "entry.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "libs/errors.hpp"
#include "libs/registry.hpp"

namespace norvane {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

/// Records what the dispatch asked for, as "name" or "name:value".
class RecordingCommands : public Commands {
 public:
  // 0 runs as root, so root-only commands go through; 1000 stands for an ordinary user.
  unsigned userId = 0;
  // false makes readConfiguration throw the Error a missing config.ini would give.
  bool configExists = true;
  std::vector<std::string> calls;

  unsigned effectiveUserId() const override { return userId; }
  void uninstall() override { record("uninstall"); }
  void setup() override { record("setup"); }
  void stop() override { record("stop"); }
  void status() override { record("status"); }
  void readConfiguration() override {
    record("readConfiguration");
    if (!configExists) throw Error("The config file \"/home/x/.norvane/config.ini\" does not exist!");
  }
  void showHelp() override { record("showHelp"); }
  void buildCatalogue(const std::string& type) override { record("buildCatalogue", type); }
  void setStreaming(const std::string& value) override { record("setStreaming", value); }
  void setCountryCode(const std::string& value) override { record("setCountryCode", value); }
  void setCity(const std::string& value) override { record("setCity", value); }
  void setServer(const std::string& value) override { record("setServer", value); }
  void setProtocol(const std::string& value) override { record("setProtocol", value); }
  void connect(const Cli&, const std::vector<std::string>&, const std::string& service) override {
    record("connect", service);
  }
  void showCountries() override { record("showCountries"); }
  void showInstances() override { record("showInstances"); }

 private:
  // An empty value records the bare name, e.g. "showHelp"; otherwise "setCity:berlin".
  void record(std::string name, const std::string& value = "") {
    calls.push_back(value.empty() ? name : name + ":" + value);
  }
};

class EntryTest : public ::testing::Test {
 protected:
  // Keeps ENV set by one test's --qa-mode out of the next.
  void SetUp() override { Registry::reset(); }

  /// Runs the words after the program name; returns the exit status.
  int run(std::vector<std::string> words) {
    // runMain takes the whole argv, program name first.
    words.insert(words.begin(), "norvanevpn");
    return runMain(words, commands, out, err);
  }

  RecordingCommands commands;
  std::ostringstream out;
  std::ostringstream err;
};

// Only one standalone command runs: the pairs show uninstall beating setup, setup beating stop,
// stop beating status and help, and status and help each beating connect. Help and an empty
// command line both read the configuration first.
TEST_F(EntryTest, PrecedenceOfTheStandaloneCommands) {
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {{"--setup", "--uninstall"}, {"uninstall"}},
      {{"--setup", "--stop"}, {"setup"}},
      {{"--stop", "--help"}, {"stop"}},
      {{"--status", "--stop"}, {"stop"}},
      {{"--status", "--connect"}, {"status"}},
      {{"--help", "--connect"}, {"readConfiguration", "showHelp"}},
      {{}, {"readConfiguration", "showHelp"}},
  };
  for (const Case& c : cases) {
    commands.calls.clear();
    EXPECT_EQ(run(c.words), 0);
    // The words are printed with a failing case to name it.
    EXPECT_EQ(commands.calls, c.calls) << ::testing::PrintToString(c.words);
  }
}

// A missing configuration stops help with status 1 and the Error's message plus a line break on
// err only.
TEST_F(EntryTest, HelpNeedsTheConfigurationFile) {
  commands.configExists = false;
  EXPECT_EQ(run({"--help"}), 1);
  EXPECT_EQ(err.str(), "The config file \"/home/x/.norvane/config.ini\" does not exist!\n");
  EXPECT_EQ(out.str(), "");
  EXPECT_THAT(commands.calls, ElementsAre("readConfiguration"));
}

// Without root, stop prints the sudo reminder and returns 0 before any call, even
// readConfiguration.
TEST_F(EntryTest, StopAsAnOrdinaryUserPrintsTheReminderAndChangesNothing) {
  commands.userId = 1000;
  EXPECT_EQ(run({"--stop"}), 0);
  EXPECT_THAT(commands.calls, IsEmpty());
  EXPECT_EQ(out.str(),
            "\nYou're running the command \"norvanevpn --stop\" without sudo.\n"
            "Please run the following command to connect to VPN:\n\n\tsudo norvanevpn --stop\n");
}

// Unlike stop, status has no root check.
TEST_F(EntryTest, StatusNeedsNoSuperuser) {
  commands.userId = 1000;
  EXPECT_EQ(run({"--status"}), 0);
  EXPECT_THAT(commands.calls, ElementsAre("status"));
}

// Default is traffic. A known --server-type value, in any case, beats the flags; an unknown one or
// a missing value is ignored and the flags decide, with torrent beating streaming when both are
// given.
TEST_F(EntryTest, ServerTypeRules) {
  struct Case {
    std::vector<std::string> words;
    std::string type;
  };
  const Case cases[] = {
      {{"--country-code"}, "traffic"},
      {{"--server-type", "torrent", "--streaming"}, "torrent"},
      {{"--server-type", "STREAMING"}, "streaming"},
      {{"--streaming", "--torrent"}, "torrent"},
      {{"--server-type", "bogus", "--streaming"}, "streaming"},
      {{"--server-type", "--torrent"}, "torrent"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = c.words;
    argv.insert(argv.begin(), "norvanevpn");
    EXPECT_EQ(Entry::serverType(Cli(argv)), c.type) << ::testing::PrintToString(c.words);
  }
}

// Default is openvpn and unknown values fall back to it. The --openvpn and --wireguard flags beat
// --service-type, and with both flags wireguard wins.
TEST_F(EntryTest, ServiceTypeRules) {
  struct Case {
    std::vector<std::string> words;
    std::string type;
  };
  const Case cases[] = {
      {{}, "openvpn"},
      {{"--service-type", "WireGuard"}, "wireguard"},
      {{"--service-type", "ipsec"}, "openvpn"},
      {{"--service-type", "openvpn", "--wireguard"}, "wireguard"},
      {{"--service-type", "wireguard", "--openvpn"}, "openvpn"},
      {{"--openvpn", "--wireguard"}, "wireguard"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = c.words;
    argv.insert(argv.begin(), "norvanevpn");
    EXPECT_EQ(Entry::serviceType(Cli(argv)), c.type) << ::testing::PrintToString(c.words);
  }
}

// Only the --streaming value reaches setStreaming; --server-type streaming just picks the
// catalogue. --country-code without a value sets nothing and leads to the country list.
TEST_F(EntryTest, StreamingServiceIsSetOnlyFromTheStreamingOption) {
  run({"--streaming", "netflix", "--country-code", "de"});
  EXPECT_THAT(commands.calls,
              ElementsAre("readConfiguration", "buildCatalogue:streaming", "setStreaming:netflix",
                          "setCountryCode:de", "setProtocol:openvpn", "showInstances"));
  commands.calls.clear();
  run({"--server-type", "streaming", "--country-code"});
  EXPECT_THAT(commands.calls, ElementsAre("readConfiguration", "buildCatalogue:streaming",
                                          "setProtocol:openvpn", "showCountries"));
}

// --server needs both --country-code and --city; each missing or empty one gets its own message.
// Every case returns 0 and sets no protocol and shows no listing.
TEST_F(EntryTest, ServerChecks) {
  struct Case {
    std::vector<std::string> words;
    std::string output;
  };
  const std::string needsBoth =
      "The argument \"--server\" require also the following arguments \"--country-code\" and "
      "\"--city\"!\n";
  const Case cases[] = {
      {{"--server", "s1", "--country-code", "de"},
       needsBoth + "The argument \"--city\" is required!\n"},
      {{"--server", "s1"}, needsBoth + "The argument \"--country-code\" is required!\n"},
      {{"--country-code", "--server", "s1", "--city", "paris"},
       "The argument \"--country-code\" cannot be empty!\n"},
      {{"--country-code", "fr", "--server", "s1", "--city"},
       "The argument \"--city\" cannot be empty!\n"},
  };
  for (const Case& c : cases) {
    out.str("");
    commands.calls.clear();
    EXPECT_EQ(run(c.words), 0);
    EXPECT_EQ(out.str(), c.output) << ::testing::PrintToString(c.words);
    EXPECT_THAT(commands.calls, Not(Contains("showInstances")));
    EXPECT_THAT(commands.calls, Not(Contains("setProtocol:openvpn")));
  }
}

// A value-less --server is dropped without a message. With a full selection the server name is
// lowercased, "DE-12" to "de-12", and connect runs with the chosen protocol instead of a listing.
TEST_F(EntryTest, ServerWithoutValueIsIgnoredAndFullSelectionIsSet) {
  run({"--server", "--country-code", "de"});
  EXPECT_EQ(out.str(), "");
  commands.calls.clear();
  run({"--server", "DE-12", "--country-code", "de", "--city", "berlin", "--wireguard",
       "--connect"});
  EXPECT_THAT(commands.calls,
              ElementsAre("readConfiguration", "buildCatalogue:traffic", "setCountryCode:de",
                          "setCity:berlin", "setServer:de-12", "setProtocol:wireguard",
                          "connect:wireguard"));
}

// "LIVE" is accepted in any case. After Registry::reset, an unknown value leaves ENV at "live", so
// "custom" set before the reset does not carry over.
TEST_F(EntryTest, QaModeSelectsOnlyKnownEnvironments) {
  run({"--qa-mode", "LIVE", "--country-code"});
  EXPECT_EQ(Registry::getText("ENV"), "live");
  Registry::set("ENV", std::string("custom"));
  Registry::reset();
  run({"--qa-mode", "other", "--country-code"});
  EXPECT_EQ(Registry::getText("ENV"), "live");
}

// Only the last call, the listing, is checked. A value after --torrent leads to instances even
// with a value-less --country-code, unless --traffic follows; for streaming only a named service
// leads to instances.
TEST_F(EntryTest, ListingDecision) {
  struct Case {
    std::vector<std::string> words;
    std::string listing;
  };
  const Case cases[] = {
      {{"--traffic"}, "showInstances"},
      {{"--country-code"}, "showCountries"},
      {{"--country-code", "de"}, "showInstances"},
      {{"--torrent", "x", "--country-code"}, "showInstances"},
      {{"--torrent", "x", "--traffic", "--country-code"}, "showCountries"},
      {{"--torrent", "--country-code"}, "showCountries"},
      {{"--streaming", "--country-code", "de"}, "showCountries"},
      {{"--streaming", "netflix", "--country-code", "de"}, "showInstances"},
  };
  for (const Case& c : cases) {
    commands.calls.clear();
    EXPECT_EQ(run(c.words), 0);
    EXPECT_EQ(commands.calls.back(), c.listing) << ::testing::PrintToString(c.words);
  }
}

// An Error thrown while building the catalogue becomes status 1 with its message and a line break
// on err.
TEST_F(EntryTest, AnErrorWhileBuildingTheCatalogueEndsWithStatusOne) {
  class FailingCatalogue : public RecordingCommands {
    void buildCatalogue(const std::string&) override { throw Error("sign-in failed"); }
  } failing;
  std::vector<std::string> argv = {"norvanevpn", "--country-code"};
  EXPECT_EQ(runMain(argv, failing, out, err), 1);
  EXPECT_EQ(err.str(), "sign-in failed\n");
}

// An Exit keeps its own status and prints nothing on err.
TEST_F(EntryTest, StatedExitKeepsItsStatus) {
  class ExitingConnect : public RecordingCommands {
    void connect(const Cli&, const std::vector<std::string>&, const std::string&) override {
      throw Exit{1};
    }
  } exiting;
  std::vector<std::string> argv = {"norvanevpn", "--connect"};
  EXPECT_EQ(runMain(argv, exiting, out, err), 1);
  EXPECT_EQ(err.str(), "");
}

}  // namespace
}  // namespace norvane
