/*
 * Drives AccountSetup's setup and uninstall as root against the shared sandbox, using scripted
 * console answers, the real device calls and the real chown and chmod. Each test begins with no
 * application home, a placeholder command link and a base directory under scratch. run() builds a
 * fresh console and AccountSetup per call and captures the outcome. firstSetup() brings the home
 * to its state after a first install and then clears the request log, so a test sees only the
 * requests of the step it checks. Sandbox-side registrations are read back from its
 * device-credentials file.
 */
#include "setup.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "configs/base.hpp"
#include "integration/outcome.hpp"
#include "integration/sandbox.hpp"
#include "libs/config.hpp"
#include "libs/registry.hpp"
#include "support/client_home.hpp"
#include "support/scoped_env.hpp"
#include "support/scripted_console.hpp"
#include "support/temp_dir.hpp"

namespace norvane {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using Json = nlohmann::json;
using namespace prompts;

// With credentials from the environment, no prompt text appears in this output.
const std::string FIRST_SETUP =
    "Setup account ...\nPerform authentication ...\nCreating a new device ...\n"
    "Install completed ...\n";

std::vector<std::string> methodsAndPaths(const Json& requests) {
  std::vector<std::string> lines;
  for (const Json& request : requests) {
    lines.push_back(request["method"].get<std::string>() + " " +
                    request["path"].get<std::string>());
  }
  return lines;
}

unsigned modeOf(const std::string& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

/// Setup and uninstall as root, with the real device operations against the sandbox and the
/// real chown and chmod; the command link and the installation directory are scratch paths.
class SetupAgainstSandboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sandbox.reset();
    Registry::reset().set("ENV", std::string("live"));
    // With no application home, config, token and device section come only from what the test
    // itself does.
    fs::remove_all(BaseConfiguration::APP_HOME_DIR());
    // The command link is a plain file here, giving uninstall something to remove.
    writeText(commandLink, "binary");
    fs::create_directories(baseDir + "/openvpn");
  }

  Outcome run(void (AccountSetup::*operation)(), std::deque<std::string> answers = {}) {
    console = ScriptedConsole(std::move(answers));
    SetupHost host;
    // Reporting effective user 0 makes setup take its root path.
    host.effectiveUserId = [] { return 0u; };
    host.commandLink = commandLink;
    host.baseDir = baseDir;
    AccountSetup setup(console, devices, SystemCommandRunner::instance(), host);
    // Calls the chosen member on this setup, for example &AccountSetup::setup or
    // &AccountSetup::uninstall.
    return runCapturing([&] { (setup.*operation)(); });
  }

  /// The first setup, with the credentials from the environment; the request log is cleared.
  void firstSetup() {
    ScopedEnv user("NV_USERNAME", "demo");
    ScopedEnv password("NV_PASSWORD", "demo-password");
    Outcome outcome = run(&AccountSetup::setup);
    ASSERT_EQ(outcome.output, FIRST_SETUP) << outcome.error;
    // Clearing the log leaves the caller only the requests of its own step.
    sandbox.clearRequests();
  }

  /// One line per device the sandbox knows: "token secret".
  std::string registeredDevices() const {
    // The sandbox keeps its registrations in device-credentials, beside ca.crt in its state
    // directory.
    return slurp(fs::path(sandbox.caFile()).parent_path() / "device-credentials");
  }

  Sandbox& sandbox = Sandbox::shared();
  ClientHome home;
  // NV_USERNAME and NV_PASSWORD stay absent unless a test sets them, so the surrounding
  // environment cannot supply credentials.
  ScopedEnv noUsername{"NV_USERNAME", std::nullopt};
  ScopedEnv noPassword{"NV_PASSWORD", std::nullopt};
  ScopedTempDir scratch;
  // Declared after scratch, whose path it uses, because members initialize in declaration order.
  std::string commandLink = scratch.file("norvanevpn");
  std::string baseDir = scratch.file("norvane");
  ScriptedConsole console;
  AccountDevices devices;
};

TEST_F(SetupAgainstSandboxTest, FirstSetupRegistersTheDeviceAndClosesTheDirectory) {
  ScopedEnv user("NV_USERNAME", "demo");
  ScopedEnv password("NV_PASSWORD", "demo-password");
  Outcome outcome = run(&AccountSetup::setup);
  EXPECT_EQ(outcome.status, 0) << outcome.error;
  EXPECT_EQ(outcome.output, FIRST_SETUP);
  // Credentials from the environment mean no question is asked.
  EXPECT_TRUE(console.prompts.empty());
  EXPECT_THAT(methodsAndPaths(sandbox.requests()),
              ElementsAre("POST /v2/my/account/jwt?language=en", "GET /v2/my/devices",
                          "POST /v2/my/devices"));

  Config config;
  EXPECT_EQ(config.getConfig("account", "username"), "demo");
  EXPECT_EQ(config.getConfig("account", "password"), "demo-password");
  std::string token = config.getConfig("device", "token");
  std::string secret = config.getConfig("device", "secret");
  EXPECT_EQ(home.read("openvpn/auth"), token + "\n" + secret);
  // The sandbox holds exactly this one registration.
  EXPECT_EQ(registeredDevices(), token + " " + secret + "\n");
  EXPECT_TRUE(home.exists("token"));
  // chmod -R 700: the directory and everything in it, files included.
  for (const char* name : {"", "config.ini", "token", "logs", "openvpn", "openvpn/auth"}) {
    // The empty name stands for the home directory itself.
    EXPECT_EQ(modeOf(home.path(name)), 0700u) << name;
  }
}

TEST_F(SetupAgainstSandboxTest, ReSetupAsksBeforeEachChange) {
  // Gone means the token file was removed, Kept means it is unchanged, and Renewed means a new
  // sign-in replaced it.
  enum class Token { Kept, Gone, Renewed };
  struct Case {
    const char* name;
    std::deque<std::string> answers;
    std::vector<std::string> prompts;
    std::vector<std::string> requests;
    Token token;
    bool keepsConfig;
  };
  const std::string signIn = "POST /v2/my/account/jwt?language=en";
  const std::string listDevices = "GET /v2/my/devices";
  const std::string createDevice = "POST /v2/my/devices";
  // For example, in "nothing changed" the answers are override yes, credentials no, device no:
  // three prompts, no requests, token and config untouched. In "new device with the cached token"
  // the kept token lets the device be created without a sign-in.
  const Case cases[] = {
      {"override refused", {"n"}, {OVERRIDE}, {}, Token::Kept, true},
      {"nothing changed", {"y", "n", "n"}, {OVERRIDE, CREDENTIALS, DEVICE}, {}, Token::Kept, true},
      {"same user, device kept",
       {"y", "y", "demo", "demo-password", "n"},
       {OVERRIDE, CREDENTIALS, USERNAME, PASSWORD, DEVICE},
       {},
       Token::Gone,
       true},
      {"same user, new device",
       {"y", "y", "demo", "demo-password", "y"},
       {OVERRIDE, CREDENTIALS, USERNAME, PASSWORD, DEVICE},
       {signIn, listDevices, createDevice},
       Token::Renewed,
       false},
      {"new device with the cached token",
       {"y", "n", "y"},
       {OVERRIDE, CREDENTIALS, DEVICE},
       {listDevices, createDevice},
       Token::Kept,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sandbox.reset();
    fs::remove_all(BaseConfiguration::APP_HOME_DIR());
    // Each case starts from a fresh first setup with an empty request log.
    firstSetup();
    std::string config = home.read("config.ini");
    std::string token = home.read("token");

    Outcome outcome = run(&AccountSetup::setup, c.answers);
    EXPECT_EQ(outcome.status, 0) << outcome.error;
    EXPECT_EQ(console.prompts, c.prompts);
    EXPECT_EQ(methodsAndPaths(sandbox.requests()), c.requests);
    EXPECT_EQ(home.exists("token"), c.token != Token::Gone);
    if (c.token == Token::Kept) {
      EXPECT_EQ(home.read("token"), token);
    }
    // The whole file is compared, so only the cases that create a new device rewrite config.ini.
    EXPECT_EQ(home.read("config.ini") == config, c.keepsConfig);
  }
}

// The sandbox knows one account; the sign-in of the other user is answered with a token of it.
TEST_F(SetupAgainstSandboxTest, AnotherUserGetsANewDeviceWithoutTheQuestion) {
  firstSetup();
  std::string oldToken = Config().getConfig("device", "token");
  // The sandbox knows one account, so this next sign-in alone (times 1) is answered with the
  // cached token.
  sandbox.fail({{"method", "POST"},
                {"path", "/v2/my/account/jwt"},
                {"status", 200},
                {"body", {{"jwt", home.read("token")}}},
                {"times", 1}});

  Outcome outcome = run(&AccountSetup::setup, {"y", "y", "other", "other-password"});
  EXPECT_EQ(outcome.status, 0) << outcome.error;
  // No DEVICE question is asked: a different user gets a new device directly.
  EXPECT_THAT(console.prompts, ElementsAre(OVERRIDE, CREDENTIALS, USERNAME, PASSWORD));
  Json requests = sandbox.requests();
  EXPECT_THAT(methodsAndPaths(requests), ElementsAre("POST /v2/my/account/jwt?language=en",
                                                     "GET /v2/my/devices", "POST /v2/my/devices"));
  // The sign-in sent the newly typed credentials.
  EXPECT_EQ(requests[0]["body"], R"({"userName":"other","password":"other-password"})");
  Config config;
  EXPECT_EQ(config.getConfig("account", "username"), "other");
  EXPECT_NE(config.getConfig("device", "token"), oldToken);
}

TEST_F(SetupAgainstSandboxTest, ConfigWithoutAccountAsksForCredentialsAndRegisters) {
  // An empty config has no account section, so no CREDENTIALS question comes before the username.
  home.write("config.ini", "");
  Outcome outcome = run(&AccountSetup::setup, {"y", "demo", "demo-password"});
  EXPECT_EQ(outcome.status, 0) << outcome.error;
  EXPECT_THAT(console.prompts, ElementsAre(OVERRIDE, USERNAME, PASSWORD));
  // The prompt texts appear in the captured output in the order they were asked.
  EXPECT_EQ(outcome.output, std::string(OVERRIDE) + "Setup account ...\n" + USERNAME + PASSWORD +
                                "Perform authentication ...\nCreating a new device ...\n"
                                "Install completed ...\n");
  EXPECT_TRUE(Config().hasSection("device"));
  EXPECT_TRUE(home.exists("openvpn/auth"));
}

TEST_F(SetupAgainstSandboxTest, WrongCredentialsEndTheSetupBeforeTheDevice) {
  ScopedEnv user("NV_USERNAME", "demo");
  // The username comes from the environment and the password from the console, so only PASSWORD is
  // asked.
  Outcome outcome = run(&AccountSetup::setup, {"wrong"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.output, std::string("Setup account ...\n") + PASSWORD +
                                "Perform authentication ...\n"
                                "Authentication error! The error code returned is 1001.\n"
                                "Wrong login credentials\n");
  EXPECT_FALSE(Config().hasSection("device"));
  // Nothing was registered at the sandbox.
  EXPECT_EQ(registeredDevices(), "");
}

TEST_F(SetupAgainstSandboxTest, UninstallAnsweredYesDeletesTheDeviceAndTheDirectory) {
  firstSetup();
  Outcome outcome = run(&AccountSetup::uninstall, {"y"});
  EXPECT_EQ(outcome.status, 0) << outcome.error;
  EXPECT_EQ(outcome.output, std::string("Prepare to remove local files ...\n") + REMOVE +
                                "Check if device exist ...\nDelete device ...\n"
                                "Uninstalling Norvane VPN ...\nRemoving symlink ...\n"
                                "Uninstall completed ...\n");
  // Because firstSetup cleared the log, the listing and the DELETE are everything uninstall sends.
  EXPECT_THAT(methodsAndPaths(sandbox.requests()),
              ElementsAre("GET /v2/my/devices", "DELETE /v2/my/devices/52001"));
  EXPECT_EQ(registeredDevices(), "");
  EXPECT_FALSE(fs::exists(BaseConfiguration::APP_HOME_DIR()));
  EXPECT_FALSE(fs::exists(commandLink));
  // Answering yes removes the home, the command link and the base directory.
  EXPECT_FALSE(fs::exists(baseDir));
}

TEST_F(SetupAgainstSandboxTest, UninstallAnsweredNoKeepsTheDeviceAndTheDirectory) {
  firstSetup();
  std::string devicesBefore = registeredDevices();
  Outcome outcome = run(&AccountSetup::uninstall, {"n"});
  EXPECT_EQ(outcome.status, 0) << outcome.error;
  EXPECT_TRUE(sandbox.requests().empty());
  EXPECT_EQ(registeredDevices(), devicesBefore);
  EXPECT_TRUE(home.exists("config.ini"));
  // Answering no keeps the device and the home, yet the command link and the base directory are
  // removed anyway.
  EXPECT_FALSE(fs::exists(commandLink));
  EXPECT_FALSE(fs::exists(baseDir));
}

}  // namespace
}  // namespace norvane
