// Characters to the code points and keysyms the input backends type them by.
#include "platform/keyboard/text_keysyms.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvalin::keyboard {
namespace {

TEST(TextKeysyms, KeysymsOfCodePoints) {
  struct Case {
    char32_t cp;
    std::optional<std::uint32_t> keysym;
  };
  const Case cases[] = {
      {U'a', 0x61u},
      {U'\r', 0xff0du},
      {U'\n', 0xff0du},
      {U'\t', 0xff09u},
      {U'\b', 0xff08u},
      {0x1b, 0xff1bu},
      {0x7f, 0xffffu},
      {U'\u00e9', 0xe9u},
      {U'\u00a0', 0xa0u},
      // Characters with a legacy keysym get that one (what keymaps list).
      {U'\u20ac', 0x20acu},  // EuroSign
      {U'\u2713', 0xaf3u},   // checkmark
      {U'\u0416', 0x6f6u},   // Cyrillic_ZHE
      {U'\U0001F600', 0x101F600u},
      {0x01, std::nullopt},
      {0x85, std::nullopt},
      {0xD800, std::nullopt},
      {0xFDD0, std::nullopt},
      {0xFFFE, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(keysymForCodePoint(c.cp), c.keysym) << std::hex << "U+" << static_cast<std::uint32_t>(c.cp);
  }
}

TEST(TextKeysyms, CharacterPointsSkipMalformedBytesFoldCrLfAndStopAt32) {
  EXPECT_EQ(characterPoints("\r\n"), std::vector<char32_t>{U'\r'});
  EXPECT_EQ(characterPoints("\n"), std::vector<char32_t>{U'\n'});
  EXPECT_EQ(characterPoints("e\xcc\x81"), (std::vector<char32_t>{U'e', 0x301}));
  EXPECT_EQ(characterPoints("\xff"
                            "a\xe2\x9c"),
            std::vector<char32_t>{U'a'});
  EXPECT_EQ(characterPoints("\xf0\x9f\x98\x80"), std::vector<char32_t>{0x1F600});
  std::string stacked = "a";
  for (int i = 0; i < 40; ++i) stacked += "\xcc\x81";
  const auto points = characterPoints(stacked);
  ASSERT_EQ(points.size(), 32u);
  EXPECT_EQ(points.front(), U'a');
  EXPECT_EQ(points.back(), char32_t{0x301});
}

}  // namespace
}  // namespace corvalin::keyboard
