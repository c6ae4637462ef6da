#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvalin {

// The first `count` characters (Unicode code points) of UTF-8 text. Never
// splits a multi-byte sequence: the cut falls before a lead byte. Bytes that
// are not valid UTF-8 each count as one character, so hostile input still
// yields a bounded result.
std::string utf8Prefix(std::string_view text, std::size_t count);

}  // namespace corvalin

namespace corvalin {

// Text from a device made safe to show to a person: every control character
// (C0 including line breaks, DEL, C1), line and paragraph separators, bidi
// embedding and isolate controls, and every byte that is not valid UTF-8
// become U+FFFD. A name can then neither recolour a terminal nor forge a
// line of its own.
std::string withoutControlCharacters(std::string_view text);

}  // namespace corvalin
