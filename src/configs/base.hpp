#pragma once

#include <string>
#include <string_view>

namespace norvane {

/// Version, name and the directories of the installation and of the invoking user.
class BaseConfiguration {
 public:
  static constexpr std::string_view VERSION = "1.5.0";
  static constexpr std::string_view APP_NAME = "norvane";
  static constexpr std::string_view APP_BASE_DIR = "/usr/local/norvane";

  static const std::string& USER_HOME_DIR();
  static const std::string& APP_HOME_DIR();
  static const std::string& APP_LOGS_DIR();
  static const std::string& APP_OPENVPN_DIR();

  /// "/home/" + SUDO_USER when it is set and not empty, otherwise "/home/" + USER.
  static std::string userHomeDirFor(const char* sudoUser, const char* user);
};

}  // namespace norvane
