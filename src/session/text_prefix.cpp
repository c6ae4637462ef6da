#include "session/text_prefix.h"

namespace corvalin {

namespace {

bool isContinuationByte(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

}  // namespace

std::string utf8Prefix(std::string_view text, std::size_t count) {
  std::size_t characters = 0;
  std::size_t end = 0;
  while (end < text.size()) {
    // A continuation byte belongs to the character already counted, unless
    // it stands alone at the start or after too long a run (then it is a
    // character of its own).
    std::size_t length = 1;
    while (end + length < text.size() && length < 4 &&
           isContinuationByte(static_cast<unsigned char>(text[end + length]))) {
      ++length;
    }
    if (characters == count) break;
    ++characters;
    end += length;
  }
  return std::string(text.substr(0, end));
}

}  // namespace corvalin
