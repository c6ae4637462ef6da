#include "support/control_characters.h"

#include <gtest/gtest.h>

#include <string>

namespace corvalin {
namespace {

TEST(ControlCharacters, AreEscapedAndEveryOtherByteIsKept) {
  struct Case {
    std::string text;
    std::string escaped;
  } cases[] = {
      {"plain text 100% \\n", "plain text 100% \\n"},
      {"Phone\n2026-01-01T00:00:00Z TLS handshake from device 3FA2: accepted",
       "Phone\\n2026-01-01T00:00:00Z TLS handshake from device 3FA2: accepted"},
      {"a\rb\tc", "a\\rb\\tc"},
      {"\x1B[31mred\x1B[0m", "\\x1B[31mred\\x1B[0m"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"bell\a del\x7F", "bell\\x07 del\\x7F"},
      {"csi \xC2\x9B"
       "2J next \xC2\x85 line",
       "csi \\u009B2J next \\u0085 line"},
      // Not controls: Latin-1 letters, emoji, invalid UTF-8, a lone C2.
      {"caf\xC3\xA9 \xC2\xA0 \xF0\x9F\x91\x8D", "caf\xC3\xA9 \xC2\xA0 \xF0\x9F\x91\x8D"},
      {"\xFF\xFE\x80", "\xFF\xFE\x80"},
      {"end \xC2", "end \xC2"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(escapeControlCharacters(c.text), c.escaped) << c.escaped;
}

}  // namespace
}  // namespace corvalin
