/*
 * Tests the network side of Helpers against a FakeCommandRunner whose answers are scripted per
 * shell command line. Each test checks the exact commands issued, the sleeps requested, the
 * printed text and any Exit or Error raised. Host maps each command string to a queue of results.
 * capture redirects std::cout and turns Exit and Error into an Outcome. shellLines flattens the
 * recorded calls into strings. NetworkTest ties one runner, Host and Helpers together and routes
 * sleeps into a list, so retry delays cost no time. ReversePathFilterTest adds a per-user home and
 * a temporary interface configuration tree, so the rp_filter save, tighten and restore cycle runs
 * against real files.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>

#include "configs/base.hpp"
#include "libs/clock.hpp"
#include "libs/errors.hpp"
#include "libs/helpers.hpp"
#include "support/client_home.hpp"
#include "support/error_of.hpp"
#include "support/fake_command_runner.hpp"
#include "support/temp_dir.hpp"

namespace norvane {
namespace {

namespace fs = std::filesystem;
using Call = FakeCommandRunner::Call;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Host matches by exact string, so each of these constants must equal, space for space, the line
// Helpers builds; a changed command in Helpers must be copied here or its calls get the default
// empty answer.
const std::string PIDOF = "pidof openvpn";
const std::string WG_COUNT = R"(wg show | grep -c "interface:")";
const std::string WG_STOP =
    R"(wg show | grep -w interface: | awk '{ print $2 }' | while read i ; do echo -n "stopping "$i" wireguard interface..."; wg-quick down "$i"  >/dev/null 2>&1; echo " done"; done)";
const std::string IPV6_ON =
    "sysctl -w net.ipv6.conf.all.disable_ipv6=0 net.ipv6.conf.default.disable_ipv6=0 > "
    "/dev/null 2>&1";
const std::string IPV6_OFF =
    "sysctl -w net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1 > "
    "/dev/null 2>&1";
const std::string ROUTE = "ip route | grep default | awk '{ print $5 }'";

// Status 1 with no output is how these scripts say pidof found no process; running gives status 0
// and the space-separated PIDs on one line with a trailing newline, e.g. running("77 78") is {0,
// "77 78\n", ""}.
const CommandResult GONE{1, "", ""};
CommandResult running(const std::string& pids) { return {0, pids + "\n", ""}; }

/// Answers each command line from its own list in turn; the last answer repeats, and a line
/// without a list gets status 0 and no output.
class Host {
 public:
  // The responder captures this, so the Host must stay alive as long as the runner may be called.
  explicit Host(FakeCommandRunner& runner) {
    runner.setResponder([this](const Call& call) {
      // operator[] creates an empty queue for an unscripted command, which then yields a default
      // CommandResult; calls without a shell command line all share the "" key.
      std::deque<CommandResult>& queue = answers_[call.command.value_or("")];
      if (queue.empty()) return CommandResult{};
      CommandResult result = queue.front();
      // The last entry is never popped, so it answers every later call; e.g. the single
      // running("77 78") answers all seven pidof calls in "survives everything".
      if (queue.size() > 1) queue.pop_front();
      return result;
    });
  }
  // Replaces any earlier script for the same command rather than adding to it.
  void answer(const std::string& command, std::vector<CommandResult> results) {
    answers_[command].assign(results.begin(), results.end());
  }

 private:
  std::map<std::string, std::deque<CommandResult>> answers_;
};

/// What a piece of a run printed and how it ended.
struct Outcome {
  std::string output;
  std::optional<int> exit;
  std::string error;
};

// An Exit yields its status and an Error its message, and the text printed before either is still
// kept, so a test can check what was shown before the run stopped.
Outcome capture(const std::function<void()>& body) {
  std::ostringstream out;
  std::streambuf* previous = std::cout.rdbuf(out.rdbuf());
  Outcome outcome;
  try {
    body();
  } catch (const Exit& exit) {
    outcome.exit = exit.status;
  } catch (const Error& error) {
    outcome.error = error.what();
  }
  std::cout.rdbuf(previous);
  outcome.output = out.str();
  return outcome;
}

std::vector<std::string> shellLines(const FakeCommandRunner& runner) {
  std::vector<std::string> lines;
  // Calls made as a program instead of a shell line appear as "(program)".
  for (const Call& call : runner.calls()) lines.push_back(call.command.value_or("(program)"));
  return lines;
}

// Members are built in declaration order: runner comes first because host and helpers take it by
// reference, and the sleeper records each requested delay in seconds into slept.
class NetworkTest : public ::testing::Test {
 protected:
  FakeCommandRunner runner;
  Host host{runner};
  Helpers helpers{runner};
  std::vector<long> slept;
  ScopedSleeper sleeper{[this](std::chrono::seconds s) { slept.push_back(s.count()); }};
};

// Expected output is compared byte for byte, including the space before the newline.
const std::string FOUND = "OpenVPN process found, terminating all OpenVPN process ... \n";
const std::string TERMINATED = "All OpenVPN processes are terminated!\n";
const std::string WG_FOUND = "Wireguard interfaces found, terminating all interfaces ... \n";

// Each CommandResult list scripts one command, commands is the full expected call order, sleeps
// lists the delays in seconds, and an empty exit means killConnections returned normally.
struct TeardownCase {
  const char* name;
  std::vector<CommandResult> pidof;
  std::vector<CommandResult> wgCount;
  std::vector<CommandResult> wgStop;
  std::vector<std::string> commands;
  std::vector<long> sleeps;
  std::string output;
  std::optional<int> exit;
};

TEST_F(NetworkTest, KillConnectionsTriesPolitelyThenByForceAndStopsWireguard) {
  // Trace of "ignores polite kills": pidof answers 77 four times, so "kill 77" runs three times
  // with sleeps 2, 3 and 4, then "kill -9 77" with sleep 2; the fifth pidof is GONE, so the
  // Wireguard count and IPv6 re-enable follow. A count of "0" or a missing wg (status 127) both
  // skip WG_STOP. When processes survive all six kills, or WG_STOP fails, IPV6_ON is never run.
  const TeardownCase cases[] = {
      {"nothing running", {GONE}, {{1, "0\n", ""}}, {}, {PIDOF, WG_COUNT, IPV6_ON}, {}, "", {}},
      {"missing wg",
       {GONE},
       {{127, "", "wg: not found\n"}},
       {},
       {PIDOF, WG_COUNT, IPV6_ON},
       {},
       "",
       {}},
      {"gone after the first kill",
       {running("1234"), GONE},
       {{1, "0\n", ""}},
       {},
       {PIDOF, "kill 1234", PIDOF, WG_COUNT, IPV6_ON},
       {2},
       FOUND + TERMINATED,
       {}},
      {"ignores polite kills",
       {running("77"), running("77"), running("77"), running("77"), GONE},
       {{1, "0\n", ""}},
       {},
       {PIDOF, "kill 77", PIDOF, "kill 77", PIDOF, "kill 77", PIDOF, "kill -9 77", PIDOF, WG_COUNT,
        IPV6_ON},
       {2, 3, 4, 2},
       FOUND + TERMINATED,
       {}},
      {"survives everything",
       {running("77 78")},
       {{0, "1\n", ""}},
       {},
       {PIDOF, "kill 77 78", PIDOF, "kill 77 78", PIDOF, "kill 77 78", PIDOF, "kill -9 77 78",
        PIDOF, "kill -9 77 78", PIDOF, "kill -9 77 78", PIDOF},
       {2, 3, 4, 2, 3, 4},
       FOUND + "Cannot terminate VPN processes : Exit! (PIDs: 77 78)\n",
       1},
      {"forced kills follow the survivor",
       {running("10 11"), running("10 11"), running("10 11"), running("10 11"), running("11"),
        running("11"), GONE},
       {{1, "0\n", ""}},
       {},
       {PIDOF, "kill 10 11", PIDOF, "kill 10 11", PIDOF, "kill 10 11", PIDOF, "kill -9 10 11",
        PIDOF, "kill -9 11", PIDOF, "kill -9 11", PIDOF, WG_COUNT, IPV6_ON},
       {2, 3, 4, 2, 3, 4},
       FOUND + TERMINATED,
       {}},
      {"wireguard stopped",
       {GONE},
       {{0, "2\n", ""}},
       {{0, "stopping wg0 wireguard interface... done\n", ""}},
       {PIDOF, WG_COUNT, WG_STOP, IPV6_ON},
       {},
       WG_FOUND + "All Wireguard interfaces are terminated!\n",
       {}},
      {"wg-quick down fails",
       {GONE},
       {{0, "2\n", ""}},
       {{1, "", ""}},
       {PIDOF, WG_COUNT, WG_STOP},
       {},
       WG_FOUND + "Cannot stop the Wireguard interfaces!\n",
       0},
  };
  // Each case gets its own runner, Host and Helpers so scripts and recorded calls do not carry
  // over; slept belongs to the fixture and is cleared instead.
  for (const TeardownCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCommandRunner fresh;
    Host script(fresh);
    script.answer(PIDOF, c.pidof);
    script.answer(WG_COUNT, c.wgCount);
    if (!c.wgStop.empty()) script.answer(WG_STOP, c.wgStop);
    Helpers teardown(fresh);
    slept.clear();
    Outcome outcome = capture([&] { teardown.killConnections(); });
    EXPECT_THAT(shellLines(fresh), ElementsAreArray(c.commands));
    EXPECT_EQ(slept, c.sleeps);
    EXPECT_EQ(outcome.output, c.output);
    EXPECT_EQ(outcome.exit, c.exit);
    // None of these cases raises an Error; failures show up only as printed text and Exit.
    EXPECT_EQ(outcome.error, "");
  }
}

// Each output holds something other than digits separated by single spaces, including a blank line
// and a newline between two numbers. The test expects an Error naming the pidof command, with
// pidof as the only command run, so no kill line is ever built from such text.
TEST_F(NetworkTest, PidListThatIsNotOnlyDigitsNeverReachesKill) {
  for (const char* output : {"12; reboot\n", "1;2\n", "$(id)\n", " \n", "12\n34\n"}) {
    FakeCommandRunner fresh;
    Host script(fresh);
    script.answer(PIDOF, {{0, output, ""}});
    Outcome outcome = capture([&] { Helpers(fresh).killConnections(); });
    EXPECT_THAT(outcome.error, ::testing::StartsWith("Unexpected answer of \"pidof openvpn\""))
        << output;
    EXPECT_THAT(shellLines(fresh), ElementsAre(PIDOF)) << output;
  }
}

TEST_F(NetworkTest, StatusNamesOpenvpnFirstAndAlwaysAsksBoth) {
  struct Case {
    CommandResult pidof;
    std::string wgShow;
    std::string line;
  };
  const Case cases[] = {
      {running("5"), "interface: norvane\n  listening port: 51820\n", "VPN connection found.\n"},
      {running("5"), "", "VPN connection found.\n"},
      {GONE, "interface: norvane\n", "Wireguard connection found.\n"},
      {GONE, "", "No VPN connections found.\n"},
  };
  for (const Case& c : cases) {
    FakeCommandRunner fresh;
    // Answers are consumed in call order: pidof gets c.pidof and "wg show" gets status 1 with
    // c.wgShow. The third case shows that non-empty output counts as a Wireguard connection
    // despite that status.
    fresh.respond(c.pidof).respond({1, c.wgShow, ""});
    EXPECT_EQ(capture([&] { Helpers(fresh).vpnConnectionsStatus(); }).output, c.line);
    // Both commands run even when OpenVPN is found, and the OpenVPN message then wins over
    // Wireguard.
    EXPECT_THAT(shellLines(fresh), ElementsAre(PIDOF, "wg show"));
  }
}

TEST_F(NetworkTest, Ipv6SwitchAndQuery) {
  // The switch calls return the Helpers, so they chain.
  helpers.disableIpv6().enableIpv6();
  EXPECT_THAT(shellLines(runner), ElementsAre(IPV6_OFF, IPV6_ON));

  const std::string query = "ip -6 addr show scope global 2>/dev/null";
  // hasIpv6 is true only for status 0 with non-blank output: whitespace-only output, and status 1
  // even with an address line, both give false.
  host.answer(query, {{0, "2: eth0: <UP>\n    inet6 2001:db8::2/64 scope global\n", ""},
                      {0, " \n\t", ""},
                      {1, "inet6 2001:db8::2/64\n", ""}});
  EXPECT_TRUE(helpers.hasIpv6());
  EXPECT_FALSE(helpers.hasIpv6());
  EXPECT_FALSE(helpers.hasIpv6());
  EXPECT_EQ(runner.calls().back(), Call::shell(query));
}

TEST_F(NetworkTest, DefaultRouteInterfaceLosesTrailingSpaceOnly) {
  // The trailing newline is trimmed but an inner one stays, so two default routes give
  // "eth0\nwlan0"; the status is passed through as returned.
  host.answer(ROUTE, {{0, "eth0\n", ""}, {0, "", ""}, {0, "eth0\nwlan0\n", ""}, {2, "", ""}});
  auto route = [&] {
    RouteInterface found = helpers.getDefaultRouteInterface();
    return std::pair(found.status, found.name);
  };
  EXPECT_EQ(route(), std::pair(0, std::string("eth0")));
  EXPECT_EQ(route(), std::pair(0, std::string()));
  EXPECT_EQ(route(), std::pair(0, std::string("eth0\nwlan0")));
  EXPECT_EQ(route(), std::pair(2, std::string()));
  EXPECT_EQ(runner.calls().back(), Call::shell(ROUTE));
}

/// The per-user directory and a stand-in for /proc/sys/net/ipv4/conf with one interface.
class ReversePathFilterTest : public NetworkTest {
 protected:
  // Reads veth0's rp_filter file from the temporary configuration tree.
  std::string filter() const { return slurp(conf.file("veth0/rp_filter")); }
  // nullopt when no save file exists, so a test can tell an absent save from an empty one.
  std::optional<std::string> saved() const {
    if (!fs::exists(saveFile)) return std::nullopt;
    return slurp(saveFile);
  }

  ClientHome home;
  ScopedTempDir conf;
  ScopedNetConfRoot root{conf.path().string()};
  const std::string saveFile = BaseConfiguration::APP_HOME_DIR() + "/rp_filter.norvane";
};

TEST_F(ReversePathFilterTest, SaveTightenRestore) {
  struct Case {
    const char* name;
    std::string before;
    std::optional<std::string> earlierSave;
    CommandResult route;
    std::optional<std::string> savedAtConnect;
    std::string whileUp;
    std::string afterStop;
    std::optional<std::string> savedAfterStop;
  };
  const CommandResult veth0{0, "veth0\n", ""};
  // Fields: rp_filter before, an earlier save, the route answer, the save after
  // saveReversePathFilter, the filter while up, the filter after restore, and the save after
  // restore. "loose" saves "2" without its newline, tightens to 1, then restores 2 and deletes the
  // save. An already strict filter is not saved, and an earlier save is kept rather than
  // overwritten. With no single default route nothing changes. When the lookup fails, restore
  // leaves the filter at 1 and keeps the save.
  const Case cases[] = {
      {"loose", "2\n", {}, veth0, "2", "1\n", "2", {}},
      {"off", "0\n", {}, veth0, "0", "1\n", "0", {}},
      {"already strict", "1\n", {}, veth0, {}, "1\n", "1\n", {}},
      {"strict with an earlier save", "1\n", "2", veth0, "2", "1\n", "2", {}},
      {"no default route", "2\n", {}, {0, "", ""}, {}, "2\n", "2\n", {}},
      {"several default routes", "2\n", {}, {0, "veth0\neth1\n", ""}, {}, "2\n", "2\n", {}},
      {"route lookup fails", "1\n", "2", {1, "veth0\n", ""}, "2", "1\n", "1\n", "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    conf.write("veth0/rp_filter", c.before);
    // Each case starts with no save file unless it plants one on the next line.
    fs::remove(saveFile);
    if (c.earlierSave) ClientHome::write("rp_filter.norvane", *c.earlierSave);
    // A one-entry script, so the same route answer repeats for all three calls below.
    host.answer(ROUTE, {c.route});

    helpers.saveReversePathFilter();
    EXPECT_EQ(saved(), c.savedAtConnect);
    helpers.setStrictReversePathFilter();
    EXPECT_EQ(filter(), c.whileUp);
    helpers.restoreReversePathFilter();
    EXPECT_EQ(filter(), c.afterStop);
    EXPECT_EQ(saved(), c.savedAfterStop);
  }
}

// A save file that is a link to another file is replaced by a regular file of mode 0600, and the
// link's target keeps its content.
TEST_F(ReversePathFilterTest, SaveFileIsPrivateAndNeverFollowsALink) {
  conf.write("veth0/rp_filter", "2\n");
  host.answer(ROUTE, {{0, "veth0\n", ""}});
  std::string target = conf.write("elsewhere", "precious");
  fs::create_symlink(target, saveFile);

  helpers.saveReversePathFilter();
  EXPECT_EQ(slurp(target), "precious");
  EXPECT_FALSE(fs::is_symlink(saveFile));
  EXPECT_EQ(slurp(saveFile), "2");
  struct stat status {};
  ASSERT_EQ(::stat(saveFile.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
}

// A value that is not a number raises an Error naming the file and the value, and no save file is
// created.
TEST_F(ReversePathFilterTest, FilterThatIsNotANumberRaises) {
  conf.write("veth0/rp_filter", "loose\n");
  host.answer(ROUTE, {{0, "veth0\n", ""}});
  EXPECT_EQ(errorOf([&] { helpers.saveReversePathFilter(); }),
            "The reverse-path filter \"" + conf.file("veth0/rp_filter") +
                "\" holds \"loose\", not a number");
  EXPECT_FALSE(fs::exists(saveFile));
}

}  // namespace
}  // namespace norvane
