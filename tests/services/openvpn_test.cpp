/*
 * Tests the argument list that `Openvpn` builds for launching the client. A driver gets a remote
 * and a port, and optionally a configuration given as text or as an array of lines.
 * `getConnectionString(auth, log)` then returns `sudo openvpn`, the server's options split into
 * words and rewritten, and a fixed tail of options. Setter validation and the classification of
 * log phrases, done by `specificPhrase` over `findInFile` results, are tested separately.
 */
#include "services/openvpn.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "configs/api.hpp"
#include "libs/helpers.hpp"
#include "support/client_home.hpp"
#include "support/error_of.hpp"
#include "support/temp_dir.hpp"

namespace norvane {
namespace {

using ::testing::ElementsAreArray;
using Json = nlohmann::ordered_json;
using Arguments = std::vector<std::string>;

const std::string BASE = "/usr/local/norvane";
const std::string AUTH = "/home/tester/.norvane/openvpn/auth";
const std::string LOG = "/home/tester/.norvane/logs/log-1.log";

// The driver lower-cases the remote, so expectations use srv-7 although the driver gets SRV-7. The
// domain is appended only when it is not empty.
std::string host(const std::string& remote) {
  const std::string& domain = ApiConfiguration::DIALUP_DOMAIN();
  return domain.empty() ? remote : remote + "." + domain;
}

/// The arguments after the server's own options: the fixed set and the pull filters.
Arguments fixedTail(bool withRemote = true, const std::string& remote = "srv-7",
                    const std::string& port = "443") {
  // The tail always starts with `--cd`. Its `--remote` is left out when the server's own options
  // already supplied one, and the pull filters always come last.
  Arguments tail = {"--cd", BASE + "/openvpn"};
  if (withRemote) tail.insert(tail.end(), {"--remote", host(remote), port});
  Arguments rest = {"--auth-user-pass", AUTH, "--log", LOG, "--daemon", "--script-security", "2",
                    "--dhcp-option", "DOMAIN-ROUTE", ".", "--up", BASE + "/update-systemd-resolved",
                    "--up-restart", "--down", BASE + "/update-systemd-resolved", "--down-pre",
                    "--ca", BASE + "/openvpn/ca.crt", "--cert", BASE + "/openvpn/client.crt",
                    "--key", BASE + "/openvpn/client.key", "--pull-filter", "ignore", "route-ipv6",
                    "--pull-filter", "ignore", "ifconfig-ipv6"};
  tail.insert(tail.end(), rest.begin(), rest.end());
  return tail;
}

Arguments concat(Arguments head, const Arguments& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

class OpenvpnTest : public ::testing::Test {
 protected:
  // Each call uses a new driver, so no state passes between cases.
  Arguments command(const std::optional<Json>& configuration) {
    Openvpn driver;
    driver.setRemote("SRV-7").setPort(443);
    if (configuration) driver.setConfiguration(*configuration);
    return driver.getConnectionString(AUTH, LOG);
  }

  ClientHome home;
};

// The server's --remote is rewritten to the host and port 443, and --ncp-disable is dropped.
// Because the options already held --remote, the tail omits its own. Skipping two entries of
// `fixedTail(false)` avoids repeating the `--cd` pair added just above.
TEST_F(OpenvpnTest, WorkedExample) {
  Arguments expected = {"sudo",     "openvpn", "--client", "--dev", "tun", "--remote",
                        host("srv-7"), "443",  "--verb",   "3"};
  expected.insert(expected.end(), {"--cd", BASE + "/openvpn"});
  Arguments rest = fixedTail(false);
  expected.insert(expected.end(), rest.begin() + 2, rest.end());
  EXPECT_THAT(command(Json("--client\n--dev tun\n--remote 198.51.100.7 1194\n--ncp-disable\n"
                           "--verb 3")),
              ElementsAreArray(expected));
}

// With no configuration, the command is just `sudo openvpn` and the full tail, including its
// `--remote`.
TEST_F(OpenvpnTest, NoConfigurationGivesTheFixedOptionsOnly) {
  EXPECT_THAT(command(std::nullopt), ElementsAreArray(concat({"sudo", "openvpn"}, fixedTail())));
}

// Text and an array of lines give the same result, and CRLF line ends and blank lines are ignored.
TEST_F(OpenvpnTest, LinesAsTextOrSequenceAndLineEndsGiveTheSameCommand) {
  Arguments text = command(Json("--dev tun\n--verb 3\n"));
  EXPECT_EQ(command(Json::array({"--dev tun", "--verb 3"})), text);
  EXPECT_EQ(command(Json("--dev tun\r\n--verb 3\r\n\r\n")), text);
}

// A remote line keeps its protocol word, and a remote line without a port gains 443. A relative ca
// file is resolved under BASE/openvpn. Words split on any run of spaces or tabs, and shell quotes
// are not honoured: they stay inside literal words. ncp-disable, dhcp-renew and dhcp-release lines
// are dropped with their arguments. The forms without leading dashes are rewritten, but the tail
// still adds its own --remote and --ca.
TEST_F(OpenvpnTest, RewritesMergesAndSkips) {
  struct Case {
    std::string line;
    Arguments head;
  };
  const Case cases[] = {
      {"remote 198.51.100.7 1194 udp", {"remote", host("srv-7"), "443", "udp"}},
      {"remote 198.51.100.7", {"remote", host("srv-7"), "443"}},
      {"ca ca.crt", {"ca", BASE + "/openvpn/ca.crt"}},
      {"--persist-tun", {"--persist-tun"}},
      {"--dev  tun", {"--dev", "tun"}},
      {"--dev\ttun", {"--dev", "tun"}},  // one word when parsed, split when rendered
      {"--setenv A 'x; $y \"z\"'", {"--setenv", "A", "'x;", "$y", "\"z\"'"}},
      {"ncp-disable", {}},
      {"--ncp-disable", {}},
      {"--dhcp-renew now", {}},
      {"--dhcp-release", {}},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(command(Json(c.line)),
                ElementsAreArray(concat(concat({"sudo", "openvpn"}, c.head), fixedTail())))
        << c.line;
  }
}

// Only the first --ca is replaced in place by the fixed path, and the tail then drops its own --ca
// pair. The second --ca is kept unchanged.
TEST_F(OpenvpnTest, AFixedOptionReplacesOnlyTheFirstOfTheServersInPlace) {
  Arguments got = command(Json("--ca first.crt\n--ca second.crt"));
  Arguments tail = fixedTail();
  auto ca = std::find(tail.begin(), tail.end(), "--ca");
  tail.erase(ca, ca + 2);
  EXPECT_THAT(got, ElementsAreArray(concat({"sudo", "openvpn", "--ca", BASE + "/openvpn/ca.crt",
                                            "--ca", "second.crt"},
                                           tail)));
}

TEST_F(OpenvpnTest, SettersRefuseEmptyValues) {
  Openvpn driver;
  EXPECT_EQ(errorOf([&] { driver.setRemote(""); }),
            "OpenVPN error: Variable \"remote\" cannot be empty!");
  // Null, zero and an empty string each count as an empty port.
  for (const Json& port : {Json(), Json(0), Json("")}) {
    EXPECT_EQ(errorOf([&] { driver.setPort(port); }),
              "OpenVPN error: Variable \"port\" cannot be empty!");
  }
  // Building the command before a remote is set is an error.
  EXPECT_EQ(errorOf([&] { driver.getConnectionString(AUTH, LOG); }),
            "OpenVPN error: The server is not set!");
  // The protocol is lower-cased, and an unsupported value leaves the previous protocol in place.
  driver.setProto("TCP").setProto("sctp");
  EXPECT_EQ(driver.getProto(), "tcp");
}

// Success needs the completion phrase, but a later SIGUSR1 line turns the outcome into a failure.
// AUTH_FAILED, alone or with an auth-failure SIGTERM, gives the credentials message. A bare
// "process exiting" gives the unknown-error message.
TEST_F(OpenvpnTest, PhrasesOfTheLog) {
  ScopedTempDir dir;
  struct Case {
    std::string log;
    std::optional<std::string> message;
    bool success;
  };
  const Case cases[] = {
      {"x\nInitialization Sequence Completed\n", std::nullopt, true},
      {"Initialization Sequence Completed\nlater: SIGUSR1[soft]\n", "VPN - SIGUSR1 error!", false},
      {"AUTH_FAILED, exiting\n",
       "Authentication failed for OpenVPN. Verify username and password in configuration file!",
       false},
      {"Exiting due to fatal error\n", std::nullopt, false},
      {"AUTH: Received control message: AUTH_FAILED\nSIGTERM[soft,auth-failure] received, "
       "process exiting\n",
       "Authentication failed for OpenVPN. Verify username and password in configuration file!",
       false},
      {"TLS error\nprocess exiting\n", "VPN - Unknown error. Exiting!", false},
  };
  for (const Case& c : cases) {
    std::string log = dir.write("log", c.log);
    // `findInFile` collects the phrases that occur in the log, and `specificPhrase` picks the
    // outcome from them.
    auto found = Openvpn::specificPhrase(log, Helpers().findInFile(log, Openvpn::phrases()));
    if (c.log.starts_with("Exiting")) {
      EXPECT_FALSE(found.has_value()) << "the phrase is case-sensitive";
      continue;
    }
    ASSERT_TRUE(found.has_value()) << c.log;
    EXPECT_EQ(found->errorMessage, c.message) << c.log;
    EXPECT_EQ(found->flag, c.success) << c.log;
  }
}

}  // namespace
}  // namespace norvane
