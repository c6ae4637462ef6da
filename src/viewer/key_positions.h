#pragma once

#include <cstdint>
#include <optional>

#include "platform/input_sink.h"

namespace corvalin::viewer {

// The device key code of the physical key with this native scan code (an
// X keycode: evdev code + 8, as Qt reports on X11 and Wayland alike): the
// exact inverse of the host's key table, so a key sent from here is pressed
// at the same place there. Where two device codes share a key (Command and
// Control both sit on Control), the Command code is chosen: the host treats
// it as Control, so Ctrl-C copies. None for keys the host has no place for.
std::optional<VirtualKeyCode> deviceKeyForScanCode(std::uint32_t scanCode);

// True for the modifier keys themselves: their state travels in each key's
// modifier flags, so they are not sent on their own.
bool isModifierScanCode(std::uint32_t scanCode);

}  // namespace corvalin::viewer
