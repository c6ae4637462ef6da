#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace corvalin::gnome {

// The keyboard layout GNOME gives its virtual keyboard: the first XKB input
// source of org.gnome.desktop.input-sources ("us", "fr+oss") and its XKB
// options; "us" when there is none.
struct KeyboardLayout {
  std::string layout = "us";
  std::string variant;
  std::string options;
  friend bool operator==(const KeyboardLayout&, const KeyboardLayout&) = default;
};

// Parses the `sources` value, as pairs ("xkb", "fr+oss"), ("ibus", …): the
// first XKB one; none when there is no XKB source.
std::optional<KeyboardLayout> layoutFromSources(const std::vector<std::pair<std::string, std::string>>& sources);

// The user's layout from GSettings (the default when the schema is missing).
KeyboardLayout currentLayout();

// The keysyms a layout types on its first group at any level: what mutter's
// virtual keyboard can type as a keysym. Empty when XKB cannot compile it.
std::set<std::uint32_t> typableKeysyms(const KeyboardLayout& layout);

}  // namespace corvalin::gnome
