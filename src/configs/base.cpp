/*
 * Works out the invoking user's home directory and the application directories under it, each
 * computed once on first use and then kept.
 */
#include "configs/base.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "libs/errors.hpp"

namespace norvane {

std::string BaseConfiguration::userHomeDirFor(const char* sudoUser, const char* user) {
  // SUDO_USER is checked first so a run under sudo uses the invoking user's home, not root's; the
  // home is always built as /home/<name>, never read from the password entry.
  if (sudoUser != nullptr && *sudoUser != '\0') return std::string("/home/") + sudoUser;
  if (user != nullptr && *user != '\0') return std::string("/home/") + user;
  // Neither variable is set (cron, a bare environment): fall back to the real user's name.
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_name != nullptr) {
    return std::string("/home/") + entry->pw_name;
  }
  throw Error("Cannot tell the invoking user: neither SUDO_USER nor USER is set.");
}

const std::string& BaseConfiguration::USER_HOME_DIR() {
  static const std::string dir = userHomeDirFor(std::getenv("SUDO_USER"), std::getenv("USER"));
  return dir;
}

const std::string& BaseConfiguration::APP_HOME_DIR() {
  static const std::string dir = USER_HOME_DIR() + "/.norvane";
  return dir;
}

const std::string& BaseConfiguration::APP_LOGS_DIR() {
  static const std::string dir = APP_HOME_DIR() + "/logs";
  return dir;
}

const std::string& BaseConfiguration::APP_OPENVPN_DIR() {
  static const std::string dir = APP_HOME_DIR() + "/openvpn";
  return dir;
}

}  // namespace norvane
