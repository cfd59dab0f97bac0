/*
 * Runs the client's sign-in (Auth), account profile (User) and device operations (Device) against
 * the shared sandbox and checks both sides. On the client side it checks what was printed,
 * returned and written into the home directory; on the sandbox side, the requests it logged. Each
 * test starts from a reset sandbox and its own ClientHome built from ACCOUNT. runCapturing turns a
 * run that ended into an Outcome, so failures can be asserted rather than aborting the test. Table
 * tests reset the sandbox and remove the token file per case, so each case signs in or reuses a
 * cached token on its own terms.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "configs/api.hpp"
#include "integration/outcome.hpp"
#include "integration/sandbox.hpp"
#include "libs/auth.hpp"
#include "libs/clock.hpp"
#include "libs/device.hpp"
#include "libs/registry.hpp"
#include "libs/user.hpp"
#include "support/client_home.hpp"

namespace norvane {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using Json = nlohmann::json;

// The account section every test starts from; WrongCredentials shows that another password is
// refused.
const std::string ACCOUNT = "[account]\nusername = demo\npassword = demo-password\n";

/// The value of a header in a request of the sandbox's log; "" when absent.
std::string headerOf(const Json& request, const std::string& name) {
  // Headers are logged as [name, value] pairs; names match exactly and case-sensitively, and the
  // first match wins.
  for (const Json& header : request["headers"]) {
    if (header[0] == name) return header[1];
  }
  // A header sent with an empty value also yields "", which is why hasHeader exists separately.
  return "";
}

bool hasHeader(const Json& request, const std::string& name) {
  for (const Json& header : request["headers"]) {
    if (header[0] == name) return true;
  }
  return false;
}

std::vector<std::string> methodsAndPaths(const Json& requests) {
  std::vector<std::string> lines;
  for (const Json& request : requests) {
    // The logged path includes its query, so expectations spell out query strings too.
    lines.push_back(request["method"].get<std::string>() + " " + request["path"].get<std::string>());
  }
  return lines;
}

unsigned modeOf(const std::string& path) {
  // info starts zeroed, so a path that cannot be stat'ed reports mode 0.
  struct stat info {};
  ::stat(path.c_str(), &info);
  // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file type, so the
  // result compares directly with 0600.
  return info.st_mode & 07777;
}

class ServiceClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sandbox.reset();
    Registry::reset().set("ENV", std::string("live"));
  }

  Sandbox& sandbox = Sandbox::shared();
  // gtest builds a new fixture per test, so each test gets its own ClientHome.
  ClientHome home{ACCOUNT};
};

TEST_F(ServiceClientTest, SignInCachesTheTokenExactlyAndPrivately) {
  std::string token;
  // Only the token fetch runs inside the capture, so the output is exactly the sign-in notice.
  Outcome outcome = runCapturing([&] { token = Auth().getToken(); });
  EXPECT_EQ(outcome.output, "Perform authentication ...\n");
  EXPECT_EQ(home.read("token"), token);
  EXPECT_EQ(modeOf(home.path("token")), 0600u);

  Json requests = sandbox.requests();
  // Exactly one request, the sign-in, which carries no bearer because no token exists yet.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["method"], "POST");
  EXPECT_EQ(requests[0]["path"], "/v2/my/account/jwt?language=en");
  EXPECT_EQ(requests[0]["body"], R"({"userName":"demo","password":"demo-password"})");
  EXPECT_EQ(headerOf(requests[0], "Content-Type"), "application/json");
  EXPECT_EQ(headerOf(requests[0], "x-app-key"), ApiConfiguration::API_KEY());
  EXPECT_THAT(headerOf(requests[0], "User-Agent"), HasSubstr("Chrome/69.0.3497.100"));
  EXPECT_FALSE(hasHeader(requests[0], "Authorization"));
}

TEST_F(ServiceClientTest, TokenFileStates) {
  // A fixed clock makes the expiry comparison exact: an expiry equal to now still counts as valid,
  // while now - 1 forces a sign-in.
  const std::int64_t now = 1'900'000'000;
  ScopedClock clock([now] { return now; });
  struct Case {
    const char* state;
    std::optional<std::string> file;
    bool signsIn;
  };
  const Case cases[] = {
      {"absent", std::nullopt, true},
      {"empty", "", true},
      {"expires this second", ClientHome::tokenExpiringAt(now), false},
      {"expired a second ago", ClientHome::tokenExpiringAt(now - 1), true},
      {"expires beyond 64 bits", ClientHome::tokenExpiringAt("1e23"), false},
      {"expires beyond 64 bits, unsigned",
       ClientHome::tokenExpiringAt("18446744073709551615"), false},
      {"expires beyond 64 bits, digits", ClientHome::tokenExpiringAt(R"("99999999999999999999")"),
       false},
      {"expired beyond 64 bits", ClientHome::tokenExpiringAt("-1e23"), true},
  };
  for (const Case& c : cases) {
    sandbox.reset();
    // Each case starts from only what c.file puts there; remove is a no-op for a missing file.
    std::filesystem::remove(home.path("token"));
    if (c.file) home.write("token", *c.file);
    std::string token;
    Outcome outcome = runCapturing([&] { token = Auth().getToken(); });
    EXPECT_EQ(outcome.status, 0) << c.state;
    EXPECT_EQ(outcome.output, c.signsIn ? "Perform authentication ...\n" : "") << c.state;
    // A still-valid cached token means no request at all; otherwise exactly the one sign-in.
    EXPECT_EQ(sandbox.requests().size(), c.signsIn ? 1u : 0u) << c.state;
    EXPECT_EQ(home.read("token"), token) << c.state;
    if (!c.signsIn) {
      // A kept token is returned exactly as stored.
      EXPECT_EQ(token, *c.file) << c.state;
    }
  }
}

TEST_F(ServiceClientTest, MalformedTokenFileEndsTheRunAndStays) {
  home.write("token", "not-a-token");
  // Constructing Auth alone is enough to end the run; the bad file is left in place and nothing is
  // sent.
  Outcome outcome = runCapturing([] { Auth(); });
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.error, "Not enough segments");
  EXPECT_EQ(home.read("token"), "not-a-token");
  EXPECT_TRUE(sandbox.requests().empty());
}

TEST_F(ServiceClientTest, WrongCredentialsEndTheRunWithTheServicesCode) {
  home.write("config.ini", "[account]\nusername = demo\npassword = wrong\n");
  Outcome outcome = runCapturing([] { Auth(); });
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.output,
            "Perform authentication ...\nAuthentication error! The error code returned is 1001.\n"
            "Wrong login credentials\n");
  // A refused sign-in must not leave a token file behind.
  EXPECT_FALSE(home.exists("token"));
}

TEST_F(ServiceClientTest, AccountProfileCarriesTheBearerAndTheLiteralFieldList) {
  std::unique_ptr<User> user;
  Outcome outcome = runCapturing([&] { user = std::make_unique<User>(); });
  // ASSERT rather than EXPECT, since user stays null if construction ended the run.
  ASSERT_EQ(outcome.status, 0) << outcome.error;
  EXPECT_EQ(user->getProtocol(), "openvpn");
  EXPECT_EQ(user->getUserName(), "demo");
  EXPECT_TRUE(user->getUserCountry()->contains("code"));
  EXPECT_TRUE(user->getPlanId().has_value());
  EXPECT_TRUE(user->getUserLatitude().has_value());

  // Index 0 is the sign-in and 1 the account fetch; at() throws if the log is shorter.
  Json account = sandbox.requests().at(1);
  EXPECT_EQ(account["method"], "GET");
  EXPECT_EQ(account["path"], "/v2/my/account?fields=(id,userName,location,activeProduct.plan)&language=en");
  EXPECT_EQ(account["body"], "{}");
  EXPECT_EQ(headerOf(account, "Authorization"), "Bearer " + user->getToken());
}

TEST_F(ServiceClientTest, AccountFailures) {
  struct Case {
    Json failure;
    int status;
    std::string output;
    std::string error;
  };
  const std::string signIn = "Perform authentication ...\n";
  // An empty expected error matches any message, so the first two cases check only status and
  // output, while the last two expect the JSON parse error as the run's error.
  const Case cases[] = {
      {{{"path", "/v2/my/account"}, {"kind", "json"}, {"status", 401}},
       1,
       signIn + "Cannot fetch user data. Error code \"401\", please try again later!\n",
       ""},
      {{{"path", "/v2/my/account"}, {"kind", "json"}, {"status", 200}, {"body", Json::object()}},
       1,
       signIn + "An error occured! Cannot fetch user data! Exiting ...\n",
       ""},
      {{{"path", "/v2/my/account"}, {"kind", "html"}}, 1, signIn, "not valid JSON"},
      {{{"path", "/v2/my/account"}, {"kind", "empty"}}, 1, signIn, "not valid JSON"},
  };
  for (const Case& c : cases) {
    sandbox.reset();
    // Removing the token makes every case sign in, hence the signIn prefix in each expected
    // output.
    std::filesystem::remove(home.path("token"));
    sandbox.fail(c.failure);
    Outcome outcome = runCapturing([] { User(); });
    EXPECT_EQ(outcome.status, c.status) << c.failure;
    EXPECT_EQ(outcome.output, c.output) << c.failure;
    EXPECT_THAT(outcome.error, HasSubstr(c.error)) << c.failure;
  }
}

TEST_F(ServiceClientTest, DeviceRegistrationWritesTheConfigurationAndTheCredentialFile) {
  // setDevice signs in, lists the devices, then creates one, in that order.
  Outcome outcome = runCapturing([] { Device().setDevice(); });
  ASSERT_EQ(outcome.status, 0) << outcome.error;
  EXPECT_EQ(outcome.output, "Perform authentication ...\nCreating a new device ...\n");

  Json requests = sandbox.requests();
  EXPECT_THAT(methodsAndPaths(requests),
              ElementsAre("POST /v2/my/account/jwt?language=en", "GET /v2/my/devices",
                          "POST /v2/my/devices"));
  EXPECT_EQ(requests[2]["body"], R"({"linuxApp":true,"machineName":""})");

  Config config(home.path("config.ini"));
  std::string token = config.getConfig("device", "token");
  std::string secret = config.getConfig("device", "secret");
  EXPECT_FALSE(config.getConfig("device", "name").empty());
  // The credential file holds the token and the secret on two lines, with no trailing newline.
  EXPECT_EQ(home.read("openvpn/auth"), token + "\n" + secret);
  EXPECT_EQ(modeOf(home.path("openvpn/auth")), 0600u);
  EXPECT_EQ(modeOf(home.path("config.ini")), 0600u);
  // Rewriting config.ini with the device section must keep the account section intact.
  EXPECT_EQ(config.getConfig("account", "password"), "demo-password");
}

TEST_F(ServiceClientTest, RecognisesAndDeletesThisMachinesDevice) {
  runCapturing([] { Device().setDevice(); });
  std::unique_ptr<Device> device;
  // A second Device, built after registration, must find this machine's device in the list.
  runCapturing([&] { device = std::make_unique<Device>(); });
  ASSERT_TRUE(device->get("id").has_value());
  ASSERT_TRUE(device->deviceExist().has_value());
  EXPECT_EQ((*device->deviceExist())["id"], *device->get("id"));

  // From here on the log holds only what deleteDevice sends, which is the DELETE alone.
  sandbox.clearRequests();
  Outcome outcome = runCapturing([&] { device->deleteDevice(); });
  EXPECT_EQ(outcome.output, "Check if device exist ...\nDelete device ...\n");
  EXPECT_THAT(methodsAndPaths(sandbox.requests()),
              ElementsAre("DELETE /v2/my/devices/" + device->get("id")->dump()));
}

TEST_F(ServiceClientTest, WithoutADeviceSectionNothingIsDeleted) {
  Outcome outcome = runCapturing([] { Device().deleteDevice(); });
  // With no device section only the sign-in and the listing happen, with no DELETE.
  EXPECT_EQ(outcome.output, "Perform authentication ...\nCheck if device exist ...\n");
  EXPECT_THAT(methodsAndPaths(sandbox.requests()),
              ElementsAre("POST /v2/my/account/jwt?language=en", "GET /v2/my/devices"));
}

TEST_F(ServiceClientTest, BundleDownloadUsesTheDeviceCredentialsAndNoBearer) {
  ScopedTempDir target;
  std::string zip = target.file("bundle.zip");
  Outcome outcome = runCapturing([&] {
    Device device;
    device.setDevice();
    device.downloadAndExtractZip(zip, target.file("openvpn"));
  });
  ASSERT_EQ(outcome.status, 0) << outcome.error;
  EXPECT_THAT(outcome.output, HasSubstr("Downloading configuration ... \nInstalling configuration ... \n"));
  for (const char* name : {"ca.crt", "client.crt", "client.key"}) {
    EXPECT_TRUE(std::filesystem::exists(target.file(std::string("openvpn/") + name))) << name;
  }
  EXPECT_EQ(modeOf(zip), 0600u);

  Config config(home.path("config.ini"));
  std::string secret = config.getConfig("device", "secret");
  // The download is the last request logged.
  Json download = sandbox.requests().back();
  EXPECT_THAT(download["path"].get<std::string>(),
              HasSubstr("/configuration.zip?countryCode=DE&secret=" + secret));
  EXPECT_FALSE(hasHeader(download, "Authorization"));
  EXPECT_EQ(headerOf(download, "X-DEVICE-SECRET"), secret);
  EXPECT_FALSE(headerOf(download, "X-DEVICE-ID").empty());
  // X-DEVICE-ID must carry a real value, neither empty nor the literal None.
  EXPECT_NE(headerOf(download, "X-DEVICE-ID"), "None");
}

TEST_F(ServiceClientTest, DeviceRequestFailuresPrintTheirTwoLineReport) {
  struct Case {
    std::string method;
    std::string path;
    std::string lead;
  };
  const Case cases[] = {
      {"GET", "/v2/my/devices", "Cannot fetch devices"},
      {"POST", "/v2/my/devices", "Cannot create device"},
      {"DELETE", "/v2/my/devices/*", "Cannot delete device"},
      {"GET", "/v2/my/servers/groups", "Cannot fetch groups"},
      {"GET", "/v2/my/servers/groups/*", "Cannot download the configuration file"},
  };
  ScopedTempDir target;
  for (const Case& c : cases) {
    sandbox.reset();
    // Rewrites config.ini to ACCOUNT alone, dropping any device section an earlier case wrote.
    home.write("config.ini", ACCOUNT);
    // Only the named method and path fail, with 403 and the code and message that the two-line
    // report must repeat.
    sandbox.fail({{"method", c.method}, {"path", c.path}, {"kind", "json"}, {"status", 403},
                  {"errorCode", 4711}, {"errorMessage", "Refused by the test"}});
    // The steps run in order, and a failed request ends the run with status 1.
    Outcome outcome = runCapturing([&] {
      Device().setDevice();
      Device device;
      device.deleteDevice();
      device.downloadZip(target.file("bundle.zip"));
    });
    EXPECT_EQ(outcome.status, 1) << c.path;
    EXPECT_THAT(outcome.output,
                HasSubstr(c.lead + ", the error code returned is 4711.\nRefused by the test\n"))
        << c.path;
  }
  // No case, the failed download included, leaves a bundle file behind.
  EXPECT_FALSE(std::filesystem::exists(target.file("bundle.zip")));
}

/// Curl with a short total time-out, so a reply that never comes fails within the test.
class ImpatientClient : public HttpClient {
 public:
  HttpReply send(const HttpRequest& request, const HttpSettings& settings) override {
    // The override works on a copy, so the caller's settings keep their own time-out.
    HttpSettings impatient = settings;
    impatient.totalTimeout = std::chrono::seconds(2);
    return curl_.send(request, impatient);
  }

 private:
  CurlHttpClient curl_;
};

TEST_F(ServiceClientTest, AReplyThatNeverComesIsATransportError) {
  ImpatientClient impatient;
  // Handed to ScopedHttpClient so the sign-in below goes through the 2 s time-out.
  ScopedHttpClient scoped(impatient);
  sandbox.fail({{"path", "/v2/my/account/jwt"}, {"kind", "hang"}});
  Outcome outcome = runCapturing([] { Auth(); });
  EXPECT_EQ(outcome.status, 1);
  EXPECT_THAT(outcome.error, HasSubstr("timed out"));
  // The sign-in URL carries ?language=en, so the absence of any ? shows the query is left out of
  // the message.
  EXPECT_THAT(outcome.error, Not(HasSubstr("?")));
}

TEST_F(ServiceClientTest, ACertificateFromAnotherAuthorityIsRefused) {
  ScopedTempDir other;
  // Points the client at the system CA bundle instead of the sandbox's own authority, which the
  // test expects to be refused.
  std::filesystem::copy_file("/etc/ssl/certs/ca-certificates.crt", other.file("ca.crt"));
  std::string ours = std::getenv("SSL_CERT_FILE");
  ::setenv("SSL_CERT_FILE", other.file("ca.crt").c_str(), 1);
  Outcome outcome = runCapturing([] { Auth(); });
  ::setenv("SSL_CERT_FILE", ours.c_str(), 1);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_THAT(outcome.error, HasSubstr("certificate"));
}

}  // namespace
}  // namespace norvane
