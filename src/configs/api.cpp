/*
 * Resolves the deployment's API URL, application key and dial-up domain. Each is taken from a
 * non-empty environment variable, else from a non-empty [deployment] value in the settings file,
 * else from the built-in default. Each accessor keeps its result in a function-local static, so
 * the lookup runs once per process on first use and later changes to the environment or the file
 * are not seen.
 */
#include "configs/api.hpp"

#include <cstdlib>
#include <filesystem>

#include "configs/base.hpp"
#include "libs/config.hpp"
#include "deployment_defaults.hpp"

namespace norvane {

std::string resolveDeploymentSetting(const char* environmentValue, const std::string& settingsFile,
                                     const std::string& settingsKey,
                                     const std::string& builtInValue) {
  if (environmentValue != nullptr && *environmentValue != '\0') return environmentValue;
  // A missing file or key, or an empty value, falls through to the built-in value; for example,
  // NORVANE_APP_KEY set to empty text with no settings file gives the built-in key.
  if (std::filesystem::exists(settingsFile)) {
    Config settings(settingsFile);
    if (settings.hasKey("deployment", settingsKey)) {
      std::string value = settings.getConfig("deployment", settingsKey);
      if (!value.empty()) return value;
    }
  }
  return builtInValue;
}

std::string ApiConfiguration::settingsPath() {
  return std::string(BaseConfiguration::APP_BASE_DIR) + "/settings.ini";
}

const std::map<std::string, std::string>& ApiConfiguration::API_URL() {
  static const std::map<std::string, std::string> urls = {
      {std::string(DEFAULT_ENVIRONMENT),
       resolveDeploymentSetting(std::getenv("NORVANE_API_URL"), settingsPath(), "api_url",
                                deployment_defaults::API_URL)}};
  return urls;
}

const std::string& ApiConfiguration::API_KEY() {
  static const std::string key = resolveDeploymentSetting(
      std::getenv("NORVANE_APP_KEY"), settingsPath(), "app_key", deployment_defaults::APP_KEY);
  return key;
}

const std::string& ApiConfiguration::DIALUP_DOMAIN() {
  static const std::string domain =
      resolveDeploymentSetting(std::getenv("NORVANE_DIALUP_DOMAIN"), settingsPath(),
                               "dialup_domain", deployment_defaults::DIALUP_DOMAIN);
  return domain;
}

}  // namespace norvane
