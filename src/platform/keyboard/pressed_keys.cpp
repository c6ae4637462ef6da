#include "platform/keyboard/pressed_keys.h"

#include <algorithm>

namespace corvalin::keyboard {

namespace {

std::uint8_t primaryKeycode(ModifierKey m) {
  switch (m) {
    case ModifierKey::shift:
      return kLeftShiftKeycode;
    case ModifierKey::control:
      return kLeftControlKeycode;
    case ModifierKey::alt:
      return kLeftAltKeycode;
    case ModifierKey::super:
      return kLeftSuperKeycode;
  }
  return kLeftShiftKeycode;
}

}  // namespace

std::vector<KeyEvent> PressedKeys::key(std::uint8_t keycode, bool down, InputModifiers modifiers) {
  std::vector<KeyEvent> out;
  if (modifierOfKeycode(keycode)) {
    // A modifier key of its own: it is its own flag.
    if (down) {
      if (!flagModifiers_.erase(keycode)) out.push_back({keycode, true});
      keysDown_.insert(keycode);
    } else if (keysDown_.erase(keycode) + flagModifiers_.erase(keycode) > 0) {
      out.push_back({keycode, false});
    }
    return out;
  }
  std::set<ModifierKey> wanted;
  if (modifiers.flags & (InputModifiers::command | InputModifiers::control)) wanted.insert(ModifierKey::control);
  if (modifiers.flags & InputModifiers::shift) wanted.insert(ModifierKey::shift);
  if (modifiers.flags & InputModifiers::option) wanted.insert(ModifierKey::alt);
  if (down) {
    setModifiers(wanted, out);
    out.push_back({keycode, true});
    keysDown_.insert(keycode);
  } else if (keysDown_.count(keycode)) {
    setModifiers(wanted, out);
    out.push_back({keycode, false});
    keysDown_.erase(keycode);
    const bool othersHeld =
        std::any_of(keysDown_.begin(), keysDown_.end(), [](std::uint8_t k) { return !modifierOfKeycode(k); });
    if (!othersHeld) {
      for (std::uint8_t k : flagModifiers_) out.push_back({k, false});
      flagModifiers_.clear();
    }
  }
  return out;
}

std::vector<KeyEvent> PressedKeys::setModifiers(const std::set<ModifierKey>& wanted) {
  std::vector<KeyEvent> out;
  setModifiers(wanted, out);
  return out;
}

void PressedKeys::setModifiers(const std::set<ModifierKey>& wanted, std::vector<KeyEvent>& out) {
  for (ModifierKey m : {ModifierKey::shift, ModifierKey::control, ModifierKey::alt, ModifierKey::super}) {
    std::vector<std::uint8_t> held;
    for (const auto* keys : {&keysDown_, &flagModifiers_}) {
      for (std::uint8_t k : *keys) {
        if (modifierOfKeycode(k) == m) held.push_back(k);
      }
    }
    if (wanted.count(m) && held.empty()) {
      const std::uint8_t k = primaryKeycode(m);
      out.push_back({k, true});
      flagModifiers_.insert(k);
    } else if (!wanted.count(m)) {
      for (std::uint8_t k : held) {
        out.push_back({k, false});
        keysDown_.erase(k);
        flagModifiers_.erase(k);
      }
    }
  }
}

std::vector<KeyEvent> PressedKeys::releaseAll() {
  std::vector<KeyEvent> out;
  for (std::uint8_t k : keysDown_) out.push_back({k, false});
  for (std::uint8_t k : flagModifiers_) out.push_back({k, false});
  keysDown_.clear();
  flagModifiers_.clear();
  return out;
}

}  // namespace corvalin::keyboard
