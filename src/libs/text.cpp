#include "libs/text.hpp"

#include <algorithm>

#include <unicode/locid.h>
#include <unicode/stringoptions.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace norvane {
namespace {

icu::UnicodeString fromUtf8(std::string_view text) {
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUtf8(const icu::UnicodeString& text) {
  std::string result;
  text.toUTF8String(result);
  return result;
}

bool isCased(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_CASED) != 0; }

bool isMark(UChar32 c) {
  int8_t type = u_charType(c);
  return type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK;
}

// End of the run that starts at `at`: a word (a cased letter, then cased letters and combining
// marks) or a gap (characters that are not cased letters). A mark never ends a word, so a
// decomposed "são" is cased like the precomposed one.
int32_t runEnd(const icu::UnicodeString& text, int32_t at, bool word) {
  int32_t end = text.moveIndex32(at, 1);
  while (end < text.length()) {
    UChar32 c = text.char32At(end);
    if (word ? !isCased(c) && !isMark(c) : isCased(c)) break;
    end = text.moveIndex32(end, 1);
  }
  return end;
}

std::size_t codePointWidth(UChar32 c) {
  switch (u_charType(c)) {
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_FORMAT_CHAR:
    case U_CONTROL_CHAR:
      return 0;
    default:
      break;
  }
  int32_t width = u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH);
  return width == U_EA_WIDE || width == U_EA_FULLWIDTH ? 2 : 1;
}

}  // namespace

std::string toLower(std::string_view text) {
  // Server lists are long and mostly ASCII: spare them the round trip through UTF-16.
  bool ascii = std::all_of(text.begin(), text.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii) return toUtf8(fromUtf8(text).toLower(icu::Locale::getRoot()));
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

std::string toUpper(std::string_view text) {
  return toUtf8(fromUtf8(text).toUpper(icu::Locale::getRoot()));
}

// Each word goes to ICU whole: its first letter takes the title-case mapping (ǆ becomes ǅ, not
// Ǆ, so no second capital appears inside the word) and the rest lower-case with their context
// (a final Σ becomes ς).
std::string toTitle(std::string_view text) {
  const icu::UnicodeString source = fromUtf8(text);
  icu::UnicodeString result;
  for (int32_t start = 0; start < source.length();) {
    bool word = isCased(source.char32At(start));
    int32_t end = runEnd(source, start, word);
    icu::UnicodeString run(source, start, end - start);
    if (word) run.toTitle(nullptr, icu::Locale::getRoot(), U_TITLECASE_WHOLE_STRING);
    result.append(run);
    start = end;
  }
  return toUtf8(result);
}

std::size_t displayWidth(std::string_view utf8) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
  const std::size_t length = utf8.size();
  std::size_t width = 0;
  for (std::size_t i = 0; i < length;) {
    uint8_t byte = bytes[i];
    if (byte < 0x80) {
      width += byte >= 0x20 && byte != 0x7f ? 1 : 0;
      ++i;
      continue;
    }
    std::size_t start = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    width += c < 0 ? i - start : codePointWidth(c);
  }
  return width;
}

}  // namespace norvane
