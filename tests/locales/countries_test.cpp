/*
 * Checks the static country name table. Codes must be sorted, unique and made of two upper-case
 * letters. `findCountry` does an exact lookup that returns a pointer into `countryList` or null.
 * Chosen codes must be present or absent, and reference rows are checked in all ten locales. Every
 * name must be non-empty, valid UTF-8, and the Russian column must contain Cyrillic.
 */
#include "locales/countries.hpp"

#include <gtest/gtest.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <functional>

#include "configs/locales.hpp"

namespace norvane {
namespace {

using Names = std::array<std::string_view, 10>;

// ICU's `fromUTF8` replaces ill-formed byte sequences with U+FFFD, and the UTF-8 test below
// searches for that character.
icu::UnicodeString decode(std::string_view text) {
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

// Scans UTF-16 code units for the basic Cyrillic block U+0400 to U+04FF. A single unit in that
// range is enough.
bool hasCyrillic(std::string_view text) {
  icu::UnicodeString decoded = decode(text);
  for (int32_t i = 0; i < decoded.length(); ++i) {
    if (decoded[i] >= 0x0400 && decoded[i] <= 0x04FF) return true;
  }
  return false;
}

TEST(CountryListTest, CodesAreSortedUniqueAndUpperCase) {
  EXPECT_EQ(countryList.front().code, "AD");
  EXPECT_EQ(countryList.back().code, "ZW");
  // `greater_equal` finds the first neighbour pair that is not strictly rising. Finding none
  // proves ascending order and also uniqueness.
  EXPECT_EQ(
      std::ranges::adjacent_find(countryList, std::ranges::greater_equal{}, &CountryNames::code),
      countryList.end());
  for (const auto& row : countryList) {
    EXPECT_TRUE(row.code.size() == 2 &&
                std::ranges::all_of(row.code, [](char c) { return c >= 'A' && c <= 'Z'; }))
        << row.code;
  }
}

TEST(CountryListTest, FindCountryIsExactAndCaseSensitive) {
  for (const auto& row : countryList) {
    // Comparing pointers checks that `findCountry` returns the row inside `countryList` itself.
    EXPECT_EQ(findCountry(row.code), &row) << row.code;
  }
  // Lower-case, mixed-case, empty, one-letter, three-letter and unlisted two-letter codes must all
  // miss.
  for (std::string_view missing : {"de", "De", "", "D", "DEU", "AA", "ZZ"}) {
    EXPECT_EQ(findCountry(missing), nullptr) << missing;
  }
}

TEST(CountryListTest, CuracaoIsAnAndTheNewerCodesAreAbsent) {
  ASSERT_NE(findCountry("AN"), nullptr);
  EXPECT_EQ(findCountry("AN")->names[0], "Curaçao");
  ASSERT_NE(findCountry("GB"), nullptr);
  // UK is absent even though GB is present, so lookups take no aliases.
  for (std::string_view absent : {"BQ", "CW", "SS", "SX", "XK", "UK"}) {
    EXPECT_EQ(findCountry(absent), nullptr) << absent;
  }
}

TEST(CountryListTest, ReferenceRowsInAllLanguages) {
  struct Row {
    std::string_view code;
    Names names;
  };
  const Row rows[] = {
      {"DE",
       {"Germany", "Deutschland", "Alemania", "Allemagne", "Germania", "Duitsland", "Niemcy",
        "Alemanha", "Germania", "Германия"}},
      {"GB",
       {"United Kingdom", "Vereinigtes Königreich", "Reino Unido", "Royaume-Uni", "Regno Unito",
        "Verenigd Koninkrijk", "Wielka Brytania", "Reino Unido", "Regatul Unit", "Великобритания"}},
      {"US",
       {"United States", "Vereinigte Staaten", "Estados Unidos", "États-Unis", "Stati Uniti",
        "Verenigde Staten", "Stany Zjednoczone", "Estados Unidos", "Statele Unite ale Americii",
        "Соединенные Штаты"}},
      {"AN",
       {"Curaçao", "Curaçao", "Curazao", "Curaçao", "Curaçao", "Curaçao", "Curaçao", "Curaçao",
        "Curaçao", "Кюрасао"}},
      {"CI",
       {"C\u00f4te d\u2019Ivoire", "Côte d’Ivoire", "Côte d’Ivoire", "Côte d’Ivoire",
        "Costa d’Avorio", "Ivoorkust", "Côte d’Ivoire", "Costa do Marfim", "Côte d’Ivoire",
        "Кот-д’Ивуар"}},
      {"KR",
       {"South Korea", "Südkorea", "Corea del Sur", "Corée du Sud", "Corea del Sud", "Zuid-Korea",
        "Korea Południowa", "Coreia do Sul", "Coreea de Sud", "Республика Корея"}},
  };
  // Comparing the whole array checks all ten locale columns at once, in locale order.
  for (const auto& [code, names] : rows) {
    const CountryNames* row = findCountry(code);
    ASSERT_NE(row, nullptr) << code;
    EXPECT_EQ(row->names, names) << code;
  }
}

TEST(CountryListTest, EnglishNamesKeepTheirPunctuation) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"AG", "Antigua & Barbuda"},     {"CD", "Congo - Kinshasa"},
      {"CG", "Congo - Brazzaville"},   {"CI", "C\u00f4te d\u2019Ivoire"},
      {"UM", "U.S. Outlying Islands"}, {"MM", "Myanmar (Burma)"},
      {"BL", "St. Barth\u00e9lemy"},   {"HK", "Hong Kong"},
  };
  for (const auto& [code, english] : cases) {
    ASSERT_NE(findCountry(code), nullptr) << code;
    EXPECT_EQ(findCountry(code)->names[0], english) << code;
  }
}

TEST(CountryListTest, EveryNameIsValidUtf8AndRussianIsCyrillic) {
  // The name arrays follow the order of `ALLOWED_LOCALES`, and the assertion pins index 9 to ru
  // before the Cyrillic check relies on it.
  const std::size_t russian = 9;
  ASSERT_EQ(LocalesConfiguration::ALLOWED_LOCALES.at(russian), "ru");
  for (const auto& row : countryList) {
    for (std::string_view name : row.names) {
      EXPECT_FALSE(name.empty()) << row.code;
      // A U+FFFD in the decoded text means the stored bytes were not valid UTF-8.
      EXPECT_EQ(decode(name).indexOf(char16_t{0xFFFD}), -1) << row.code << " " << name;
    }
    EXPECT_TRUE(hasCyrillic(row.names[russian])) << row.code << " " << row.names[russian];
  }
}

}  // namespace
}  // namespace norvane
