#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

struct xkb_context;
struct xkb_keymap;

namespace corvalin::x11 {

// The keys of the keyboard's core mapping: `perKeycode` symbols for each
// keycode from `first` on, as the server reports them.
struct CoreKeymap {
  std::uint8_t first = 0;
  std::uint8_t perKeycode = 0;
  std::vector<xcb_keysym_t> keysyms;
  friend bool operator==(const CoreKeymap&, const CoreKeymap&) = default;

  std::size_t keycodes() const { return perKeycode ? keysyms.size() / perKeycode : 0; }
  // Keycodes that give no symbol at all: free to lend out.
  std::vector<std::uint8_t> empty() const;
};

// The core mapping of keycodes `first`..`last`; none on an X error.
std::optional<CoreKeymap> readCoreKeymap(xcb_connection_t* c, std::uint8_t first, std::uint8_t last);

// One key, with Shift and/or the third-level key (AltGr) held around it.
struct KeyStroke {
  std::uint8_t keycode = 0;
  bool shift = false;
  std::uint8_t levelThree = 0;  // the keycode of the third-level key to hold; 0: none
  friend bool operator==(const KeyStroke&, const KeyStroke&) = default;
};

// Which key gives which character on the keyboard's layout, read with
// xkbcommon: a key alone, with Shift, with the third-level key (AltGr, where
// the layout has one) or with both, the fewest modifiers first. What a key
// gives depends on the active group (the layout of a multi-layout keyboard)
// and on the locked modifiers (Caps Lock, Num Lock), which change without the
// keymap changing: `readState` takes them from the server and the strokes
// follow them.
class X11Keymap {
 public:
  // `device`: the XKB core keyboard. The strokes are those of the state read
  // now. None when the server's keymap cannot be read.
  static std::optional<X11Keymap> read(xcb_connection_t* c, xkb_context* context, std::int32_t device, CoreKeymap core);

  // Reads the current group and locked modifiers (one round trip) and
  // recomputes the strokes when they changed. False when it cannot be read;
  // the strokes stay as they were.
  bool readState(xcb_connection_t* c, std::int32_t device);
  // The strokes for this group and these locked modifiers (an xkbcommon
  // modifier mask).
  void useState(std::uint32_t group, std::uint32_t lockedModifiers);

  std::optional<KeyStroke> strokeFor(char32_t codePoint) const;
  // Caps Lock is on: characters with two cases swap Shift on keys whose
  // type takes both.
  bool capsLocked() const;
  std::uint32_t group() const { return group_; }
  // The third-level key of the active group and the core modifiers it sets;
  // 0 when there is none.
  std::uint8_t levelThreeKey() const { return levelThreeKey_; }
  std::uint8_t levelThreeModifiers() const { return levelThreeModifiers_; }
  // The core modifier Shift sets.
  std::uint8_t shiftModifier() const { return shiftModifier_; }
  const CoreKeymap& core() const { return core_; }

 private:
  X11Keymap() = default;
  void computeStrokes();

  std::shared_ptr<xkb_keymap> keymap_;
  std::uint32_t group_ = 0;
  std::uint32_t locked_ = 0;
  std::uint8_t levelThreeKey_ = 0, levelThreeModifiers_ = 0, shiftModifier_ = 0;
  CoreKeymap core_;
  std::unordered_map<char32_t, KeyStroke> strokes_;
};

}  // namespace corvalin::x11
