#include "platform/x11/x11_keymap.h"

#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>

#include "platform/x11/x11_connection.h"

namespace corvalin::x11 {

namespace {

struct StateUnref {
  void operator()(xkb_state* s) const { xkb_state_unref(s); }
};

}  // namespace

std::vector<std::uint8_t> CoreKeymap::empty() const {
  std::vector<std::uint8_t> result;
  for (std::size_t i = 0; i < keycodes(); ++i) {
    const auto row = keysyms.begin() + static_cast<std::ptrdiff_t>(i * perKeycode);
    if (std::all_of(row, row + perKeycode, [](xcb_keysym_t k) { return k == 0; })) {
      result.push_back(static_cast<std::uint8_t>(first + i));
    }
  }
  return result;
}

std::optional<CoreKeymap> readCoreKeymap(xcb_connection_t* c, std::uint8_t first, std::uint8_t last) {
  if (last < first) return std::nullopt;
  auto reply = fetch<xcb_get_keyboard_mapping_reply_t>(
      c, xcb_get_keyboard_mapping_reply,
      xcb_get_keyboard_mapping(c, first, static_cast<std::uint8_t>(last - first + 1)));
  if (!reply) return std::nullopt;
  CoreKeymap map;
  map.first = first;
  map.perKeycode = reply->keysyms_per_keycode;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply.get());
  const int count = xcb_get_keyboard_mapping_keysyms_length(reply.get());
  map.keysyms.assign(syms, syms + count);
  if (map.perKeycode == 0 || map.keysyms.size() != static_cast<std::size_t>(last - first + 1) * map.perKeycode) {
    return std::nullopt;
  }
  return map;
}

std::optional<X11Keymap> X11Keymap::read(xcb_connection_t* c, xkb_context* context, std::int32_t device,
                                         CoreKeymap core) {
  std::shared_ptr<xkb_keymap> keymap(xkb_x11_keymap_new_from_device(context, c, device, XKB_KEYMAP_COMPILE_NO_FLAGS),
                                     xkb_keymap_unref);
  if (!keymap) return std::nullopt;
  if (xkb_keymap_mod_get_index(keymap.get(), XKB_MOD_NAME_SHIFT) == XKB_MOD_INVALID) return std::nullopt;
  X11Keymap result;
  result.keymap_ = std::move(keymap);
  result.core_ = std::move(core);
  if (!result.readState(c, device)) return std::nullopt;
  return result;
}

bool X11Keymap::readState(xcb_connection_t* c, std::int32_t device) {
  std::unique_ptr<xkb_state, StateUnref> server(xkb_x11_state_new_from_device(keymap_.get(), c, device));
  if (!server) return false;
  useState(xkb_state_serialize_layout(server.get(), XKB_STATE_LAYOUT_EFFECTIVE),
           xkb_state_serialize_mods(server.get(), XKB_STATE_MODS_LOCKED));
  return true;
}

void X11Keymap::useState(std::uint32_t group, std::uint32_t lockedModifiers) {
  if (!strokes_.empty() && group == group_ && lockedModifiers == locked_) return;
  group_ = group;
  locked_ = lockedModifiers;
  computeStrokes();
}

bool X11Keymap::capsLocked() const {
  const xkb_mod_index_t lock = xkb_keymap_mod_get_index(keymap_.get(), XKB_MOD_NAME_CAPS);
  return lock != XKB_MOD_INVALID && (locked_ & (xkb_mod_mask_t{1} << lock));
}

void X11Keymap::computeStrokes() {
  strokes_.clear();
  levelThreeKey_ = levelThreeModifiers_ = shiftModifier_ = 0;
  xkb_keymap* keymap = keymap_.get();
  std::unique_ptr<xkb_state, StateUnref> state(xkb_state_new(keymap));
  if (!state) return;
  const xkb_mod_mask_t shift = xkb_mod_mask_t{1} << xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_SHIFT);
  const xkb_keycode_t low = std::max<xkb_keycode_t>(xkb_keymap_min_keycode(keymap), 8);
  const xkb_keycode_t high = std::min<xkb_keycode_t>(xkb_keymap_max_keycode(keymap), 255);

  // The third-level key: right Alt where it is AltGr, else the first key
  // that gives ISO_Level3_Shift; its modifier is what pressing it sets.
  xkb_state_update_mask(state.get(), 0, 0, locked_, 0, 0, group_);
  xkb_keycode_t levelThree = 0;
  constexpr xkb_keycode_t kRightAlt = 100 + 8;
  if (xkb_state_key_get_one_sym(state.get(), kRightAlt) == XKB_KEY_ISO_Level3_Shift) {
    levelThree = kRightAlt;
  } else {
    for (xkb_keycode_t key = low; key <= high && !levelThree; ++key) {
      if (xkb_state_key_get_one_sym(state.get(), key) == XKB_KEY_ISO_Level3_Shift) levelThree = key;
    }
  }
  xkb_mod_mask_t levelThreeMask = 0;
  if (levelThree) {
    std::unique_ptr<xkb_state, StateUnref> pressed(xkb_state_new(keymap));
    if (pressed) {
      xkb_state_update_mask(pressed.get(), 0, 0, 0, 0, 0, group_);
      xkb_state_update_key(pressed.get(), levelThree, XKB_KEY_DOWN);
      levelThreeMask = xkb_state_serialize_mods(pressed.get(), XKB_STATE_MODS_DEPRESSED) & ~shift;
    }
  }
  // Keymaps read from the server number the eight core modifiers first.
  levelThreeKey_ = levelThreeMask ? static_cast<std::uint8_t>(levelThree) : 0;
  levelThreeModifiers_ = levelThreeMask ? static_cast<std::uint8_t>(levelThreeMask & 0xFF) : 0;
  shiftModifier_ = static_cast<std::uint8_t>(shift & 0xFF);
  std::vector<xkb_mod_mask_t> masks{0, shift};
  if (levelThreeMask) masks.insert(masks.end(), {levelThreeMask, levelThreeMask | shift});

  // Fewest modifiers first, lowest keycode first: the main block's Return
  // and digits win over the keypad's. Only keys of the active group count:
  // typing in another would need the group switched.
  for (const xkb_mod_mask_t mask : masks) {
    xkb_state_update_mask(state.get(), mask, 0, locked_, 0, 0, group_);
    for (xkb_keycode_t key = low; key <= high; ++key) {
      const xkb_keysym_t sym = xkb_state_key_get_one_sym(state.get(), key);
      if (sym == XKB_KEY_NoSymbol) continue;
      const char32_t cp = xkb_keysym_to_utf32(sym);
      if (cp == 0) continue;
      const bool third = levelThreeMask && (mask & levelThreeMask) == levelThreeMask;
      strokes_.try_emplace(cp, KeyStroke{static_cast<std::uint8_t>(key), (mask & shift) != 0,
                                         static_cast<std::uint8_t>(third ? levelThree : 0)});
    }
  }
}

std::optional<KeyStroke> X11Keymap::strokeFor(char32_t codePoint) const {
  const auto it = strokes_.find(codePoint);
  if (it == strokes_.end()) return std::nullopt;
  return it->second;
}

}  // namespace corvalin::x11
