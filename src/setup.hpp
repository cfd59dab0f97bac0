#pragma once

#include <functional>
#include <optional>
#include <string>

#include "configs/base.hpp"
#include "libs/command_runner.hpp"

namespace norvane {

/// Where setup shows its questions and reads the answers.
class Console {
 public:
  virtual ~Console() = default;

  /// Shows `prompt` without a line break and reads one line, without its line break.
  /// std::nullopt when standard input has ended before anything was read.
  virtual std::optional<std::string> readLine(const std::string& prompt) = 0;
  /// The same, without echo when the input is a terminal.
  virtual std::optional<std::string> readSecret(const std::string& prompt) = 0;
};

/// The console of a real run: prompts on standard output, answers from standard input.
class TerminalConsole : public Console {
 public:
  std::optional<std::string> readLine(const std::string& prompt) override;
  /// Turns echo off on standard input when it is a terminal; otherwise reads a plain line.
  std::optional<std::string> readSecret(const std::string& prompt) override;
};

/// The device operations of setup and uninstall, which sign in and talk to the service.
class DeviceService {
 public:
  virtual ~DeviceService() = default;

  /// Registers this machine as a new device of the stored account, with its credentials file.
  virtual void create() = 0;
  /// Removes this machine's device from the account when it is registered.
  virtual void remove() = 0;
};

/// The device operations through `Device`, against the service's API.
class AccountDevices : public DeviceService {
 public:
  void create() override;
  void remove() override;
};

/// The places and facts of the host that setup and uninstall use; the defaults are the real ones.
struct SetupHost {
  static unsigned systemEffectiveUserId();
  /// Creates the file empty, or empties it, with mode 0600.
  static void createEmptyFile(const std::string& path);

  std::function<unsigned()> effectiveUserId = &SetupHost::systemEffectiveUserId;
  std::function<void(const std::string&)> emptyFile = &SetupHost::createEmptyFile;
  /// The installed command that uninstall removes.
  std::string commandLink = "/usr/bin/norvanevpn";
  /// The installation directory.
  std::string baseDir{BaseConfiguration::APP_BASE_DIR};
};

/// Setup and uninstall of the invoking user's configuration, account credentials and device.
class AccountSetup {
 public:
  AccountSetup(Console& console, DeviceService& devices,
               CommandRunner& runner = SystemCommandRunner::instance(), SetupHost host = {});

  void setup();
  /// Asks for the credentials and stores them; true when the device must be registered anew.
  bool createAccount(bool isNewInstall = true, int retryCount = 1);
  void createDevice();
  void uninstall();

  /// The owner given to the per-user directory, as "user:group" for chown.
  static std::string ownerOf(const std::string& userName);
  /// SUDO_USER when it is set and not empty, otherwise the real user's name.
  static std::string invokingUser();

 private:
  void requireSuperuser() const;
  bool askYes(const std::string& question);
  std::string answer(std::optional<std::string> line) const;
  void reconfigure();
  void createConfigFile(int retryCount) const;
  void handOverHome() const;
  void removeCommandLink() const;

  Console& console_;
  DeviceService& devices_;
  CommandRunner& runner_;
  SetupHost host_;
};

/// The help printed when config.ini cannot be created.
extern const char* const MISSING_CONFIG_HELP;
/// The error raised when standard input ends at a prompt.
extern const char* const INPUT_ENDED;

// The operations of a real run, on the terminal and the service.
void setup();
bool createAccount(bool isNewInstall = true, int retryCount = 1);
void createDevice();
void uninstall();

}  // namespace norvane
