#pragma once

#include <optional>
#include <string>

#include "libs/user.hpp"

namespace norvane {

/// Country names in the object's language.
class Locales : public User {
 public:
  explicit Locales(const std::optional<std::string>& language = std::nullopt);

  void setLanguage(const std::string& language);
  const std::string& getLanguage() const { return language_; }
  /// The name of an upper-case country code; raises when the code or language is unknown.
  std::string translateCountryCode(const std::string& countryCode) const;
  std::string translate(const std::string& content) const { return content; }

 private:
  std::string language_;
};

}  // namespace norvane
