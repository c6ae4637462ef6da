#include "viewer/key_positions.h"

#include <array>

#include "platform/keyboard/key_codes.h"

namespace corvalin::viewer {

namespace {

constexpr VirtualKeyCode kCommand = 0x37, kRightCommand = 0x36;

// Built from the host's own table so the two cannot drift apart.
const std::array<std::optional<VirtualKeyCode>, 256>& inverseTable() {
  static const auto table = [] {
    std::array<std::optional<VirtualKeyCode>, 256> inverse{};
    for (VirtualKeyCode code = 0; code < 128; ++code) {
      const auto keycode = keyboard::keycodeForKey(code);
      if (!keycode) continue;
      auto& slot = inverse[*keycode];
      if (!slot || code == kCommand || code == kRightCommand) slot = code;
    }
    return inverse;
  }();
  return table;
}

}  // namespace

std::optional<VirtualKeyCode> deviceKeyForScanCode(std::uint32_t scanCode) {
  if (scanCode >= 256) return std::nullopt;
  return inverseTable()[scanCode];
}

bool isModifierScanCode(std::uint32_t scanCode) {
  if (scanCode >= 256) return false;
  return keyboard::modifierOfKeycode(static_cast<std::uint8_t>(scanCode)).has_value() ||
         scanCode == 58 + 8;  // Caps Lock
}

}  // namespace corvalin::viewer
