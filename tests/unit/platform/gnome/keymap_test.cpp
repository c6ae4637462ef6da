#include <gtest/gtest.h>

#include "platform/gnome/gnome_keymap.h"

namespace corvalin::gnome {
namespace {

TEST(GnomeKeymapTest, TheFirstXkbSourceIsTheLayout) {
  EXPECT_EQ(layoutFromSources({{"ibus", "anthy"}, {"xkb", "fr+oss"}, {"xkb", "us"}}),
            (KeyboardLayout{"fr", "oss", ""}));
  EXPECT_EQ(layoutFromSources({{"xkb", "de"}}), (KeyboardLayout{"de", "", ""}));
  EXPECT_FALSE(layoutFromSources({{"ibus", "anthy"}}));
  EXPECT_FALSE(layoutFromSources({}));
}

TEST(GnomeKeymapTest, KeysymsOfCharacters) {
  EXPECT_EQ(keysymForCodePoint(U'a'), 0x61u);
  EXPECT_EQ(keysymForCodePoint(U'\n'), 0xff0du);
  EXPECT_EQ(keysymForCodePoint(U'\u00e9'), 0xe9u);
  // Characters with a legacy keysym get that one (what keymaps list).
  EXPECT_EQ(keysymForCodePoint(U'\u20ac'), 0x20acu);  // EuroSign
  EXPECT_EQ(keysymForCodePoint(U'\u2713'), 0xaf3u);   // checkmark
  EXPECT_EQ(keysymForCodePoint(U'\U0001F600'), 0x101F600u);
  EXPECT_FALSE(keysymForCodePoint(0x01));
  EXPECT_FALSE(keysymForCodePoint(0xD800));
}

TEST(GnomeKeymapTest, ALayoutTypesItsOwnCharactersOnly) {
  const auto us = typableKeysyms(KeyboardLayout{"us", "", ""});
  const auto fr = typableKeysyms(KeyboardLayout{"fr", "", ""});
  if (us.empty() || fr.empty()) GTEST_SKIP() << "no XKB data (xkb-data)";
  EXPECT_TRUE(us.contains(*keysymForCodePoint(U'a')));
  EXPECT_FALSE(us.contains(*keysymForCodePoint(U'\u00e9')));
  EXPECT_TRUE(fr.contains(*keysymForCodePoint(U'\u00e9')));
  EXPECT_FALSE(fr.contains(*keysymForCodePoint(U'\u2713')));
}

}  // namespace
}  // namespace corvalin::gnome
