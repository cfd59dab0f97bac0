/*
 * Implements the static key/value store: every member works on one map held in a function-local
 * static, and the setters return the single Registry instance so calls can chain. Values are text,
 * a list or named groups of lists; append grows an existing list or group and throws when the key
 * is missing or holds another kind.
 */
#include "libs/registry.hpp"

#include <fmt/format.h>

#include "libs/errors.hpp"

namespace norvane {

Registry& Registry::instance() {
  static Registry registry;
  return registry;
}

Registry::Store& Registry::getRegistry() {
  static Store store;
  return store;
}

Registry& Registry::set(const std::string& key, Value value) {
  getRegistry()[key] = std::move(value);
  return instance();
}

Registry::Value Registry::get(const std::string& key, Value fallback) {
  auto found = getRegistry().find(key);
  // Returns a copy, so changing the result leaves the store as it was.
  return found == getRegistry().end() ? fallback : found->second;
}

std::optional<std::string> Registry::getText(const std::string& key) {
  auto found = getRegistry().find(key);
  if (found == getRegistry().end()) return std::nullopt;
  if (const auto* text = std::get_if<std::string>(&found->second)) return *text;
  return std::nullopt;
}

void Registry::append(const std::string& key, const std::string& value, const std::string& group) {
  auto found = getRegistry().find(key);
  if (found == getRegistry().end()) throw Error(fmt::format("Key \"{}\" is not Registered", key));
  Value& stored = found->second;
  // An empty group targets a plain list; a named group is created on its first append.
  if (group.empty()) {
    auto* list = std::get_if<List>(&stored);
    if (list == nullptr) throw Error(fmt::format("Key \"{}\" does not hold a list", key));
    list->push_back(value);
    return;
  }
  auto* groups = std::get_if<Groups>(&stored);
  if (groups == nullptr) throw Error(fmt::format("Key \"{}\" does not hold groups", key));
  (*groups)[group].push_back(value);
}

bool Registry::isRegistered(const std::string& key) { return getRegistry().contains(key); }

Registry& Registry::reset(const std::string& /*key*/) {
  getRegistry().clear();
  return instance();
}

}  // namespace norvane
