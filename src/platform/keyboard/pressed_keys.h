#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "platform/input_sink.h"
#include "platform/keyboard/key_codes.h"

namespace corvalin::keyboard {

// A key press or release an input backend is to send, by X keycode (evdev
// code + 8).
struct KeyEvent {
  std::uint8_t keycode = 0;
  bool down = false;
  friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

// The keys an input sink holds on a device's behalf, and the modifier keys
// it pressed so a key arrives with exactly the modifiers the device stated.
//
// - A modifier key the device presses itself is held as it says; one this
//   book pressed for a flag is taken over by it rather than pressed twice.
// - Any other key gets exactly its stated modifiers (Command and Control
//   both mean Control): missing ones are pressed, others held are released.
// - Modifiers pressed for flags are let go once no other key is down.
//
// Pure bookkeeping: each call says which events to send, in order. Not
// thread-safe; the sink's lock covers it.
class PressedKeys {
 public:
  // A device key going down or up with `modifiers`. Nothing for the release
  // of a key this book does not hold.
  std::vector<KeyEvent> key(std::uint8_t keycode, bool down, InputModifiers modifiers);
  // Presses or releases modifier keys so that exactly `wanted` are held.
  std::vector<KeyEvent> setModifiers(const std::set<ModifierKey>& wanted);
  // Releases everything held: the keys, then the modifiers pressed for flags.
  std::vector<KeyEvent> releaseAll();

  bool empty() const { return keysDown_.empty() && flagModifiers_.empty(); }

 private:
  void setModifiers(const std::set<ModifierKey>& wanted, std::vector<KeyEvent>& out);

  std::set<std::uint8_t> keysDown_;       // pressed by key()
  std::set<std::uint8_t> flagModifiers_;  // pressed for a key's modifier flags
};

}  // namespace corvalin::keyboard
