#pragma once

#include <xcb/xcb.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace corvalin::x11 {

// One key's symbols as XKB holds them: a key type per group (server
// indices), the groups and how the group wraps, the width (levels per
// group), the symbols group by group.
struct XkbKeySymbols {
  std::array<std::uint8_t, 4> types{};
  std::uint8_t groupInfo = 0;
  std::uint8_t width = 0;
  std::vector<std::uint32_t> symbols;
  friend bool operator==(const XkbKeySymbols&, const XkbKeySymbols&) = default;

  // No symbol at all.
  static XkbKeySymbols none() { return {}; }
  // One group: `symbol` alone (one level) or, when `shifted` differs, the
  // pair of an alphabetic key (Shift and Caps Lock give the second).
  static XkbKeySymbols forSymbol(std::uint32_t symbol, std::uint32_t shifted);
  // One group of `symbols.size()` levels of key type `type` (server index).
  static XkbKeySymbols forLevels(std::uint8_t type, std::vector<std::uint32_t> symbols);
};

// The canonical two-level key type: Shift gives the second level.
constexpr std::uint8_t kTwoLevelKeyType = 1;

// The index of a key type of four levels chosen by Shift (second), the
// third-level modifiers `levelThree` (third) and both (fourth), nothing else
// taken into account (xkeyboard-config's FOUR_LEVEL); none when the keymap
// has none or cannot be read. Masks are core modifier masks.
std::optional<std::uint8_t> findFourLevelKeyType(xcb_connection_t* c, std::int32_t device, std::uint8_t shift,
                                                 std::uint8_t levelThree);

// The symbols of keycodes `first`...`first + count - 1` (one round trip);
// none on an X error.
std::optional<std::vector<XkbKeySymbols>> readXkbKeySymbols(xcb_connection_t* c, std::int32_t device,
                                                            std::uint8_t first, std::uint8_t count);

// Gives keycodes `first`... the symbols in `keys`, in one request: clients
// hear of one keymap change for all of them (one MappingNotify), where core
// requests cost one per run of adjacent keycodes. Unchecked: an error
// arrives as an event. `minKeycode`/`maxKeycode`: the keyboard's.
void writeXkbKeySymbols(xcb_connection_t* c, std::int32_t device, std::uint8_t minKeycode, std::uint8_t maxKeycode,
                        std::uint8_t first, const std::vector<XkbKeySymbols>& keys);

}  // namespace corvalin::x11
