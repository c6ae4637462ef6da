#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace corvalin::keyboard {

// Code points of valid UTF-8; anything malformed is skipped.
std::vector<char32_t> codePoints(std::string_view text);

// The code points of one typed character: at most 32 (no real character has
// more: a base and up to 30 combining marks; the rest is dropped, so one
// character costs a bounded amount of work), and a line break written as
// CR LF is one.
std::vector<char32_t> characterPoints(std::string_view character);

// The X keysym that types a code point: the named keysym where there is one
// (Latin-1 ones are the code points), else the Unicode keysym range; Return
// (for CR and LF), Tab, BackSpace, Escape and Delete for the control
// characters with keys of their own. None for other control characters,
// surrogates and noncharacters. Named keysyms matter: keymaps list those,
// and an X server tells a letter's case only for them.
std::optional<std::uint32_t> keysymForCodePoint(char32_t codePoint);

}  // namespace corvalin::keyboard
