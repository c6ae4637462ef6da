#include "viewer/key_positions.h"

#include <gtest/gtest.h>

#include "platform/keyboard/key_codes.h"

namespace corvalin::viewer {
namespace {

TEST(KeyPositions, NativeScanCodesNameTheKeyInTheSamePlace) {
  struct Case {
    std::uint32_t scanCode;  // X keycode: evdev + 8
    std::optional<VirtualKeyCode> key;
    const char* what;
  };
  const std::vector<Case> cases{
      {30 + 8, 0x00, "A"},
      {16 + 8, 0x0C, "Q (an AZERTY keyboard's A: position, not label)"},
      {2 + 8, 0x12, "1"},
      {28 + 8, 0x24, "Return"},
      {14 + 8, 0x33, "Backspace"},
      {1 + 8, 0x35, "Escape"},
      {15 + 8, 0x30, "Tab"},
      {41 + 8, 0x32, "grave, left of 1"},
      {86 + 8, 0x0A, "the ISO key left of Z"},
      {29 + 8, 0x37, "left Control is sent as Command"},
      {97 + 8, 0x36, "right Control is sent as right Command"},
      {56 + 8, 0x3A, "left Alt is Option"},
      {105 + 8, 0x7B, "left arrow"},
      {103 + 8, 0x7E, "up arrow"},
      {111 + 8, 0x75, "forward delete"},
      {87 + 8, 0x67, "F11"},
      {96 + 8, 0x4C, "keypad Enter"},
      {125 + 8, std::nullopt, "Super: no place on the host"},
      {0, std::nullopt, "no key"},
      {255, std::nullopt, "beyond the table"},
      {70000, std::nullopt, "not an X keycode"},
  };
  for (const auto& c : cases) EXPECT_EQ(deviceKeyForScanCode(c.scanCode), c.key) << c.what;
}

TEST(KeyPositions, EveryKeyTheHostPressesComesBackToTheSameKeycode) {
  int keys = 0;
  for (VirtualKeyCode code = 0; code < 128; ++code) {
    const auto keycode = keyboard::keycodeForKey(code);
    if (!keycode) continue;
    ++keys;
    const auto back = deviceKeyForScanCode(*keycode);
    ASSERT_TRUE(back.has_value()) << "device key " << code;
    EXPECT_EQ(keyboard::keycodeForKey(*back), keycode) << "device key " << code;
  }
  EXPECT_GT(keys, 100);
}

TEST(KeyPositions, ModifierKeysAreRecognised) {
  for (std::uint32_t evdev : {42u, 54u, 29u, 97u, 56u, 100u, 58u}) EXPECT_TRUE(isModifierScanCode(evdev + 8)) << evdev;
  for (std::uint32_t evdev : {30u, 28u, 1u, 105u}) EXPECT_FALSE(isModifierScanCode(evdev + 8)) << evdev;
  EXPECT_FALSE(isModifierScanCode(100000));
}

}  // namespace
}  // namespace corvalin::viewer
