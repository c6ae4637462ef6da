#pragma once

#include <cstdint>
#include <optional>

#include "platform/input_sink.h"

namespace corvalin::keyboard {

// The X keycode of the physical key a device key code names: the evdev code
// of the key in the same place plus 8. None for codes without a key here
// (the fn key, unassigned codes).
//
// Position, not label: the key left of Z on an ISO keyboard (ISO section)
// is the extra ISO key, the key left of 1 (grave) is the grave key; Command
// sits on the Control keys, as shortcuts do; Help is Insert; the keypad
// Clear key is Num Lock; JIS Eisu and Kana are the two language keys.
std::optional<std::uint8_t> keycodeForKey(VirtualKeyCode code);

// Modifier keys, by X keycode (evdev positions).
enum class ModifierKey : std::uint8_t { shift, control, alt, super };
inline constexpr std::uint8_t kLeftShiftKeycode = 42 + 8;
inline constexpr std::uint8_t kLeftControlKeycode = 29 + 8;
inline constexpr std::uint8_t kLeftAltKeycode = 56 + 8;
inline constexpr std::uint8_t kLeftSuperKeycode = 125 + 8;

// Which modifier a key is, by its X keycode: none for other keys.
std::optional<ModifierKey> modifierOfKeycode(std::uint8_t keycode);

}  // namespace corvalin::keyboard
