#pragma once

#include <map>
#include <string>
#include <string_view>

namespace norvane {

/// API environments, the application key and the dial-up domain of this deployment.
///
/// The deployment settings are read, first match wins, from the environment variables
/// NORVANE_API_URL, NORVANE_DIALUP_DOMAIN and NORVANE_APP_KEY, then from
/// <APP_BASE_DIR>/settings.ini, section [deployment], keys api_url, dialup_domain and app_key,
/// then from the values the build was configured with.
class ApiConfiguration {
 public:
  static constexpr std::string_view DEFAULT_ENVIRONMENT = "live";

  /// Environment name to API base URL; its keys are what --qa-mode accepts.
  static const std::map<std::string, std::string>& API_URL();
  static const std::string& API_KEY();
  static const std::string& DIALUP_DOMAIN();

  static std::string settingsPath();
};

/// One deployment setting, resolved from the environment, a settings file and a built-in value.
std::string resolveDeploymentSetting(const char* environmentValue, const std::string& settingsFile,
                                     const std::string& settingsKey,
                                     const std::string& builtInValue);

}  // namespace norvane
