// The physical-key table the input backends share: device key codes to
// evdev/XKB keycodes, and which keys are modifiers.
#include "platform/keyboard/key_codes.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace corvalin::keyboard {
namespace {

TEST(KeyCodes, DeviceKeysMapToTheKeyInTheSamePlace) {
  struct Case {
    VirtualKeyCode code;
    int evdev;  // -1: no key
  };
  for (const Case& c : {Case{0x00, 30},   // A
                        Case{0x06, 44},   // Z: the layout decides whether it types z or y
                        Case{0x10, 21},   // Y
                        Case{0x24, 28},   // Return
                        Case{0x30, 15},   // Tab
                        Case{0x31, 57},   // Space
                        Case{0x33, 14},   // Delete is backspace
                        Case{0x75, 111},  // forward delete
                        Case{0x35, 1},    // Escape
                        Case{0x0A, 86},   // ISO extra key
                        Case{0x32, 41},   // grave
                        Case{0x37, 29},   // Command on Control
                        Case{0x36, 97},   // right Command on right Control
                        Case{0x3A, 56},   // Option on Alt
                        Case{0x38, 42},   // Shift
                        Case{0x7A, 59},   // F1
                        Case{0x6F, 88},   // F12
                        Case{0x5A, 190},  // F20
                        Case{0x7B, 105},  // left
                        Case{0x7E, 103},  // up
                        Case{0x73, 102},  // Home
                        Case{0x79, 109},  // Page Down
                        Case{0x72, 110},  // Help on Insert
                        Case{0x52, 82},   // keypad 0
                        Case{0x4C, 96},   // keypad Enter
                        Case{0x5D, 124},  // JIS yen
                        Case{0x68, 122},  // JIS kana
                        Case{0x34, -1},   // unassigned
                        Case{0x3F, -1},   // fn
                        Case{0x80, -1},   // beyond the table
                        Case{0xFFFF, -1}}) {
    SCOPED_TRACE(c.code);
    const auto keycode = keycodeForKey(c.code);
    if (c.evdev < 0) {
      EXPECT_FALSE(keycode);
    } else {
      ASSERT_TRUE(keycode);
      EXPECT_EQ(*keycode, c.evdev + 8);
    }
  }
}

TEST(KeyCodes, EveryKeyIsDistinctExceptTheCommandAndControlPairs) {
  std::map<int, std::vector<VirtualKeyCode>> byKeycode;
  for (VirtualKeyCode code = 0; code < 128; ++code) {
    if (auto k = keycodeForKey(code)) byKeycode[*k].push_back(code);
  }
  EXPECT_GE(byKeycode.size(), 110u);
  for (const auto& [keycode, codes] : byKeycode) {
    if (codes.size() == 1) continue;
    const bool control =
        codes == std::vector<VirtualKeyCode>{0x37, 0x3B} || codes == std::vector<VirtualKeyCode>{0x36, 0x3E};
    EXPECT_TRUE(control) << "keycode " << keycode << " has " << codes.size() << " codes";
  }
}

TEST(KeyCodes, ModifierKeysByPosition) {
  EXPECT_EQ(modifierOfKeycode(kLeftShiftKeycode), ModifierKey::shift);
  EXPECT_EQ(modifierOfKeycode(54 + 8), ModifierKey::shift);
  EXPECT_EQ(modifierOfKeycode(kLeftControlKeycode), ModifierKey::control);
  EXPECT_EQ(modifierOfKeycode(kLeftAltKeycode), ModifierKey::alt);
  EXPECT_EQ(modifierOfKeycode(kLeftSuperKeycode), ModifierKey::super);
  EXPECT_FALSE(modifierOfKeycode(38));
  EXPECT_FALSE(modifierOfKeycode(58 + 8));  // Caps Lock is a key, not a held modifier
}

}  // namespace
}  // namespace corvalin::keyboard
