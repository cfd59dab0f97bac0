/*
 * Tests the WireGuard side of the client. `isValidResponse` gets both the raw body and the parsed
 * JSON of a server reply. `filter_config` refuses device credentials that contain listed
 * characters. `dnsValue` picks the DNS servers to write into the configuration.
 * `configurationText` builds the configuration file in two forms, chosen by a flag that selects
 * between resolvectl hooks and resolv.conf hooks.
 */
#include "services/wireguard.hpp"

#include <gtest/gtest.h>

namespace norvane {
namespace {

using Json = nlohmann::ordered_json;

// The baseline reply that passes validation. `with` derives each failing case from it by changing
// one member.
const char* VALID = R"({"status":"OK","peer_ip":"10.7.0.2/32","server_key":"q3mM+/k=",)"
                    R"("server_port":51820,"dns_servers":["10.0.0.1","fd00::1"]})";

// The validator gets both forms, so a check can look at the raw text and at the parsed values.
bool valid(const std::string& body) {
  return Wireguard::isValidResponse(body, Json::parse(body));
}

std::string with(const std::string& member, const std::string& value) {
  Json response = Json::parse(VALID);
  // Assigning to an existing member of an ordered_json keeps its position, while a new member is
  // appended at the end.
  response[member] = Json::parse(value);
  return response.dump();
}

// Status must be the string OK after trimming spaces, matched case-sensitively. Any member outside
// the known set is refused, including harmless text and hook names. The hook word is still found
// when it is written with a JSON escape. Values containing separators, pipes or newlines are
// refused. A negative port is refused, while a numeric string is accepted. dns_servers must be
// bare addresses, as a list or a comma-separated string. Null, an empty list or blanks pass, while
// prefixes, zone suffixes, numbers and objects fail.
TEST(WireguardResponseTest, Validation) {
  struct Case {
    std::string body;
    bool valid;
  };
  const Case cases[] = {
      {VALID, true},
      {with("status", R"(" OK ")"), true},
      {with("status", R"("ok")"), false},
      {with("status", "true"), false},
      {R"({"peer_ip":"10.7.0.2/32"})", false},
      {with("note", R"("harmless PostUp words")"), false},
      {with("PreDown", "1"), false},
      // Found by fuzzing: a JSON escape hid the hook word from a search of the raw body.
      {R"({"status":"OK","peer_ip":"10.2.0.2 Post\u0055p","server_key":"k","server_port":1})",
       false},
      {with("peer_ip", R"("10.7.0.2/32;reboot")"), false},
      {with("server_port", "-1"), false},
      {with("server_port", "51820"), true},
      {with("server_key", R"("a|b")"), false},
      {with("server_key", R"("a\\nb")"), false},
      {with("server_key", R"("a\nb")"), false},
      {with("extra", R"(["x"])"), false},
      {with("dns_servers", R"(["10.0.0.1", "fd00::1"])"), true},
      {with("dns_servers", R"(["10.0.0.1 evil"])"), false},
      {with("dns_servers", R"("10.0.0.1;x")"), false},
      {with("dns_servers", R"("10.0.0.1,10.0.0.2")"), true},
      {with("dns_servers", R"("10.0.0.1, 10.0.0.2")"), true},
      {with("dns_servers", R"("10.0.0.1/32")"), false},
      {with("dns_servers", R"("fe80::1%eth0")"), false},
      {with("dns_servers", "null"), true},
      {with("dns_servers", "[]"), true},
      {with("dns_servers", R"(" , ")"), true},
      {with("dns_servers", "53"), false},
      {with("dns_servers", R"({"a":"10.0.0.1"})"), false},
  };
  for (const Case& c : cases) EXPECT_EQ(valid(c.body), c.valid) << c.body;
}

TEST(WireguardResponseTest, RefusedEntriesInTheDeviceCredentials) {
  EXPECT_EQ(Wireguard::filter_config("abc", "def"), Wireguard::Credentials("abc", "def"));
  // The "\\n" case is a backslash followed by n, two characters. A refused token clears both
  // results, and a refused secret clears the token too.
  for (const char* refused : {"#", "-", ";", "'", "\"", "\n", "\\n", "|"}) {
    auto [token, secret] = Wireguard::filter_config(std::string("a") + refused, "def");
    EXPECT_FALSE(token.has_value()) << refused;
    EXPECT_FALSE(secret.has_value()) << refused;
    EXPECT_FALSE(Wireguard::filter_config("abc", refused).first.has_value()) << refused;
  }
}

// A list is joined with spaces. In a string, each comma becomes a space, so ", " leaves two
// spaces. Blank entries are dropped, and when nothing remains the fixed default address is used,
// as it is when the member is missing.
TEST(WireguardFileTest, DnsValue) {
  struct Case {
    std::string dns;
    std::string value;
  };
  const Case cases[] = {
      {R"(["10.0.0.1","10.0.0.2"])", "10.0.0.1 10.0.0.2"},
      {R"("10.0.0.1,10.0.0.2")", "10.0.0.1 10.0.0.2"},
      {R"("10.0.0.1, 10.0.0.2")", "10.0.0.1  10.0.0.2"},
      {R"([" ","10.0.0.3"])", "10.0.0.3"},
      {"null", "10.101.0.243"},
      {"[]", "10.101.0.243"},
      {R"([" "," "])", "10.101.0.243"},
      {R"(" , ")", "10.101.0.243"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Wireguard::dnsValue({{"dns_servers", Json::parse(c.dns)}}), c.value) << c.dns;
  }
  EXPECT_EQ(Wireguard::dnsValue(Json::object()), "10.101.0.243");
}

TEST(WireguardFileTest, BothHookForms) {
  Json response = Json::parse(VALID);
  // With the flag true, the hooks set DNS through resolvectl for the interface %i and revert it on
  // shutdown. AllowedIPs covers all IPv4, the endpoint is host:server_port, and the text has no
  // trailing newline.
  EXPECT_EQ(Wireguard::configurationText("srv.example", "PRIVATE=", response, true),
            "[Interface]\n"
            "Address = 10.7.0.2/32\n"
            "PostUp = resolvectl dns %i 10.0.0.1 fd00::1; resolvectl domain %i ~.; resolvectl "
            "default-route %i true\n"
            "PostDown = resolvectl revert %i\n"
            "PrivateKey = PRIVATE=\n"
            "\n"
            "[Peer]\n"
            "PublicKey = q3mM+/k=\n"
            "AllowedIPs = 0.0.0.0/0\n"
            "Endpoint = srv.example:51820");
  // With the flag false, the hooks back up /etc/resolv.conf before overwriting it with the
  // servers, then restore and delete the backup on shutdown.
  std::string plain = Wireguard::configurationText("srv.example", "PRIVATE=", response, false);
  EXPECT_NE(plain.find("PostUp = cp -f /etc/resolv.conf /etc/resolv.conf.wgnv 2>/dev/null; "
                       "printf 'nameserver %s\\n' 10.0.0.1 fd00::1 > /etc/resolv.conf\n"
                       "PostDown = cat /etc/resolv.conf.wgnv > /etc/resolv.conf 2>/dev/null; "
                       "rm -f /etc/resolv.conf.wgnv\n"),
            std::string::npos);
}

}  // namespace
}  // namespace norvane
