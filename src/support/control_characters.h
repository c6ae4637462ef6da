#pragma once

#include <string>
#include <string_view>

namespace corvalin {

// Text from outside (such as a device's name) made safe for one line of a
// log or a terminal: control characters are written as escapes, so a line
// break cannot start a line that looks like this program's own and an
// escape sequence cannot recolour a terminal.
//   line feed, carriage return, tab   → \n  \r  \t
//   other C0 controls and DEL         → \x1B (two upper-case hex digits)
//   C1 controls U+0080–U+009F (UTF-8) → \u009B
// Every other byte, invalid UTF-8 included, is kept as it is.
std::string escapeControlCharacters(std::string_view text);

}  // namespace corvalin
