#include "platform/x11/x11_xkb_key_symbols.h"

#include <cstdlib>
#include <cstring>
#include <memory>

// xcb's XKB header names a member `explicit`, a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

namespace corvalin::x11 {

namespace {

// The canonical key types every XKB keymap starts with.
constexpr std::uint8_t kOneLevel = 0, kAlphabetic = 2;
// Wire form of one key's symbols: types, group info, width, count.
constexpr std::size_t kKeyHeader = 8;

struct Free {
  void operator()(void* p) const { std::free(p); }
};

}  // namespace

XkbKeySymbols XkbKeySymbols::forSymbol(std::uint32_t symbol, std::uint32_t shifted) {
  XkbKeySymbols key;
  key.groupInfo = 1;  // one group; other groups wrap onto it
  if (shifted == symbol) {
    key.types = {kOneLevel, kOneLevel, kOneLevel, kOneLevel};
    key.width = 1;
    key.symbols = {symbol};
  } else {
    key.types = {kAlphabetic, kOneLevel, kOneLevel, kOneLevel};
    key.width = 2;
    key.symbols = {symbol, shifted};
  }
  return key;
}

XkbKeySymbols XkbKeySymbols::forLevels(std::uint8_t type, std::vector<std::uint32_t> symbols) {
  XkbKeySymbols key;
  key.groupInfo = 1;
  key.types = {type, kOneLevel, kOneLevel, kOneLevel};
  key.width = static_cast<std::uint8_t>(symbols.size());
  key.symbols = std::move(symbols);
  return key;
}

std::optional<std::uint8_t> findFourLevelKeyType(xcb_connection_t* c, std::int32_t device, std::uint8_t shift,
                                                 std::uint8_t levelThree) {
  if (!shift || !levelThree || (shift & levelThree)) return std::nullopt;
  const auto cookie = xcb_xkb_get_map(c, static_cast<xcb_xkb_device_spec_t>(device), XCB_XKB_MAP_PART_KEY_TYPES, 0, 0,
                                      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  std::unique_ptr<xcb_xkb_get_map_reply_t, Free> reply(xcb_xkb_get_map_reply(c, cookie, nullptr));
  if (!reply) return std::nullopt;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(reply.get());
  const std::size_t total = 32 + std::size_t{reply->length} * 4;
  std::size_t at = sizeof(xcb_xkb_get_map_reply_t);
  const std::uint8_t both = static_cast<std::uint8_t>(shift | levelThree);
  for (std::size_t i = 0; i < reply->nTypes; ++i) {
    xcb_xkb_key_type_t type;
    if (at + sizeof type > total) return std::nullopt;
    std::memcpy(&type, bytes + at, sizeof type);
    at += sizeof type;
    const std::size_t entries = type.nMapEntries;
    const std::size_t size = entries * sizeof(xcb_xkb_kt_map_entry_t) + (type.hasPreserve ? entries * 4 : 0);
    if (at + size > total) return std::nullopt;
    if (type.numLevels == 4 && type.mods_mask == both) {
      // Each of the three combinations picks its level; a combination
      // without an entry would give the first.
      int found = 0;
      for (std::size_t e = 0; e < entries; ++e) {
        xcb_xkb_kt_map_entry_t entry;
        std::memcpy(&entry, bytes + at + e * sizeof entry, sizeof entry);
        if (!entry.active) continue;
        if ((entry.mods_mask == shift && entry.level == 1) || (entry.mods_mask == levelThree && entry.level == 2) ||
            (entry.mods_mask == both && entry.level == 3)) {
          ++found;
        }
      }
      if (found == 3) return static_cast<std::uint8_t>(reply->firstType + i);
    }
    at += size;
  }
  return std::nullopt;
}

std::optional<std::vector<XkbKeySymbols>> readXkbKeySymbols(xcb_connection_t* c, std::int32_t device,
                                                            std::uint8_t first, std::uint8_t count) {
  if (count == 0) return std::vector<XkbKeySymbols>{};
  const auto cookie = xcb_xkb_get_map(c, static_cast<xcb_xkb_device_spec_t>(device), 0, XCB_XKB_MAP_PART_KEY_SYMS, 0, 0,
                                      first, count, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  std::unique_ptr<xcb_xkb_get_map_reply_t, Free> reply(xcb_xkb_get_map_reply(c, cookie, nullptr));
  if (!reply || reply->firstKeySym != first || reply->nKeySyms != count) return std::nullopt;
  // Only the key symbols were asked for: they follow the fixed part.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(reply.get());
  const std::size_t total = 32 + std::size_t{reply->length} * 4;
  std::size_t at = sizeof(xcb_xkb_get_map_reply_t);
  std::vector<XkbKeySymbols> keys;
  for (std::uint8_t i = 0; i < count; ++i) {
    if (at + kKeyHeader > total) return std::nullopt;
    xcb_xkb_key_sym_map_t header;
    std::memcpy(&header, bytes + at, sizeof header);
    at += kKeyHeader;
    if (at + std::size_t{header.nSyms} * 4 > total) return std::nullopt;
    XkbKeySymbols key;
    std::memcpy(key.types.data(), header.kt_index, 4);
    key.groupInfo = header.groupInfo;
    key.width = header.width;
    key.symbols.resize(header.nSyms);
    // A key with no symbols has no data to copy from (memcpy wants a pointer even for 0 bytes).
    if (header.nSyms > 0) std::memcpy(key.symbols.data(), bytes + at, std::size_t{header.nSyms} * 4);
    at += std::size_t{header.nSyms} * 4;
    keys.push_back(std::move(key));
  }
  return keys;
}

void writeXkbKeySymbols(xcb_connection_t* c, std::int32_t device, std::uint8_t minKeycode, std::uint8_t maxKeycode,
                        std::uint8_t first, const std::vector<XkbKeySymbols>& keys) {
  if (keys.empty() || keys.size() > 255) return;
  std::vector<std::uint8_t> values;
  std::size_t totalSymbols = 0;
  for (const XkbKeySymbols& key : keys) {
    xcb_xkb_key_sym_map_t header{};
    std::memcpy(header.kt_index, key.types.data(), 4);
    header.groupInfo = key.groupInfo;
    header.width = key.width;
    header.nSyms = static_cast<std::uint16_t>(key.symbols.size());
    const std::size_t at = values.size();
    values.resize(at + kKeyHeader + key.symbols.size() * 4);
    std::memcpy(values.data() + at, &header, kKeyHeader);
    std::memcpy(values.data() + at + kKeyHeader, key.symbols.data(), key.symbols.size() * 4);
    totalSymbols += key.symbols.size();
  }
  xcb_xkb_set_map(c, static_cast<xcb_xkb_device_spec_t>(device), XCB_XKB_MAP_PART_KEY_SYMS, 0, minKeycode, maxKeycode,
                  0, 0, first, static_cast<std::uint8_t>(keys.size()), static_cast<std::uint16_t>(totalSymbols), 0, 0,
                  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, values.data());
}

}  // namespace corvalin::x11
