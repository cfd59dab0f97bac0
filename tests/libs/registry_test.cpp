/*
 * Tests the static Registry, a store of variant values shared by all callers. Each test starts
 * from reset() so values from other tests cannot leak in.
 */
#include "libs/registry.hpp"

#include <gtest/gtest.h>

#include "libs/errors.hpp"

namespace norvane {
namespace {

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { Registry::reset(); }
};

TEST_F(RegistryTest, GetGivesTheValueOrTheDefault) {
  EXPECT_TRUE(std::holds_alternative<std::monostate>(Registry::get("ENV")));
  EXPECT_EQ(Registry::get("ENV", std::string("x")), Registry::Value(std::string("x")));
  // A stored monostate counts as set: get then returns it instead of the default. set returns the
  // Registry, so calls chain.
  Registry::set("ENV", std::monostate{}).set("OTHER", std::string("b"));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(Registry::get("ENV", std::string("x"))));
  EXPECT_EQ(Registry::getText("OTHER"), "b");
}

TEST_F(RegistryTest, AppendToListsAndGroups) {
  Registry::set("groups", Registry::Groups{});
  // With a group name the value goes onto that group's list; without one, append extends a List.
  Registry::append("groups", "1", "g");
  Registry::append("groups", "2", "g");
  EXPECT_EQ(std::get<Registry::Groups>(Registry::get("groups")),
            (Registry::Groups{{"g", {"1", "2"}}}));
  Registry::set("list", Registry::List{"1"});
  Registry::append("list", "value");
  EXPECT_EQ(std::get<Registry::List>(Registry::get("list")), (Registry::List{"1", "value"}));
}

TEST_F(RegistryTest, AppendToAnUnknownKeyFailsAndChangesNothing) {
  try {
    // An unknown key raises an Error and is not registered as a side effect.
    Registry::append("missing", "1");
    FAIL() << "append did not raise";
  } catch (const Error& error) {
    EXPECT_STREQ(error.what(), "Key \"missing\" is not Registered");
  }
  EXPECT_FALSE(Registry::isRegistered("missing"));
}

TEST_F(RegistryTest, ResetEmptiesEveryKey) {
  Registry::set("ENV", std::string("live")).set("other", std::string("x"));
  // Even with a key argument, reset empties the whole registry, as the two checks below show.
  Registry::reset("other");
  EXPECT_FALSE(Registry::isRegistered("ENV"));
  EXPECT_TRUE(Registry::getRegistry().empty());
}

}  // namespace
}  // namespace norvane
