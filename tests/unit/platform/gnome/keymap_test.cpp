#include <gtest/gtest.h>

#include "platform/gnome/gnome_keymap.h"
#include "platform/keyboard/text_keysyms.h"

namespace corvalin::gnome {
namespace {

TEST(GnomeKeymapTest, TheFirstXkbSourceIsTheLayout) {
  EXPECT_EQ(layoutFromSources({{"ibus", "anthy"}, {"xkb", "fr+oss"}, {"xkb", "us"}}),
            (KeyboardLayout{"fr", "oss", ""}));
  EXPECT_EQ(layoutFromSources({{"xkb", "de"}}), (KeyboardLayout{"de", "", ""}));
  EXPECT_FALSE(layoutFromSources({{"ibus", "anthy"}}));
  EXPECT_FALSE(layoutFromSources({}));
}

TEST(GnomeKeymapTest, ALayoutTypesItsOwnCharactersOnly) {
  const auto us = typableKeysyms(KeyboardLayout{"us", "", ""});
  const auto fr = typableKeysyms(KeyboardLayout{"fr", "", ""});
  if (us.empty() || fr.empty()) GTEST_SKIP() << "no XKB data (xkb-data)";
  EXPECT_TRUE(us.contains(*keyboard::keysymForCodePoint(U'a')));
  EXPECT_FALSE(us.contains(*keyboard::keysymForCodePoint(U'\u00e9')));
  EXPECT_TRUE(fr.contains(*keyboard::keysymForCodePoint(U'\u00e9')));
  EXPECT_FALSE(fr.contains(*keyboard::keysymForCodePoint(U'\u2713')));
}

}  // namespace
}  // namespace corvalin::gnome
