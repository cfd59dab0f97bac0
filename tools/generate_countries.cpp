// Prints src/locales/countries.cpp: the English names listed below, the other nine languages from
// ICU's CLDR region names. Run it through tools/generate-countries.sh.

#include <fmt/core.h>
#include <unicode/locdspnm.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/uvernum.h>

#include <algorithm>
#include <array>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

// Index 0 of every Names row is English, following the order of LANGUAGES.
constexpr std::size_t LANGUAGE_COUNT = 10;
// Must equal the number of ENGLISH entries, which checkKeys enforces, and the array size written
// in PREAMBLE.
constexpr std::size_t COUNTRY_COUNT = 246;
// Line width that cppRow keeps to, measured in code points by columns.
constexpr std::size_t COLUMN_LIMIT = 100;

// Same order as LocalesConfiguration::ALLOWED_LOCALES.
constexpr std::array<const char*, LANGUAGE_COUNT> LANGUAGES = {"en", "de", "es", "fr", "it",
                                                               "nl", "pl", "pt", "ro", "ru"};

using Names = std::array<std::string, LANGUAGE_COUNT>;

// One key of the generated table with its exact English name; ENGLISH must be strictly ascending
// by code.
struct EnglishName {
  std::string_view code;
  std::string_view name;
};

// The table's keys and English names, word for word; only this column is ever shown.
constexpr EnglishName ENGLISH[] = {
    {"AD", "Andorra"},
    {"AE", "United Arab Emirates"},
    {"AF", "Afghanistan"},
    {"AG", "Antigua & Barbuda"},
    {"AI", "Anguilla"},
    {"AL", "Albania"},
    {"AM", "Armenia"},
    {"AN", "Curaçao"},
    {"AO", "Angola"},
    {"AQ", "Antarctica"},
    {"AR", "Argentina"},
    {"AS", "American Samoa"},
    {"AT", "Austria"},
    {"AU", "Australia"},
    {"AW", "Aruba"},
    {"AX", "Åland Islands"},
    {"AZ", "Azerbaijan"},
    {"BA", "Bosnia & Herzegovina"},
    {"BB", "Barbados"},
    {"BD", "Bangladesh"},
    {"BE", "Belgium"},
    {"BF", "Burkina Faso"},
    {"BG", "Bulgaria"},
    {"BH", "Bahrain"},
    {"BI", "Burundi"},
    {"BJ", "Benin"},
    {"BL", "St. Barthélemy"},
    {"BM", "Bermuda"},
    {"BN", "Brunei"},
    {"BO", "Bolivia"},
    {"BR", "Brazil"},
    {"BS", "Bahamas"},
    {"BT", "Bhutan"},
    {"BV", "Bouvet Island"},
    {"BW", "Botswana"},
    {"BY", "Belarus"},
    {"BZ", "Belize"},
    {"CA", "Canada"},
    {"CC", "Cocos (Keeling) Islands"},
    {"CD", "Congo - Kinshasa"},
    {"CF", "Central African Republic"},
    {"CG", "Congo - Brazzaville"},
    {"CH", "Switzerland"},
    {"CI", "Côte d’Ivoire"},
    {"CK", "Cook Islands"},
    {"CL", "Chile"},
    {"CM", "Cameroon"},
    {"CN", "China"},
    {"CO", "Colombia"},
    {"CR", "Costa Rica"},
    {"CU", "Cuba"},
    {"CV", "Cape Verde"},
    {"CX", "Christmas Island"},
    {"CY", "Cyprus"},
    {"CZ", "Czechia"},
    {"DE", "Germany"},
    {"DJ", "Djibouti"},
    {"DK", "Denmark"},
    {"DM", "Dominica"},
    {"DO", "Dominican Republic"},
    {"DZ", "Algeria"},
    {"EC", "Ecuador"},
    {"EE", "Estonia"},
    {"EG", "Egypt"},
    {"EH", "Western Sahara"},
    {"ER", "Eritrea"},
    {"ES", "Spain"},
    {"ET", "Ethiopia"},
    {"FI", "Finland"},
    {"FJ", "Fiji"},
    {"FK", "Falkland Islands"},
    {"FM", "Micronesia"},
    {"FO", "Faroe Islands"},
    {"FR", "France"},
    {"GA", "Gabon"},
    {"GB", "United Kingdom"},
    {"GD", "Grenada"},
    {"GE", "Georgia"},
    {"GF", "French Guiana"},
    {"GG", "Guernsey"},
    {"GH", "Ghana"},
    {"GI", "Gibraltar"},
    {"GL", "Greenland"},
    {"GM", "Gambia"},
    {"GN", "Guinea"},
    {"GP", "Guadeloupe"},
    {"GQ", "Equatorial Guinea"},
    {"GR", "Greece"},
    {"GS", "South Georgia & South Sandwich Islands"},
    {"GT", "Guatemala"},
    {"GU", "Guam"},
    {"GW", "Guinea-Bissau"},
    {"GY", "Guyana"},
    {"HK", "Hong Kong"},
    {"HM", "Heard & McDonald Islands"},
    {"HN", "Honduras"},
    {"HR", "Croatia"},
    {"HT", "Haiti"},
    {"HU", "Hungary"},
    {"ID", "Indonesia"},
    {"IE", "Ireland"},
    {"IL", "Israel"},
    {"IM", "Isle of Man"},
    {"IN", "India"},
    {"IO", "British Indian Ocean Territory"},
    {"IQ", "Iraq"},
    {"IR", "Iran"},
    {"IS", "Iceland"},
    {"IT", "Italy"},
    {"JE", "Jersey"},
    {"JM", "Jamaica"},
    {"JO", "Jordan"},
    {"JP", "Japan"},
    {"KE", "Kenya"},
    {"KG", "Kyrgyzstan"},
    {"KH", "Cambodia"},
    {"KI", "Kiribati"},
    {"KM", "Comoros"},
    {"KN", "St. Kitts & Nevis"},
    {"KP", "North Korea"},
    {"KR", "South Korea"},
    {"KW", "Kuwait"},
    {"KY", "Cayman Islands"},
    {"KZ", "Kazakhstan"},
    {"LA", "Laos"},
    {"LB", "Lebanon"},
    {"LC", "St. Lucia"},
    {"LI", "Liechtenstein"},
    {"LK", "Sri Lanka"},
    {"LR", "Liberia"},
    {"LS", "Lesotho"},
    {"LT", "Lithuania"},
    {"LU", "Luxembourg"},
    {"LV", "Latvia"},
    {"LY", "Libya"},
    {"MA", "Morocco"},
    {"MC", "Monaco"},
    {"MD", "Moldova"},
    {"ME", "Montenegro"},
    {"MF", "St. Martin"},
    {"MG", "Madagascar"},
    {"MH", "Marshall Islands"},
    {"MK", "Macedonia"},
    {"ML", "Mali"},
    {"MM", "Myanmar (Burma)"},
    {"MN", "Mongolia"},
    {"MO", "Macau SAR China"},
    {"MP", "Northern Mariana Islands"},
    {"MQ", "Martinique"},
    {"MR", "Mauritania"},
    {"MS", "Montserrat"},
    {"MT", "Malta"},
    {"MU", "Mauritius"},
    {"MV", "Maldives"},
    {"MW", "Malawi"},
    {"MX", "Mexico"},
    {"MY", "Malaysia"},
    {"MZ", "Mozambique"},
    {"NA", "Namibia"},
    {"NC", "New Caledonia"},
    {"NE", "Niger"},
    {"NF", "Norfolk Island"},
    {"NG", "Nigeria"},
    {"NI", "Nicaragua"},
    {"NL", "Netherlands"},
    {"NO", "Norway"},
    {"NP", "Nepal"},
    {"NR", "Nauru"},
    {"NU", "Niue"},
    {"NZ", "New Zealand"},
    {"OM", "Oman"},
    {"PA", "Panama"},
    {"PE", "Peru"},
    {"PF", "French Polynesia"},
    {"PG", "Papua New Guinea"},
    {"PH", "Philippines"},
    {"PK", "Pakistan"},
    {"PL", "Poland"},
    {"PM", "St. Pierre & Miquelon"},
    {"PN", "Pitcairn Islands"},
    {"PR", "Puerto Rico"},
    {"PS", "Palestinian Territories"},
    {"PT", "Portugal"},
    {"PW", "Palau"},
    {"PY", "Paraguay"},
    {"QA", "Qatar"},
    {"RE", "Réunion"},
    {"RO", "Romania"},
    {"RS", "Serbia"},
    {"RU", "Russia"},
    {"RW", "Rwanda"},
    {"SA", "Saudi Arabia"},
    {"SB", "Solomon Islands"},
    {"SC", "Seychelles"},
    {"SD", "Sudan"},
    {"SE", "Sweden"},
    {"SG", "Singapore"},
    {"SH", "St. Helena"},
    {"SI", "Slovenia"},
    {"SJ", "Svalbard & Jan Mayen"},
    {"SK", "Slovakia"},
    {"SL", "Sierra Leone"},
    {"SM", "San Marino"},
    {"SN", "Senegal"},
    {"SO", "Somalia"},
    {"SR", "Suriname"},
    {"ST", "São Tomé & Príncipe"},
    {"SV", "El Salvador"},
    {"SY", "Syria"},
    {"SZ", "Swaziland"},
    {"TC", "Turks & Caicos Islands"},
    {"TD", "Chad"},
    {"TF", "French Southern Territories"},
    {"TG", "Togo"},
    {"TH", "Thailand"},
    {"TJ", "Tajikistan"},
    {"TK", "Tokelau"},
    {"TL", "Timor-Leste"},
    {"TM", "Turkmenistan"},
    {"TN", "Tunisia"},
    {"TO", "Tonga"},
    {"TR", "Turkey"},
    {"TT", "Trinidad & Tobago"},
    {"TV", "Tuvalu"},
    {"TW", "Taiwan"},
    {"TZ", "Tanzania"},
    {"UA", "Ukraine"},
    {"UG", "Uganda"},
    {"UM", "U.S. Outlying Islands"},
    {"US", "United States"},
    {"UY", "Uruguay"},
    {"UZ", "Uzbekistan"},
    {"VA", "Vatican City"},
    {"VC", "St. Vincent & Grenadines"},
    {"VE", "Venezuela"},
    {"VG", "British Virgin Islands"},
    {"VI", "U.S. Virgin Islands"},
    {"VN", "Vietnam"},
    {"VU", "Vanuatu"},
    {"WF", "Wallis & Futuna"},
    {"WS", "Samoa"},
    {"YE", "Yemen"},
    {"YT", "Mayotte"},
    {"ZA", "South Africa"},
    {"ZM", "Zambia"},
    {"ZW", "Zimbabwe"},
};

// code is the table key; region is what ICU is asked for in its place.
struct Alias {
  std::string_view code;
  std::string_view region;
};

// ICU knows Curaçao only as CW, its code since 2010.
constexpr Alias ICU_REGION[] = {{"AN", "CW"}};

// The English column uses CLDR's short form for these ("Hong Kong", not "Hong Kong SAR China"),
// so the other languages do too.
constexpr std::string_view SHORT_FORM[] = {"HK"};

// names follow LANGUAGES, and names[0] must equal the ENGLISH name for the same code, or row
// throws.
struct PinnedRow {
  std::string_view code;
  std::array<std::string_view, LANGUAGE_COUNT> names;
};

// Rows that do not follow ICU. The first six are the reference rows, kept word for word whatever
// a newer CLDR says. MK and SZ: the English column keeps the names from before the renamings of
// 2019 and 2018, so the other languages do too. For SZ these are CLDR's variant names, except in
// Italian, whose variant is the formal "Regno di eSwatini".
constexpr PinnedRow PINNED[] = {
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
     {"Côte d’Ivoire", "Côte d’Ivoire", "Côte d’Ivoire", "Côte d’Ivoire", "Costa d’Avorio",
      "Ivoorkust", "Côte d’Ivoire", "Costa do Marfim", "Côte d’Ivoire", "Кот-д’Ивуар"}},
    {"KR",
     {"South Korea", "Südkorea", "Corea del Sur", "Corée du Sud", "Corea del Sud", "Zuid-Korea",
      "Korea Południowa", "Coreia do Sul", "Coreea de Sud", "Республика Корея"}},
    {"MK",
     {"Macedonia", "Mazedonien", "Macedonia", "Macédoine", "Macedonia", "Macedonië", "Macedonia",
      "Macedônia", "Macedonia", "Македония"}},
    {"SZ",
     {"Swaziland", "Swasiland", "Suazilandia", "Swaziland", "Swaziland", "Swaziland", "Suazi",
      "Suazilândia", "Swaziland", "Свазиленд"}},
};

// Row must be given explicitly because it cannot be deduced from rows; the projection compares
// each row's code with code. Returns a pointer into rows, or nullptr when no row matches.
template <typename Row>
const Row* findRow(const auto& rows, std::string_view code) {
  const auto* row = std::ranges::find(rows, code, &Row::code);
  return row == std::end(rows) ? nullptr : row;
}

std::string toUtf8(const icu::UnicodeString& text) {
  std::string result;
  // toUTF8String appends to result, so result must start empty.
  text.toUTF8String(result);
  return result;
}

// ICU answers an unknown region with the code itself, so that counts as a failure.
std::string icuName(const std::string& region, const char* language, bool shortForm) {
  // With shortForm, a LocaleDisplayNames instance set to short length gives the short region name.
  // A null instance leaves name empty, which the check below reports. Otherwise a locale with no
  // language and the region as its country gives the standard display name in the target language.
  icu::UnicodeString name;
  if (shortForm) {
    UDisplayContext length = UDISPCTX_LENGTH_SHORT;
    std::unique_ptr<icu::LocaleDisplayNames> names(
        icu::LocaleDisplayNames::createInstance(icu::Locale(language), &length, 1));
    if (names) {
      names->regionDisplayName(region.c_str(), name);
    }
  } else {
    icu::Locale("", region.c_str()).getDisplayCountry(icu::Locale(language), name);
  }
  std::string result = toUtf8(name);
  if (result.empty() || result == region) {
    throw std::runtime_error(fmt::format("ICU has no {} name for {}", language, region));
  }
  return result;
}

Names icuRow(std::string_view code) {
  // The alias changes only what ICU is asked for. SHORT_FORM and the table key still use code, so
  // AN stays AN in the output.
  const auto* alias = findRow<Alias>(ICU_REGION, code);
  std::string region(alias ? alias->region : code);
  bool shortForm = std::ranges::find(SHORT_FORM, code) != std::end(SHORT_FORM);
  Names names;
  // English is fetched as well, although row replaces it. A region without an ICU English name
  // therefore still stops the run.
  for (std::size_t i = 0; i < LANGUAGE_COUNT; ++i) {
    names[i] = icuName(region, LANGUAGES[i], shortForm);
  }
  return names;
}

// Says on stderr where a pinned row departs from ICU, so that an ICU upgrade shows what it changes.
Names pinnedRow(const PinnedRow& pinned, const Names& fromIcu) {
  Names names;
  // Column 0 is not compared because it never comes from ICU. A departure is only reported, and
  // the pinned text is still returned.
  for (std::size_t i = 0; i < LANGUAGE_COUNT; ++i) {
    names[i] = pinned.names[i];
    if (i > 0 && names[i] != fromIcu[i]) {
      fmt::print(stderr, "{} {}: \"{}\" instead of ICU's \"{}\"\n", pinned.code, LANGUAGES[i],
                 names[i], fromIcu[i]);
    }
  }
  return names;
}

Names row(const EnglishName& english) {
  // ICU is queried even for pinned rows so that pinnedRow can report the differences, and a failed
  // lookup aborts on those rows too.
  Names names = icuRow(english.code);
  if (const auto* pinned = findRow<PinnedRow>(PINNED, english.code)) {
    // A pinned English name must match ENGLISH word for word, which keeps the two tables in step.
    if (pinned->names[0] != english.name) {
      throw std::runtime_error(
          fmt::format("pinned row {} disagrees with the English column", english.code));
    }
    return pinnedRow(*pinned, names);
  }
  names[0] = english.name;
  return names;
}

std::size_t columns(std::string_view text) {
  // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), that is, code points. For
  // example, "Curaçao" is 8 bytes but 7 columns, and "Германия" is 16 bytes but 8.
  return static_cast<std::size_t>(std::ranges::count_if(
      text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string literal(std::string_view text) {
  // The text is wrapped in quotes without escaping, so a quote, backslash or newline would break
  // the generated C++ and throws instead. All other bytes, UTF-8 included, pass through unchanged.
  if (text.find_first_of("\"\\\n") != std::string_view::npos) {
    throw std::runtime_error(fmt::format("cannot quote {}", text));
  }
  return fmt::format("\"{}\"", text);
}

// One row of the table, laid out as clang-format lays it out, so formatting the tree leaves the
// generated file alone: on one line if it fits, else the names on their own lines, filled greedily.
std::string cppRow(std::string_view code, const Names& names) {
  // First tries the whole row on one line: four spaces, the quoted code, then the names joined by
  // ", " and closed by "}},". For DE this comes to 12 + 102 + 18 + 3 = 135 columns, so DE takes
  // the wrapped form.
  std::string oneLine = fmt::format("    {{{}, {{", literal(code));
  for (std::size_t i = 0; i < LANGUAGE_COUNT; ++i) {
    oneLine += literal(names[i]) + (i + 1 < LANGUAGE_COUNT ? ", " : "}},");
  }
  if (columns(oneLine) <= COLUMN_LIMIT) {
    return oneLine + "\n";
  }
  // Wrapped form puts the code alone on the first line and starts the names after "     {" at
  // width 6. Continuation lines are indented six spaces, so the names line up under the first one.
  std::string text = fmt::format("    {{{},\n     {{", literal(code));
  std::size_t width = 6;
  for (std::size_t i = 0; i < LANGUAGE_COUNT; ++i) {
    std::string item = literal(names[i]) + (i + 1 < LANGUAGE_COUNT ? "," : "}},");
    // Greedy fill: an item stays on the current line if a space plus the item still fits within
    // COLUMN_LIMIT, and starts a new line otherwise. The first item always follows the brace. For
    // DE, "\"Germany\"," (10) brings the width to 16, and "\"Deutschland\"," (14) makes 16+1+14 =
    // 31, so it stays on the line.
    if (i > 0 && width + 1 + columns(item) > COLUMN_LIMIT) {
      text += "\n      ";
      width = 6;
    } else if (i > 0) {
      text += ' ';
      ++width;
    }
    text += item;
    width += columns(item);
  }
  return text + "\n";
}

void checkKeys() {
  if (std::size(ENGLISH) != COUNTRY_COUNT) {
    throw std::runtime_error(
        fmt::format("{} English names for {} rows", std::size(ENGLISH), COUNTRY_COUNT));
  }
  // adjacent_find with greater_equal stops at the first pair whose codes are not strictly
  // ascending, so one check catches both repeats and disorder. The message names the first code of
  // that pair.
  auto repeat =
      std::ranges::adjacent_find(ENGLISH, std::ranges::greater_equal{}, &EnglishName::code);
  if (repeat != std::end(ENGLISH)) {
    throw std::runtime_error(fmt::format("codes out of order at {}", repeat->code));
  }
}

// Starts with a newline, which leaves a blank line after the header comment; the 246 here must
// agree with COUNTRY_COUNT.
constexpr std::string_view PREAMBLE = R"(
#include "locales/countries.hpp"

#include <algorithm>
#include <functional>

namespace norvane {

constexpr std::array<CountryNames, 246> countryList = {{
)";

// Closes the table and adds a compile-time check that the generated rows are sorted and free of
// repeats.
constexpr std::string_view POSTSCRIPT = R"(}};

static_assert(std::ranges::adjacent_find(countryList, std::ranges::greater_equal{},
                                         &CountryNames::code) == countryList.end(),
              "countryList must be sorted by code, without repeats");

}  // namespace norvane
)";

// The whole file goes to stdout and diagnostics go to stderr. An exception partway through leaves
// a partial file on stdout, so only exit status 0 marks a complete one.
void printTable() {
  // U_ICU_VERSION is the version string of the ICU the tool was built against, recorded in the
  // generated header.
  fmt::print(
      "// Generated by tools/generate-countries.sh from ICU {}. Edit the generator, not this "
      "file.\n",
      U_ICU_VERSION);
  fmt::print("{}", PREAMBLE);
  for (const auto& english : ENGLISH) {
    fmt::print("{}", cppRow(english.code, row(english)));
  }
  fmt::print("{}", POSTSCRIPT);
}

}  // namespace

int main() {
  try {
    // checkKeys runs before any output, so a bad ENGLISH table prints nothing to stdout.
    checkKeys();
    printTable();
    return 0;
  } catch (const std::exception& error) {
    // Any failure, including a missing ICU name or an unquotable name, ends the run with status 1.
    fmt::print(stderr, "generate-countries: {}\n", error.what());
    return 1;
  }
}
