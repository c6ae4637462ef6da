#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace corvalin {

// Text measured in what a person sees as one character: an extended
// grapheme cluster (a letter with its combining accents, a flag, a family
// emoji joined by zero-width joiners). Cutting by code points would split
// those into broken glyphs. Boundaries come from libunistring's full
// grapheme break rules; bytes that are not valid UTF-8 count as one
// character each, so hostile input still gives a bounded answer.
// Pure functions, callable from any thread.

// The first `count` characters of `utf8` (all of it when it has no more).
std::string graphemePrefix(std::string_view utf8, std::size_t count);

// How many characters `utf8` holds.
std::size_t graphemeCount(std::string_view utf8);

// The first `count` characters of `utf8`, one view into it per character.
std::vector<std::string_view> graphemeClusters(std::string_view utf8, std::size_t count);

}  // namespace corvalin
