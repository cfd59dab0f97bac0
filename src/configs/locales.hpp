/*
 * Maps an index to each of the ten language codes the country-name table holds, with en, the
 * default, at 0.
 */
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace norvane {

/// The languages the country-name table holds.
class LocalesConfiguration {
 public:
  static constexpr std::string_view DEFAULT_LOCALE = "en";
  static inline const std::map<int, std::string> ALLOWED_LOCALES = {
      {0, "en"}, {1, "de"}, {2, "es"}, {3, "fr"}, {4, "it"},
      {5, "nl"}, {6, "pl"}, {7, "pt"}, {8, "ro"}, {9, "ru"}};
};

}  // namespace norvane
