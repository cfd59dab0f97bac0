/*
 * Sets up and removes the invoking user's Norvane configuration, account credentials and device,
 * with the root checks, prompts and file and ownership steps around them. AccountSetup does the
 * work through an injected Console, DeviceService, CommandRunner and SetupHost, so a test can
 * replace the terminal, the service and the host. setup() first requires root, creates the
 * directories and then picks a full account-and-device creation, a question-driven reconfigure or
 * no change, and always ends by handing the home directory to the invoking user. Credentials come
 * from NV_USERNAME and NV_PASSWORD when they are set and non-empty; otherwise they are prompted,
 * with the password read without echo. The free functions at the end each build an AccountSetup
 * over static real console and device objects.
 */
#include "setup.hpp"

#include <fmt/format.h>
#include <grp.h>
#include <pwd.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <iterator>

#include "configs/base.hpp"
#include "libs/config.hpp"
#include "libs/device.hpp"
#include "libs/errors.hpp"
#include "libs/helpers.hpp"
#include "libs/secure_file.hpp"
#include "libs/text.hpp"

namespace norvane {

// Printed by createConfigFile once every attempt has failed; the tabs and spaces are part of the
// printed layout.
const char* const MISSING_CONFIG_HELP =
    "For some reason, the configuration file is missing.\n"
    "\t\t\t\t \n"
    "\t\t\t\t      You can restart the installer and try again, "
    "or you can create config.ini manually.\n"
    "\t\t\t\t      If you want to create the config manually follow these steps:\n"
    "\n"
    "\t\t\t\t      1. Execute in the terminal the command: touch ~/.norvane/config.ini\n"
    "\t\t\t\n"
    "\t\t             \t      2. Open config.ini and enter your credentials following the "
    "template:\n"
    "\t\t\t\t      \n"
    "\t\t\t\t\t[account]\n"
    "\t\t\t\t\tusername = your-username\n"
    "\t\t\t\t\tpassword = your-password\n"
    "\t\t\t\t\t\n"
    "\t        \t\t      3. Rerun the installation: sudo bash install.sh\n"
    "\t\t\t\t     ";

// The message of the Error that answer() throws when a prompt's read gives no line.
const char* const INPUT_ENDED = "No answer given: standard input ended.";

namespace {

// With the default retryCount of 1, createConfigFile makes one silent attempt plus retries printed
// as 1, 2 and 3, four attempts in all.
constexpr int CONFIG_RETRY_LIMIT = 4;
constexpr const char* SUDO_REQUIRED = "Please run the setup with SUDO!\n";

// Rebuilt on each call from APP_HOME_DIR.
std::string configPath() { return BaseConfiguration::APP_HOME_DIR() + "/config.ini"; }

// A variable that is set but empty counts as unset, so NV_USERNAME="" still leads to the prompt.
std::optional<std::string> nonEmptyVariable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return value;
}

// getline drops the line break; a final line without a line break is still returned, and
// std::nullopt comes only when nothing could be read.
std::optional<std::string> readStandardInput() {
  std::string line;
  if (!std::getline(std::cin, line)) return std::nullopt;
  return line;
}

// The terminal settings to put back when a signal ends the run in the middle of a secret.
termios savedTerminal{};
// The signals whose handlers EchoOff replaces while echo is off; the array's size also sizes
// EchoOff::previous_.
constexpr int RESTORING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Runs in a signal handler, so it reaches the saved settings through the file-level variable and
// not through an EchoOff object. Resetting to SIG_DFL and raising again ends the process by the
// same signal it would have died of without this handler.
extern "C" void restoreTerminalAndDie(int number) {
  ::tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
  ::signal(number, SIG_DFL);
  ::raise(number);
}

/// Echo off on the terminal of standard input for its lifetime, also when a signal ends the run.
class EchoOff {
 public:
  // If tcgetattr fails, nothing is changed and installed_ stays false, so the destructor also does
  // nothing. The handlers go in before echo goes off, so there is no moment with echo off and no
  // restoring handler.
  EchoOff() {
    if (::tcgetattr(STDIN_FILENO, &savedTerminal) != 0) return;
    // Zero-initialised: empty signal mask and no flags, only the handler set.
    struct sigaction restore {};
    restore.sa_handler = &restoreTerminalAndDie;
    for (std::size_t i = 0; i < std::size(RESTORING_SIGNALS); ++i) {
      ::sigaction(RESTORING_SIGNALS[i], &restore, &previous_[i]);
    }
    installed_ = true;
    termios quiet = savedTerminal;
    // Only ECHO is cleared; canonical mode stays on, so getline still gets a whole edited line.
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  // The reverse of the constructor: the terminal is restored before the previous handlers return,
  // again leaving no moment with echo off and no handler.
  ~EchoOff() {
    if (!installed_) return;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    for (std::size_t i = 0; i < std::size(RESTORING_SIGNALS); ++i) {
      ::sigaction(RESTORING_SIGNALS[i], &previous_[i], nullptr);
    }
  }
  // A copy would restore the terminal and the handlers a second time from its own previous_.
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  // True only once the handlers were installed, which is also when previous_ holds real old
  // actions.
  bool installed_ = false;
  // The actions in place before EchoOff, one per entry of RESTORING_SIGNALS and in the same order.
  struct sigaction previous_[std::size(RESTORING_SIGNALS)]{};
};

}  // namespace

// The flush makes the prompt appear before the blocking read.
std::optional<std::string> TerminalConsole::readLine(const std::string& prompt) {
  std::cout << prompt << std::flush;
  return readStandardInput();
}

std::optional<std::string> TerminalConsole::readSecret(const std::string& prompt) {
  std::cout << prompt << std::flush;
  // Piped input is read as a plain line and gets no extra line break afterwards.
  if (::isatty(STDIN_FILENO) == 0) return readStandardInput();
  std::optional<std::string> secret;
  {
    // The inner scope ends echo-off, through the destructor, before the line break below is
    // printed.
    EchoOff quiet;
    secret = readStandardInput();
  }
  // The line break the user typed was not echoed.
  std::cout << '\n';
  return secret;
}

// Each call works on a freshly constructed Device.
void AccountDevices::create() { Device().setDevice(); }
void AccountDevices::remove() { Device().deleteDevice(); }

unsigned SetupHost::systemEffectiveUserId() { return ::geteuid(); }

// An existing file is emptied too, so this erases stored credentials.
void SetupHost::createEmptyFile(const std::string& path) { writeFileAtomically(path, "", 0600); }

// console, devices and runner are kept by reference and must outlive this object; host is moved
// in.
AccountSetup::AccountSetup(Console& console, DeviceService& devices, CommandRunner& runner,
                           SetupHost host)
    : console_(console), devices_(devices), runner_(runner), host_(std::move(host)) {}

// Nothing is created before the root check. A missing config.ini skips the override question; when
// it exists, any answer but y keeps it and only the ownership hand-over runs, unless firstInstall
// still forces account and device creation.
void AccountSetup::setup() {
  requireSuperuser();
  Helpers helpers(runner_);
  bool firstInstall = helpers.createDirectory(BaseConfiguration::APP_HOME_DIR());
  helpers.createDirectory(BaseConfiguration::APP_LOGS_DIR());
  helpers.createDirectory(BaseConfiguration::APP_OPENVPN_DIR());

  bool configExists = helpers.fileExist(configPath());
  bool makeConfig =
      !configExists || askYes("Do you want to override the original configuration file? [Y/n]: ");
  if (firstInstall || (makeConfig && !configExists)) {
    createAccount();
    createDevice();
  } else if (makeConfig) {
    reconfigure();
  }
  // Runs on every path, also when nothing was reconfigured.
  handOverHome();
  std::cout << "Install completed ...\n";
}

// A missing section skips its question. createAccount(false) reports a changed username, which
// forces a new device without asking.
void AccountSetup::reconfigure() {
  bool newDevice = false;
  Config config;
  if (!config.hasSection("account") ||
      askYes("Do you want to change the credentials for the Norvane account? [Y/n]: ")) {
    newDevice = createAccount(false);
  }
  if (newDevice || !config.hasSection("device") ||
      askYes("Do you want to change the device? [Y/n]: ")) {
    createDevice();
  }
}

// The token file is deleted before any prompt. Only a new install creates or empties config.ini;
// with isNewInstall false the existing file keeps its other entries and gets the new credentials.
bool AccountSetup::createAccount(bool isNewInstall, int retryCount) {
  Helpers().deleteFile(BaseConfiguration::APP_HOME_DIR() + "/token");
  std::cout << "Setup account ...\n";
  if (isNewInstall) createConfigFile(retryCount);

  std::optional<std::string> username = nonEmptyVariable("NV_USERNAME");
  // answer() throws INPUT_ENDED when standard input has ended, so a dereference below never meets
  // an empty optional.
  if (!username) username = answer(console_.readLine("Enter Norvane username and press [ENTER]: "));
  std::optional<std::string> password = nonEmptyVariable("NV_PASSWORD");
  if (!password) {
    password = answer(console_.readSecret("Enter Norvane password and press [ENTER]: "));
  }

  // On a new install this reads the file just emptied by createConfigFile.
  Config config;
  // Always false on a new install. Otherwise true when no username is stored or it differs, e.g.
  // stored "demo" and entered "demo2".
  bool newDevice = !isNewInstall && (!config.hasKey("account", "username") ||
                                     config.getConfig("account", "username") != *username);
  config.setConfig("account", "username", *username).setConfig("account", "password", *password);
  config.writeConfigFile();
  return newDevice;
}

// The first attempt prints nothing; messages start with the retries, numbered from retryCount.
void AccountSetup::createConfigFile(int retryCount) const {
  Helpers helpers;
  host_.emptyFile(configPath());
  if (helpers.fileExist(configPath())) return;
  while (retryCount < CONFIG_RETRY_LIMIT) {
    std::cout << fmt::format("Configuration file is missing. Retry {}\n", retryCount);
    ++retryCount;
    host_.emptyFile(configPath());
    if (helpers.fileExist(configPath())) {
      std::cout << "Configuration file succesfully created\n";
      return;
    }
  }
  std::cout << MISSING_CONFIG_HELP << '\n';
  // The run ends with status 0 after the help text.
  throw Exit{0};
}

void AccountSetup::createDevice() { devices_.create(); }

// The device is removed from the account only when the user agrees to delete the configuration,
// and before the home directory goes.
void AccountSetup::uninstall() {
  requireSuperuser();
  std::cout << "Prepare to remove local files ...\n";
  const std::string& home = BaseConfiguration::APP_HOME_DIR();
  if (Helpers().directoryExist(home) &&
      askYes("Do you want to remove the configuration files for Norvane application? [Y/n]: ")) {
    devices_.remove();
    // The error_code overload makes remove_all report failure there instead of throwing, and the
    // code does not look at it.
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
  }
  std::cout << "Uninstalling Norvane VPN ...\n";
  std::cout << "Removing symlink ...\n";
  // Throws on any failure other than a missing link, which stops uninstall before the installation
  // directory is removed.
  removeCommandLink();
  if (Helpers().directoryExist(host_.baseDir)) {
    std::error_code ignored;
    std::filesystem::remove_all(host_.baseDir, ignored);
  }
  std::cout << "Uninstall completed ...\n";
}

// A missing link is no reason to stop: the installation directory still goes.
void AccountSetup::removeCommandLink() const {
  // errno is read only after unlink has failed, thanks to the short-circuit.
  if (::unlink(host_.commandLink.c_str()) == 0 || errno == ENOENT) return;
  throw Error(fmt::format("Cannot delete \"{}\": {}", host_.commandLink, std::strerror(errno)));
}

void AccountSetup::requireSuperuser() const {
  // Through host_, so a test can supply any user id; any id but 0 ends the run with status 0.
  if (host_.effectiveUserId() == 0) return;
  std::cout << SUDO_REQUIRED;
  throw Exit{0};
}

bool AccountSetup::askYes(const std::string& question) {
  // Only an answer that toLower turns into exactly "y" is yes; "yes", "n" or an empty line are all
  // no.
  return toLower(answer(console_.readLine(question))) == "y";
}

std::string AccountSetup::answer(std::optional<std::string> line) const {
  // Takes the optional by value so the string can be moved out.
  if (!line) throw Error(INPUT_ENDED);
  return std::move(*line);
}

// chown and chmod get the names as arguments: a user name from the environment never reaches
// a shell.
void AccountSetup::handOverHome() const {
  Helpers helpers(runner_);
  const std::string& home = BaseConfiguration::APP_HOME_DIR();
  // "--" ends the options, so a user name that starts with '-' stays an operand. E.g.
  // SUDO_USER=alice with a group alice gives "alice:alice".
  helpers.executeProgram({"chown", "-R", "--", ownerOf(invokingUser()), home});
  helpers.executeProgram({"chmod", "-R", "700", "--", home});
  // The openvpn directory under baseDir also gets mode 700, but keeps its owner.
  helpers.executeProgram({"chmod", "-R", "700", "--", host_.baseDir + "/openvpn"});
}

std::string AccountSetup::invokingUser() {
  if (std::optional<std::string> sudoUser = nonEmptyVariable("SUDO_USER")) return *sudoUser;
  const passwd* entry = ::getpwuid(::getuid());
  // A real uid with no passwd entry gives its number as text, e.g. "1001".
  return entry != nullptr ? entry->pw_name : std::to_string(::getuid());
}

std::string AccountSetup::ownerOf(const std::string& userName) {
  // E.g. "alice" with a group "alice" gives "alice:alice"; "bob" without one and with primary gid
  // 100 named "users" gives "bob:users", or "bob:100" when gid 100 has no group entry.
  if (::getgrnam(userName.c_str()) != nullptr) return userName + ":" + userName;
  // No group of the user's name: the user's primary group. An unknown user keeps the name
  // for both, and chown refuses it.
  const passwd* user = ::getpwnam(userName.c_str());
  if (user == nullptr) return userName + ":" + userName;
  const group* primary = ::getgrgid(user->pw_gid);
  return userName + ":" + (primary != nullptr ? primary->gr_name : std::to_string(user->pw_gid));
}

namespace {

// The static console and devices live for the whole run, so the references held by each returned
// AccountSetup stay valid. The runner and host take their defaults.
AccountSetup systemSetup() {
  static TerminalConsole console;
  static AccountDevices devices;
  return AccountSetup(console, devices);
}

}  // namespace

// Each wrapper builds a new AccountSetup for its one call.
void setup() { systemSetup().setup(); }
bool createAccount(bool isNewInstall, int retryCount) {
  return systemSetup().createAccount(isNewInstall, retryCount);
}
void createDevice() { systemSetup().createDevice(); }
void uninstall() { systemSetup().uninstall(); }

}  // namespace norvane
