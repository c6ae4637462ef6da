#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/geometry.h"
#include "support/dispatch/scheduler.h"

namespace corvalin {

// Pointer event kinds, one per posted event. A drag is a motion with that
// button held; a plain move has no button held (or only the right one, which
// the device's gestures never drag with).
enum class PointerEvent : std::uint8_t {
  moved,
  leftDown,
  leftUp,
  leftDragged,
  rightDown,
  rightUp,
  rightDragged,
};

// Modifier keys held around a key event: exactly these and no others.
// Command is the device's main shortcut key; this platform's applications put
// copy, paste and the other shortcuts on Control, so the backend presses
// Control for it.
struct InputModifiers {
  static constexpr std::uint8_t command = 1;
  static constexpr std::uint8_t shift = 2;
  static constexpr std::uint8_t option = 4;
  static constexpr std::uint8_t control = 8;
  std::uint8_t flags = 0;  // bits above `control` are never set
  friend bool operator==(const InputModifiers&, const InputModifiers&) = default;
};

// The device's key codes name physical keys by position (the Apple virtual
// key codes of an ANSI/ISO keyboard); the host's own keyboard layout decides
// which character a key gives, as it does for a local keyboard.
using VirtualKeyCode = std::uint16_t;
inline constexpr VirtualKeyCode kReturnKeyCode = 36;

// The system's input event service: posts pointer, scroll, key and text
// events as if they came from a local mouse and keyboard. Points are in root
// coordinates (points, top-left origin, y down).
//
// One sink per session. Calls come from the session's queue, in the order
// the device sent them, and the events reach the system in that order. The
// sink remembers every button and key it pressed and has not released:
// `releaseAll` (and the destructor) releases them, so a device that vanishes
// mid-gesture leaves nothing held.
class InputSink {
 public:
  virtual ~InputSink() = default;

  // `clickState`: 1 for a single click, 2 for the second press of a double
  // click, and so on (≥ 1). Ignored for motion.
  virtual void postPointer(PointerEvent event, Point point, int clickState) = 0;

  // Pixel deltas with the device's sign convention: positive `vertical`
  // scrolls towards the top of the content, positive `horizontal` towards its
  // left edge. The pointer moves to `point` first.
  virtual void postScroll(Point point, std::int32_t vertical, std::int32_t horizontal) = 0;

  // One key press or release of a physical key. Codes the sink does not know
  // are dropped.
  virtual void postKey(VirtualKeyCode code, bool down, InputModifiers modifiers) = 0;

  // Press or release of one user-perceived character (a grapheme cluster,
  // UTF-8, valid) typed as text whatever the keyboard layout, with no
  // modifiers held.
  virtual void postText(std::string_view character, bool down) = 0;

  // What `typeText` got done: how many characters it typed and, when that is
  // fewer than it was given, how long until it can go on.
  struct TextProgress {
    std::size_t typed = 0;
    Duration retryAfter{};
  };

  // Types characters as `postText` does, each pressed and released, from the
  // front, as many as it can without waiting; a backend that must give the
  // system time between some of them (an X keymap change per character the
  // layout lacks) stops there and says when to go on. The default types
  // them all.
  virtual TextProgress typeText(std::span<const std::string_view> characters) {
    for (const std::string_view character : characters) {
      postText(character, true);
      postText(character, false);
    }
    return TextProgress{characters.size(), Duration{}};
  }

  // Releases every button and key this sink pressed and has not released.
  virtual void releaseAll() = 0;
};

}  // namespace corvalin
