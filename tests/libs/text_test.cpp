#include "libs/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace norvane {
namespace {

TEST(TextTest, TitleCaseCapitalisesLettersThatFollowNoCasedLetter) {
  struct Case {
    std::string input;
    std::string title;
  };
  const Case cases[] = {
      {"frankfurt am main", "Frankfurt Am Main"},
      {"o'fallon", "O'Fallon"},
      {"s\u00e3o paulo", "S\u00e3o Paulo"},
      {"new-york", "New-York"},
      {"M\u00dcNCHEN", "M\u00fcnchen"},
      {"1st street", "1St Street"},  // a digit is not a cased letter
      {"  zagreb ", "  Zagreb "},
      {"", ""},
      {"STRASSE stra\u00dfe", "Strasse Stra\u00dfe"},
      {"\u0130STANBUL", "\u0130stanbul"},
      // A combining mark belongs to its letter: decomposed text reads like the precomposed.
      {"sa\u0303o paulo", "Sa\u0303o Paulo"},
      // Digraphs and ligatures take their title form, with no second capital inside the word.
      {"\u01c6akovo", "\u01c5akovo"},
      {"\ufb02orida", "Florida"},
      // The lower case of a word-final capital sigma is the final sigma.
      {"\u039f\u0394\u039f\u03a3 \u03a3\u03a4\u0391\u0394\u0399\u039f\u03a5",
       "\u039f\u03b4\u03bf\u03c2 \u03a3\u03c4\u03b1\u03b4\u03b9\u03bf\u03c5"},
  };
  for (const Case& c : cases) EXPECT_EQ(toTitle(c.input), c.title) << c.input;
}

TEST(TextTest, DisplayWidthCountsTerminalColumns) {
  struct Case {
    std::string text;
    std::size_t width;
  };
  const Case cases[] = {
      {"", 0},
      {"de201", 5},
      {"M\u00fcnchen", 7},
      {"Sa\u0303o", 3},                    // combining tilde
      {"a\u20dd", 1},                      // enclosing circle
      {"\u6771\u4eac", 4},                 // wide CJK
      {"\uff21\uff22", 4},                 // fullwidth Latin
      {"\ud55c", 2},                       // Hangul syllable
      {"\U0001F600", 2},                   // emoji
      {"\u00b1\u03a9", 2},                 // ambiguous width counts narrow
      {"a\u200bb\u00ad", 2},               // zero-width space and soft hyphen are format characters
      {"a\tb\x1b\x7f\u0085", 2},           // control characters
      {std::string("\xff") + "a\xc3", 3},  // invalid bytes count one each
      {std::string("\xe6\x9d") + "a", 3},  // so does each byte of a cut-off sequence
  };
  for (const Case& c : cases) EXPECT_EQ(displayWidth(c.text), c.width) << c.text;
}

}  // namespace
}  // namespace norvane
