#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/bytes.h"

// Value types carried by the control messages. Plain values, compared field
// by field. Field names are wire names: they match the JSON keys devices
// send and expect (`bundleID` is an application's identifier), so they keep
// their spelling even where it reads foreign here.

namespace corvalin {

// The device's view size in points.
struct Viewport {
  double width = 0;
  double height = 0;

  friend bool operator==(const Viewport&, const Viewport&) = default;
};

// One installed application. `icon` holds PNG bytes.
struct AppInfo {
  std::string bundleID;
  std::string name;
  bool isRunning = false;
  std::optional<Bytes> icon;

  friend bool operator==(const AppInfo&, const AppInfo&) = default;
};

// One display; `width` and `height` are its size in points.
struct DisplayInfo {
  std::uint32_t id = 0;
  std::string name;
  std::int64_t width = 0;
  std::int64_t height = 0;

  friend bool operator==(const DisplayInfo&, const DisplayInfo&) = default;
};

enum class MouseButton { left, right };
enum class MouseAction { move, down, up, drag };

// The wire strings ("left", "drag", ...).
const char* toString(MouseButton button);
const char* toString(MouseAction action);
// Case-sensitive; anything else is nullopt.
std::optional<MouseButton> mouseButtonFromString(std::string_view text);
std::optional<MouseAction> mouseActionFromString(std::string_view text);

// Option set over an 8-bit raw value. The upper four bits carry no meaning;
// they survive a round trip but receivers ignore them.
struct KeyModifiers {
  static constexpr std::uint8_t command = 1;
  static constexpr std::uint8_t shift = 2;
  static constexpr std::uint8_t option = 4;
  static constexpr std::uint8_t control = 8;

  std::uint8_t rawValue = 0;

  constexpr bool contains(std::uint8_t flag) const { return (rawValue & flag) == flag; }

  friend bool operator==(const KeyModifiers&, const KeyModifiers&) = default;
};

}  // namespace corvalin
