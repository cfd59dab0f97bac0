#pragma once

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace norvane {

/// The process-wide key/value store; every operation acts on the one store.
class Registry {
 public:
  using List = std::vector<std::string>;
  using Groups = std::map<std::string, List>;
  /// std::monostate is a key registered with no value.
  using Value = std::variant<std::monostate, std::string, List, Groups>;
  using Store = std::map<std::string, Value>;

  static Store& getRegistry();
  static Registry& set(const std::string& key, Value value);
  /// The stored value; `fallback` only when the key is not registered at all.
  static Value get(const std::string& key, Value fallback = std::monostate{});
  /// The stored text, or std::nullopt when the key is missing or holds no text.
  static std::optional<std::string> getText(const std::string& key);
  static void append(const std::string& key, const std::string& value,
                     const std::string& group = "");
  static bool isRegistered(const std::string& key);
  /// Empties the whole store; the key is accepted for symmetry and not used.
  static Registry& reset(const std::string& key = "");

 private:
  static Registry& instance();
};

}  // namespace norvane
