#pragma once

#include <cstddef>
#include <string_view>

namespace corvalin::utf8 {

// Length of the valid UTF-8 sequence starting at text[0] (1 to 4), or 0 when
// it is invalid (bad lead byte, bad or missing continuation, overlong form,
// surrogate, above U+10FFFF). When 0, `invalidLength` (if given) receives the
// length of the maximal invalid prefix to replace by one U+FFFD (at least 1).
std::size_t sequenceLength(std::string_view text, std::size_t* invalidLength = nullptr);

bool isValid(std::string_view text);

}  // namespace corvalin::utf8
