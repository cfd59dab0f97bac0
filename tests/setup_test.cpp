/*
 * Tests the account setup and uninstall flows of `AccountSetup`. Each run builds a setup from a
 * scripted console of answers, a fake device service and a recording command runner. `SetupHost`
 * hooks supply the effective user id, the empty-file creator, the command link and the base
 * directory. `run` captures stdout and turns an `Exit` or a thrown exception into a status and an
 * error text. Tests delete the application home to stand for a first install, and otherwise start
 * from the stored configuration in `STORED`.
 */
#include "setup.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <sstream>

#include "configs/base.hpp"
#include "libs/config.hpp"
#include "libs/errors.hpp"
#include "support/client_home.hpp"
#include "support/fake_command_runner.hpp"
#include "support/scoped_env.hpp"
#include "support/scripted_console.hpp"
#include "support/temp_dir.hpp"

namespace norvane {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using Call = FakeCommandRunner::Call;
using namespace prompts;

// An account plus a registered device. Tests check the username demo and the device token t and
// secret s from it.
const char* const STORED =
    "[account]\nusername = demo\npassword = old-pw\n\n"
    "[device]\nname = box\ntoken = t\nsecret = s\n";

/// Records the device operations instead of talking to the service.
class FakeDevices : public DeviceService {
 public:
  void create() override { calls.push_back("create"); }
  void remove() override {
    calls.push_back("remove");
    // `Exit{1}` is the failure that the uninstall test expects to stop the run before anything is
    // deleted.
    if (removeFails) throw Exit{1};
  }

  std::vector<std::string> calls;
  bool removeFails = false;
};

struct Transcript {
  int status = 0;
  std::string output;
  std::string error;
};

// `Exit` sets only the status and leaves the error text empty. Any other `std::exception` gives
// status 1 and its message. stdout is collected after the try block, so output printed before a
// throw is kept.
Transcript run(const std::function<void()>& body) {
  Transcript transcript;
  ::testing::internal::CaptureStdout();
  try {
    body();
  } catch (const Exit& exit) {
    transcript.status = exit.status;
  } catch (const std::exception& error) {
    transcript.status = 1;
    transcript.error = error.what();
  }
  transcript.output = ::testing::internal::GetCapturedStdout();
  return transcript;
}

// A new `Config` is built on each call, so these read what setup wrote to disk.
std::string username() { return Config().getConfig("account", "username"); }
std::string password() { return Config().getConfig("account", "password"); }

class SetupTest : public ::testing::Test {
 protected:
  // Replacing the console resets the recorded prompts for each run. The user id and file hooks
  // read the fixture fields when called, so changing `effectiveUserId` or `emptyFile` affects
  // setups that already exist. The paths are copied at build time.
  AccountSetup makeSetup(std::deque<std::string> answers = {}) {
    console = ScriptedConsole(std::move(answers));
    SetupHost host;
    host.effectiveUserId = [this] { return effectiveUserId; };
    host.emptyFile = [this](const std::string& path) { emptyFile(path); };
    host.commandLink = commandLink;
    host.baseDir = baseDir;
    return AccountSetup(console, devices, runner, host);
  }
  Transcript runSetup(std::deque<std::string> answers = {}) {
    AccountSetup setup = makeSetup(std::move(answers));
    return run([&] { setup.setup(); });
  }
  Transcript runUninstall(std::deque<std::string> answers = {}) {
    AccountSetup setup = makeSetup(std::move(answers));
    return run([&] { setup.uninstall(); });
  }
  void removeHome() { fs::remove_all(BaseConfiguration::APP_HOME_DIR()); }

  // The home starts with `STORED` written as its configuration.
  ClientHome home{STORED};
  // The credential variables are unset, so setup prompts for them by default.
  ScopedEnv noUsername{"NV_USERNAME", std::nullopt};
  ScopedEnv noPassword{"NV_PASSWORD", std::nullopt};
  // With `SUDO_USER` set to tester, ownership goes to tester:tester.
  ScopedEnv sudoUser{"SUDO_USER", "tester"};
  ScopedTempDir scratch;
  // `scratch` is declared above this field, so it exists before these paths are taken from it.
  std::string commandLink = scratch.file("norvanevpn");
  std::string baseDir = scratch.file("norvane");
  // User id 0 is the one that may run setup and uninstall. 1000 is refused in the superuser test.
  unsigned effectiveUserId = 0;
  std::function<void(const std::string&)> emptyFile = &SetupHost::createEmptyFile;
  ScriptedConsole console;
  FakeDevices devices;
  FakeCommandRunner runner;
};

// Only the password is read as a secret. The device is created, but no device section is written
// here. chown runs first, then chmod on the home and on `baseDir/openvpn`, with "--" before each
// path.
TEST_F(SetupTest, FirstInstallAsksForTheAccountAndRegistersTheDevice) {
  removeHome();
  Transcript transcript = runSetup({"demo", "pa$$ word"});
  EXPECT_EQ(transcript.status, 0) << transcript.error;
  EXPECT_EQ(transcript.output,
            std::string("Setup account ...\n") + USERNAME + PASSWORD + "Install completed ...\n");
  EXPECT_THAT(console.secretPrompts, ElementsAre(PASSWORD));
  EXPECT_EQ(username(), "demo");
  EXPECT_EQ(password(), "pa$$ word");
  EXPECT_FALSE(Config().hasSection("device"));
  EXPECT_THAT(devices.calls, ElementsAre("create"));
  for (const char* dir : {"logs", "openvpn"}) EXPECT_TRUE(fs::is_directory(home.path(dir))) << dir;
  const std::string& appHome = BaseConfiguration::APP_HOME_DIR();
  EXPECT_THAT(runner.calls(),
              ElementsAre(Call::program({"chown", "-R", "--", "tester:tester", appHome}),
                          Call::program({"chmod", "-R", "700", "--", appHome}),
                          Call::program({"chmod", "-R", "700", "--", baseDir + "/openvpn"})));
}

// An environment value skips its prompt, but an empty value counts as unset and is asked for.
TEST_F(SetupTest, CredentialsFromTheEnvironmentSkipTheirPrompts) {
  struct Case {
    std::optional<std::string> username, password;
    std::deque<std::string> answers;
    std::vector<std::string> prompts;
  };
  const Case cases[] = {
      {"env-user", "env-pw", {}, {}},
      {"env-user", std::nullopt, {"typed-pw"}, {PASSWORD}},
      {std::nullopt, "env-pw", {"typed-user"}, {USERNAME}},
      {"", "", {"typed-user", "typed-pw"}, {USERNAME, PASSWORD}},
  };
  for (const Case& c : cases) {
    removeHome();
    ScopedEnv user("NV_USERNAME", c.username);
    ScopedEnv pw("NV_PASSWORD", c.password);
    Transcript transcript = runSetup(c.answers);
    SCOPED_TRACE(c.username.value_or("(unset)") + "/" + c.password.value_or("(unset)"));
    EXPECT_EQ(transcript.status, 0) << transcript.error;
    EXPECT_EQ(console.prompts, c.prompts);
    std::string wantUser = c.username.value_or("");
    EXPECT_EQ(username(), wantUser.empty() ? "typed-user" : wantUser);
    std::string wantPw = c.password.value_or("");
    EXPECT_EQ(password(), wantPw.empty() ? "typed-pw" : wantPw);
  }
}

// An existing home without `config.ini` is handled like a first install, so the override question
// is skipped.
TEST_F(SetupTest, MissingConfigFileInAnExistingHomeIsAFreshAccountWithoutAQuestion) {
  fs::remove(home.path("config.ini"));
  fs::remove_all(home.path("logs"));
  Transcript transcript = runSetup({"demo", "pw"});
  EXPECT_EQ(transcript.status, 0) << transcript.error;
  EXPECT_THAT(console.prompts, ElementsAre(USERNAME, PASSWORD));
  EXPECT_THAT(devices.calls, ElementsAre("create"));
  EXPECT_TRUE(fs::is_directory(home.path("logs")));
}

// Re-setup: the questions asked, the device registered or not, the session token kept or not.
TEST_F(SetupTest, ReSetupBranches) {
  // Only y or Y answer yes: "yes" counts as no. A yes to override leads to the credentials
  // question, and a no there leads to the device question. Entering the same username with the
  // same case keeps the device but drops the token. A different case or another user registers a
  // new device. Without an account section the credentials question is skipped. Without a device
  // section the device is created without asking.
  struct Case {
    const char* name;
    const char* config;
    std::deque<std::string> answers;
    std::vector<std::string> prompts;
    bool createsDevice;
    bool keepsToken;
    const char* username;
  };
  const Case cases[] = {
      {"no", STORED, {"n"}, {OVERRIDE}, false, true, "demo"},
      {"empty answer", STORED, {""}, {OVERRIDE}, false, true, "demo"},
      {"yes spelt out", STORED, {"yes"}, {OVERRIDE}, false, true, "demo"},
      {"y then n, n",
       STORED,
       {"y", "n", "n"},
       {OVERRIDE, CREDENTIALS, DEVICE},
       false,
       true,
       "demo"},
      {"y then n, y", STORED, {"Y", "n", "y"}, {OVERRIDE, CREDENTIALS, DEVICE}, true, true, "demo"},
      {"same user",
       STORED,
       {"y", "y", "demo", "new-pw", "n"},
       {OVERRIDE, CREDENTIALS, USERNAME, PASSWORD, DEVICE},
       false,
       false,
       "demo"},
      {"same name in another case",
       STORED,
       {"y", "y", "Demo", "new-pw"},
       {OVERRIDE, CREDENTIALS, USERNAME, PASSWORD},
       true,
       false,
       "Demo"},
      {"another user",
       STORED,
       {"y", "y", "other", "other-pw"},
       {OVERRIDE, CREDENTIALS, USERNAME, PASSWORD},
       true,
       false,
       "other"},
      {"no account section",
       "",
       {"y", "demo", "pw"},
       {OVERRIDE, USERNAME, PASSWORD},
       true,
       false,
       "demo"},
      {"account without a username",
       "[account]\npassword = pw\n\n[device]\nname = box\n",
       {"y", "y", "demo", "pw"},
       {OVERRIDE, CREDENTIALS, USERNAME, PASSWORD},
       true,
       false,
       "demo"},
      {"no device section",
       "[account]\nusername = demo\npassword = pw\n",
       {"y", "n"},
       {OVERRIDE, CREDENTIALS},
       true,
       true,
       "demo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    home.write("config.ini", c.config);
    // A cached token is rewritten every time, so `keepsToken` shows whether this run removed it.
    home.write("token", "cached");
    devices.calls.clear();
    std::size_t programsBefore = runner.calls().size();
    Transcript transcript = runSetup(c.answers);
    EXPECT_EQ(transcript.status, 0) << transcript.error;
    EXPECT_EQ(console.prompts, c.prompts);
    EXPECT_EQ(devices.calls,
              c.createsDevice ? std::vector<std::string>{"create"} : std::vector<std::string>{});
    EXPECT_EQ(home.exists("token"), c.keepsToken);
    EXPECT_EQ(username(), c.username);
    EXPECT_TRUE(transcript.output.ends_with("Install completed ...\n"));
    // The three ownership and mode commands run on every branch, even when nothing else changed.
    EXPECT_EQ(runner.calls().size(), programsBefore + 3) << "chown and chmod run on every branch";
  }
}

TEST_F(SetupTest, AConfigurationLeftAloneStaysByteForByte) {
  // A comment line is included, so any rewrite of the file would show up in the byte comparison.
  home.write("config.ini", "[account]\n# mine\nusername = demo\npassword = pw\n");
  Transcript transcript = runSetup({"n"});
  EXPECT_EQ(transcript.output, std::string(OVERRIDE) + "Install completed ...\n");
  EXPECT_EQ(home.read("config.ini"), "[account]\n# mine\nusername = demo\npassword = pw\n");
  EXPECT_EQ(runner.calls().size(), 3u);
}

TEST_F(SetupTest, ReSetupKeepsTheDeviceWhenOnlyThePasswordChanges) {
  // Answers: override yes, credentials yes, the same user, a new password, device no.
  Transcript transcript = runSetup({"y", "y", "demo", "new-pw", "n"});
  EXPECT_EQ(transcript.status, 0) << transcript.error;
  Config config;
  EXPECT_EQ(config.getConfig("account", "password"), "new-pw");
  EXPECT_EQ(config.getConfig("device", "token"), "t");
  EXPECT_EQ(config.getConfig("device", "secret"), "s");
}

TEST_F(SetupTest, EndOfInputAtAPromptEndsTheRunWithAnError) {
  struct Case {
    const char* name;
    bool firstInstall;
    std::deque<std::string> answers;
  };
  // Each case runs out of answers at a different prompt.
  const Case cases[] = {
      {"override question", false, {}},       {"credentials question", false, {"y"}},
      {"device question", false, {"y", "n"}}, {"username", true, {}},
      {"password", true, {"demo"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    home.write("config.ini", STORED);
    // `STORED` is written first, then the home is removed for the first-install cases.
    if (c.firstInstall) removeHome();
    devices.calls.clear();
    Transcript transcript = runSetup(c.answers);
    EXPECT_EQ(transcript.status, 1);
    EXPECT_EQ(transcript.error, INPUT_ENDED);
    EXPECT_EQ(transcript.output.find("Install completed"), std::string::npos);
    EXPECT_TRUE(devices.calls.empty());
  }
  home.write("config.ini", STORED);
  Transcript transcript = runUninstall();
  EXPECT_EQ(transcript.error, INPUT_ENDED);
  // Running out of input at the removal question must leave the home in place.
  EXPECT_TRUE(fs::exists(BaseConfiguration::APP_HOME_DIR()));
}

TEST_F(SetupTest, OnlyTheSuperuserSetsUpOrUninstalls) {
  // A non-zero effective user id makes setup and uninstall print the sudo notice and return with
  // status 0. No prompt, file or command is touched.
  effectiveUserId = 1000;
  removeHome();
  writeText(commandLink, "binary");
  fs::create_directories(baseDir);
  for (const Transcript& transcript : {runSetup({"y"}), runUninstall({"y"})}) {
    EXPECT_EQ(transcript.status, 0);
    EXPECT_EQ(transcript.output, "Please run the setup with SUDO!\n");
  }
  EXPECT_TRUE(console.prompts.empty());
  EXPECT_FALSE(fs::exists(BaseConfiguration::APP_HOME_DIR()));
  EXPECT_TRUE(fs::exists(commandLink));
  EXPECT_TRUE(fs::exists(baseDir));
  EXPECT_TRUE(runner.calls().empty());
}

// A file system that fails to create config.ini `failures` times in a row.
TEST_F(SetupTest, ConfigFileCreationIsRetriedThreeTimes) {
  // `retryCount` is the number the retries start from, and retries go on up to 3. Starting at 1,
  // three failures still succeed on the fourth attempt, but four failures end in the help text.
  // Starting at 3 allows one retry. Starting at 4, a failure prints the help with no retry line.
  // Either way the status is 0, and prompts follow only when the file was created.
  struct Case {
    int failures;
    int retryCount;
    std::string messages;
    int status;
  };
  const std::string help = std::string(MISSING_CONFIG_HELP) + "\n";
  const Case cases[] = {
      {0, 1, "", 0},
      {1, 1, "Configuration file is missing. Retry 1\nConfiguration file succesfully created\n", 0},
      {3, 1,
       "Configuration file is missing. Retry 1\nConfiguration file is missing. Retry 2\n"
       "Configuration file is missing. Retry 3\nConfiguration file succesfully created\n",
       0},
      {4, 1,
       "Configuration file is missing. Retry 1\nConfiguration file is missing. Retry 2\n"
       "Configuration file is missing. Retry 3\n" +
           help,
       0},
      {1, 3, "Configuration file is missing. Retry 3\nConfiguration file succesfully created\n", 0},
      {1, 4, help, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.failures << " failures from " << c.retryCount);
    fs::remove(home.path("config.ini"));
    int failures = c.failures;
    // The hook fails `failures` times and then calls the real creator.
    emptyFile = [&](const std::string& path) {
      if (failures-- <= 0) SetupHost::createEmptyFile(path);
    };
    AccountSetup setup = makeSetup({"demo", "pw"});
    Transcript transcript = run([&] { setup.createAccount(true, c.retryCount); });
    EXPECT_EQ(transcript.status, c.status) << transcript.error;
    bool created = c.messages.empty() || c.messages.ends_with("created\n");
    std::string prompts = created ? std::string(USERNAME) + PASSWORD : "";
    EXPECT_EQ(transcript.output, "Setup account ...\n" + c.messages + prompts);
    EXPECT_EQ(home.exists("config.ini"), created);
  }
  // Restored because the hook refers to the loop's local counter, which no longer exists after the
  // loop.
  emptyFile = &SetupHost::createEmptyFile;
}

TEST_F(SetupTest, MissingConfigHelpShowsTheTemplate) {
  std::vector<std::string> lines;
  std::istringstream text(MISSING_CONFIG_HELP);
  // Leading indentation is stripped and blank lines are dropped, so only the wording and order are
  // compared.
  for (std::string line; std::getline(text, line);) {
    std::size_t first = line.find_first_not_of(" \t");
    if (first != std::string::npos) lines.push_back(line.substr(first));
  }
  EXPECT_THAT(lines,
              ElementsAre("For some reason, the configuration file is missing.",
                          "You can restart the installer and try again, or you can create "
                          "config.ini manually.",
                          "If you want to create the config manually follow these steps:",
                          "1. Execute in the terminal the command: touch ~/.norvane/config.ini",
                          "2. Open config.ini and enter your credentials following the template:",
                          "[account]", "username = your-username", "password = your-password",
                          "3. Rerun the installation: sudo bash install.sh"));
}

TEST_F(SetupTest, CreateAccountAlwaysDropsTheSessionToken) {
  home.write("token", "cached");
  // Answering with the stored username demo means no new device is reported, yet the cached token
  // is still deleted.
  AccountSetup setup = makeSetup({"demo", "pw"});
  bool newDevice = true;
  Transcript transcript = run([&] { newDevice = setup.createAccount(false); });
  EXPECT_EQ(transcript.status, 0) << transcript.error;
  EXPECT_FALSE(newDevice);
  EXPECT_FALSE(home.exists("token"));
  // A new install reports no new device: its caller registers one anyway.
  AccountSetup fresh = makeSetup({"other", "pw"});
  run([&] { newDevice = fresh.createAccount(true); });
  EXPECT_FALSE(newDevice);
}

TEST_F(SetupTest, TheDirectoryGoesToTheInvokingUserAsArguments) {
  struct Case {
    std::optional<std::string> sudoUser;
    std::string owner;
  };
  // An empty `SUDO_USER` is treated as unset, so the owner falls back to the real user, root here.
  const Case cases[] = {
      {"tester", "tester:tester"},
      {"", "root:root"},  // the real user
      {std::nullopt, "root:root"},
  };
  for (const Case& c : cases) {
    ScopedEnv sudo("SUDO_USER", c.sudoUser);
    EXPECT_EQ(AccountSetup::ownerOf(AccountSetup::invokingUser()), c.owner)
        << c.sudoUser.value_or("(unset)");
  }
  // Debian's base-passwd: "sync" has no group of its own; its primary group is nogroup.
  EXPECT_EQ(AccountSetup::ownerOf("sync"), "sync:nogroup");
}

TEST_F(SetupTest, UninstallBranches) {
  enum class Link { File, Dangling, Missing };
  struct Case {
    const char* name;
    bool homeExists;
    std::deque<std::string> answers;
    Link link;
    bool removesHome;
  };
  // The removal question is asked only when the home exists, and only y or Y removes the home
  // after the device. A dangling or missing link is handled without error, and the base directory
  // is removed in every case.
  const Case cases[] = {
      {"yes", true, {"y"}, Link::File, true},
      {"no", true, {"n"}, Link::File, false},
      {"empty answer", true, {""}, Link::File, false},
      {"no home", false, {}, Link::File, false},
      {"dangling link", true, {"n"}, Link::Dangling, false},
      {"missing link", true, {"Y"}, Link::Missing, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    home.write("config.ini", STORED);
    if (!c.homeExists) removeHome();
    fs::remove(commandLink);
    if (c.link == Link::File) writeText(commandLink, "binary");
    // A link to a file that does not exist, so `exists` on the path is false while
    // `symlink_status` still sees the link.
    if (c.link == Link::Dangling) fs::create_symlink(scratch.file("gone"), commandLink);
    fs::create_directories(baseDir + "/openvpn");
    writeText(baseDir + "/openvpn/ca.crt", "pem");
    devices.calls.clear();

    Transcript transcript = runUninstall(c.answers);
    EXPECT_EQ(transcript.status, 0) << transcript.error;
    std::string question = c.homeExists ? REMOVE : "";
    EXPECT_EQ(transcript.output, "Prepare to remove local files ...\n" + question +
                                     "Uninstalling Norvane VPN ...\nRemoving symlink ...\n"
                                     "Uninstall completed ...\n");
    EXPECT_EQ(devices.calls,
              c.removesHome ? std::vector<std::string>{"remove"} : std::vector<std::string>{});
    EXPECT_EQ(fs::exists(BaseConfiguration::APP_HOME_DIR()), c.homeExists && !c.removesHome);
    // `symlink_status` is used so that a dangling link left behind would still count as present.
    EXPECT_FALSE(fs::exists(fs::symlink_status(commandLink)));
    EXPECT_FALSE(fs::exists(baseDir));
  }
}

TEST_F(SetupTest, UninstallStopsBeforeDeletingWhenTheDeviceCannotBeRemoved) {
  devices.removeFails = true;
  writeText(commandLink, "binary");
  fs::create_directories(baseDir);
  Transcript transcript = runUninstall({"y"});
  EXPECT_EQ(transcript.status, 1);
  // Output stops after the removal question, and the home, the link and the base directory all
  // stay.
  EXPECT_EQ(transcript.output, std::string("Prepare to remove local files ...\n") + REMOVE);
  EXPECT_TRUE(home.exists("config.ini"));
  EXPECT_TRUE(fs::exists(commandLink));
  EXPECT_TRUE(fs::exists(baseDir));
}

TEST_F(SetupTest, ACommandLinkThatCannotBeDeletedEndsTheUninstall) {
  // A directory where the link should be cannot be deleted as a file.
  fs::create_directories(commandLink + "/inside");
  fs::create_directories(baseDir);
  Transcript transcript = runUninstall({"n"});
  EXPECT_EQ(transcript.status, 1);
  EXPECT_EQ(transcript.error, "Cannot delete \"" + commandLink + "\": Is a directory");
  EXPECT_TRUE(transcript.output.ends_with("Removing symlink ...\n"));
  // The link is removed before the base directory, so a failure there leaves the base directory
  // untouched.
  EXPECT_TRUE(fs::exists(baseDir));
}

}  // namespace
}  // namespace norvane
