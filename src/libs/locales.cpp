/*
 * Turns country codes into country names in one language. The object starts on the default locale,
 * setLanguage lower-cases any other code, and translateCountryCode finds the country's record and
 * picks the name at the index ALLOWED_LOCALES lists for the language.
 */
#include "libs/locales.hpp"

#include <fmt/format.h>

#include "configs/locales.hpp"
#include "libs/errors.hpp"
#include "libs/text.hpp"
#include "locales/countries.hpp"

namespace norvane {
namespace {

std::size_t languageIndex(const std::string& language) {
  for (const auto& [index, code] : LocalesConfiguration::ALLOWED_LOCALES) {
    if (code == language) return static_cast<std::size_t>(index);
  }
  // An unknown language is accepted by setLanguage and only fails here, at translation.
  throw Error(fmt::format("No country names in the language \"{}\".", language));
}

}  // namespace

Locales::Locales(const std::optional<std::string>& language)
    : language_(LocalesConfiguration::DEFAULT_LOCALE) {
  if (language) setLanguage(*language);
}

void Locales::setLanguage(const std::string& language) {
  // The default locale is kept as it is; any other code, such as "FR", is stored as "fr".
  if (language != LocalesConfiguration::DEFAULT_LOCALE) language_ = toLower(language);
}

std::string Locales::translateCountryCode(const std::string& countryCode) const {
  const CountryNames* country = findCountry(countryCode);
  if (country == nullptr) throw Error(fmt::format("Unknown country code \"{}\".", countryCode));
  return std::string(country->names.at(languageIndex(language_)));
}

}  // namespace norvane
