#include "platform/keyboard/text_keysyms.h"

#include <xkbcommon/xkbcommon.h>

namespace corvalin::keyboard {

namespace {

constexpr std::size_t kMaxCodePointsPerCharacter = 32;

}  // namespace

std::vector<char32_t> codePoints(std::string_view text) {
  std::vector<char32_t> result;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    const int length = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (length == 0 || i + static_cast<std::size_t>(length) > text.size()) {
      ++i;
      continue;
    }
    char32_t cp = length == 1 ? b : b & (0x7F >> length);
    bool valid = true;
    for (int k = 1; k < length; ++k) {
      const auto c = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
      if ((c & 0xC0) != 0x80) valid = false;
      cp = (cp << 6) | (c & 0x3F);
    }
    i += valid ? static_cast<std::size_t>(length) : 1;
    if (valid && cp <= 0x10FFFF) result.push_back(cp);
  }
  return result;
}

std::vector<char32_t> characterPoints(std::string_view character) {
  std::vector<char32_t> points = codePoints(character);
  if (points.size() > kMaxCodePointsPerCharacter) points.resize(kMaxCodePointsPerCharacter);
  if (points.size() == 2 && points[0] == U'\r' && points[1] == U'\n') points.pop_back();
  return points;
}

std::optional<std::uint32_t> keysymForCodePoint(char32_t cp) {
  switch (cp) {
    case U'\r':
    case U'\n':
      return 0xff0d;  // Return
    case U'\t':
      return 0xff09;  // Tab
    case U'\b':
      return 0xff08;  // BackSpace
    case 0x1b:
      return 0xff1b;  // Escape
    case 0x7f:
      return 0xffff;  // Delete
    default:
      break;
  }
  if (cp < 0x20 || (cp >= 0x7f && cp < 0xa0)) return std::nullopt;
  if (cp >= 0xD800 && cp <= 0xDFFF) return std::nullopt;
  // Latin-1 as it is, the legacy keysym where xkbcommon knows one, else
  // 0x01000000 + the code point; none for noncharacters.
  const xkb_keysym_t keysym = xkb_utf32_to_keysym(static_cast<std::uint32_t>(cp));
  if (keysym == XKB_KEY_NoSymbol) return std::nullopt;
  return keysym;
}

}  // namespace corvalin::keyboard
