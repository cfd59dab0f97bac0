/*
 * Tests two lookups: the home directory built from the SUDO_USER and USER values, and a deployment
 * setting chosen from an environment value, a settings file and a built-in default.
 */
#include "configs/base.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "configs/api.hpp"
#include "configs/servers.hpp"
#include "configs/services.hpp"
#include "support/temp_dir.hpp"

namespace norvane {
namespace {

// An empty or null first name falls back to the second; with both null only the "/home/" prefix is
// checked.
TEST(BaseConfigurationTest, HomeDirectoryComesFromSudoUserThenUser) {
  EXPECT_EQ(BaseConfiguration::userHomeDirFor("alice", "root"), "/home/alice");
  EXPECT_EQ(BaseConfiguration::userHomeDirFor("", "bob"), "/home/bob");
  EXPECT_EQ(BaseConfiguration::userHomeDirFor(nullptr, "root"), "/home/root");
  EXPECT_EQ(BaseConfiguration::userHomeDirFor(nullptr, nullptr).rfind("/home/", 0), 0u);
}

// The environment value wins when non-empty, then the file entry when non-empty; an empty entry,
// an absent key or a missing file each give the default.
TEST(ApiConfigurationTest, DeploymentSettingOrder) {
  ScopedTempDir dir;
  std::string settings = dir.path().string() + "/settings.ini";
  std::ofstream(settings) << "[deployment]\napi_url = https://file/v2\ndialup_domain =\n";
  EXPECT_EQ(resolveDeploymentSetting("https://env/v2", settings, "api_url", "built-in"),
            "https://env/v2");
  EXPECT_EQ(resolveDeploymentSetting("", settings, "api_url", "built-in"), "https://file/v2");
  EXPECT_EQ(resolveDeploymentSetting(nullptr, settings, "dialup_domain", "built-in"), "built-in");
  EXPECT_EQ(resolveDeploymentSetting(nullptr, settings, "app_key", "built-in"), "built-in");
  EXPECT_EQ(resolveDeploymentSetting(nullptr, dir.path().string() + "/none", "api_url", ""), "");
}

}  // namespace
}  // namespace norvane
