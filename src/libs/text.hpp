#pragma once

#include <string>
#include <string_view>

namespace norvane {

/// Full Unicode lower-case mapping of UTF-8 text (ß stays ß, İ becomes i̇).
std::string toLower(std::string_view text);
/// Full Unicode upper-case mapping of UTF-8 text (ß becomes SS).
std::string toUpper(std::string_view text);

}  // namespace norvane
