#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace norvane {

/// Full Unicode lower-case mapping of UTF-8 text (ß stays ß, İ becomes i̇).
std::string toLower(std::string_view text);
/// Full Unicode upper-case mapping of UTF-8 text (ß becomes SS).
std::string toUpper(std::string_view text);
/// UTF-8 text with every cased letter that follows a character that is not one (or starts the
/// text) in title case and every other letter in lower case: "o'fallon" becomes "O'Fallon",
/// "1st" becomes "1St". Combining marks belong to the letter before them.
std::string toTitle(std::string_view text);
/// Terminal columns taken by UTF-8 text: 2 for wide and fullwidth characters, 0 for
/// combining marks, format and control characters, 1 for the rest and for each invalid byte.
std::size_t displayWidth(std::string_view utf8);

}  // namespace norvane
