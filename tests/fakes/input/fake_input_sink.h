#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/input_sink.h"

namespace corvalin::testing {

// One call the sink received, in a form tests compare whole.
struct InputEvent {
  enum class Kind { pointer, scroll, key, text, releaseAll };
  Kind kind = Kind::pointer;
  PointerEvent pointer = PointerEvent::moved;
  Point point;
  int clickState = 0;
  std::int32_t vertical = 0;
  std::int32_t horizontal = 0;
  VirtualKeyCode key = 0;
  bool down = false;
  InputModifiers modifiers;
  std::string text;

  static InputEvent pointerEvent(PointerEvent event, Point point, int clickState = 1);
  static InputEvent scrollEvent(Point point, std::int32_t vertical, std::int32_t horizontal);
  static InputEvent keyEvent(VirtualKeyCode code, bool down, std::uint8_t modifiers = 0);
  static InputEvent textEvent(std::string character, bool down);
  static InputEvent releaseAllEvent();

  friend bool operator==(const InputEvent&, const InputEvent&) = default;
};

// Readable in test failures.
std::ostream& operator<<(std::ostream& out, const InputEvent& event);

// Records every event posted, in order, and keeps the set of buttons and
// keys pressed and not released, as the real sink does. Single-threaded: it
// belongs to the test's thread.
class FakeInputSink final : public InputSink {
 public:
  const std::vector<InputEvent>& events() const { return events_; }
  std::optional<InputEvent> lastPosted() const;
  void clear() { events_.clear(); }
  // Events of one kind only.
  std::vector<InputEvent> eventsOf(InputEvent::Kind kind) const;
  // Buttons (left, right) and key codes held right now.
  bool leftHeld() const { return left_; }
  bool rightHeld() const { return right_; }
  const std::vector<VirtualKeyCode>& keysHeld() const { return keys_; }

  void postPointer(PointerEvent event, Point point, int clickState) override;
  void postScroll(Point point, std::int32_t vertical, std::int32_t horizontal) override;
  void postKey(VirtualKeyCode code, bool down, InputModifiers modifiers) override;
  void postText(std::string_view character, bool down) override;
  void releaseAll() override;
  // Types at most `textPerCall` characters per call (0: all), then asks for
  // `textWait` before the rest, as a sink lending keycodes does.
  TextProgress typeText(std::span<const std::string_view> characters) override;
  std::size_t textPerCall = 0;
  Duration textWait = std::chrono::milliseconds(50);
  std::size_t typeTextCalls() const { return typeTextCalls_; }

 private:
  std::vector<InputEvent> events_;
  bool left_ = false;
  bool right_ = false;
  std::vector<VirtualKeyCode> keys_;
  std::size_t typeTextCalls_ = 0;
};

}  // namespace corvalin::testing
