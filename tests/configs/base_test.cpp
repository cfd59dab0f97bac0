#include "configs/base.hpp"

#include <gtest/gtest.h>

#include "configs/api.hpp"
#include "configs/servers.hpp"
#include "configs/services.hpp"

namespace norvane {
namespace {

TEST(BaseConfigurationTest, HomeDirectoryComesFromSudoUserThenUser) {
  EXPECT_EQ(BaseConfiguration::userHomeDirFor("alice", "root"), "/home/alice");
  EXPECT_EQ(BaseConfiguration::userHomeDirFor("", "bob"), "/home/bob");
  EXPECT_EQ(BaseConfiguration::userHomeDirFor(nullptr, "root"), "/home/root");
  EXPECT_EQ(BaseConfiguration::userHomeDirFor(nullptr, nullptr).rfind("/home/", 0), 0u);
}

TEST(ApiConfigurationTest, DeploymentSettingPrefersTheEnvironment) {
  EXPECT_EQ(resolveDeploymentSetting("https://env/v2", "/nonexistent", "api_url", "built-in"),
            "https://env/v2");
  EXPECT_EQ(resolveDeploymentSetting("", "/nonexistent", "api_url", "built-in"), "built-in");
  EXPECT_EQ(resolveDeploymentSetting(nullptr, "/nonexistent", "api_url", "built-in"), "built-in");
}

}  // namespace
}  // namespace norvane
