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
