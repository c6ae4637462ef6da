#include "fake_input_sink.h"

#include <algorithm>
#include <iterator>

namespace corvalin::testing {

InputEvent InputEvent::pointerEvent(PointerEvent event, Point point, int clickState) {
  InputEvent e;
  e.kind = Kind::pointer;
  e.pointer = event;
  e.point = point;
  e.clickState = clickState;
  return e;
}

InputEvent InputEvent::scrollEvent(Point point, std::int32_t vertical, std::int32_t horizontal) {
  InputEvent e;
  e.kind = Kind::scroll;
  e.point = point;
  e.vertical = vertical;
  e.horizontal = horizontal;
  return e;
}

InputEvent InputEvent::keyEvent(VirtualKeyCode code, bool down, std::uint8_t modifiers) {
  InputEvent e;
  e.kind = Kind::key;
  e.key = code;
  e.down = down;
  e.modifiers = InputModifiers{modifiers};
  return e;
}

InputEvent InputEvent::textEvent(std::string character, bool down) {
  InputEvent e;
  e.kind = Kind::text;
  e.text = std::move(character);
  e.down = down;
  return e;
}

InputEvent InputEvent::releaseAllEvent() {
  InputEvent e;
  e.kind = Kind::releaseAll;
  return e;
}

namespace {
const char* pointerName(PointerEvent event) {
  switch (event) {
    case PointerEvent::moved:
      return "moved";
    case PointerEvent::leftDown:
      return "leftDown";
    case PointerEvent::leftUp:
      return "leftUp";
    case PointerEvent::leftDragged:
      return "leftDragged";
    case PointerEvent::rightDown:
      return "rightDown";
    case PointerEvent::rightUp:
      return "rightUp";
    case PointerEvent::rightDragged:
      return "rightDragged";
  }
  return "?";
}
}  // namespace

std::ostream& operator<<(std::ostream& out, const InputEvent& e) {
  switch (e.kind) {
    case InputEvent::Kind::pointer:
      return out << "pointer " << pointerName(e.pointer) << " (" << e.point.x << ", " << e.point.y << ") click "
                 << e.clickState;
    case InputEvent::Kind::scroll:
      return out << "scroll (" << e.point.x << ", " << e.point.y << ") v " << e.vertical << " h " << e.horizontal;
    case InputEvent::Kind::key:
      return out << "key " << e.key << (e.down ? " down" : " up") << " flags " << int(e.modifiers.flags);
    case InputEvent::Kind::text:
      return out << "text \"" << e.text << "\"" << (e.down ? " down" : " up");
    case InputEvent::Kind::releaseAll:
      return out << "releaseAll";
  }
  return out;
}

std::optional<InputEvent> FakeInputSink::lastPosted() const {
  if (events_.empty()) return std::nullopt;
  return events_.back();
}

std::vector<InputEvent> FakeInputSink::eventsOf(InputEvent::Kind kind) const {
  std::vector<InputEvent> result;
  std::copy_if(events_.begin(), events_.end(), std::back_inserter(result),
               [kind](const InputEvent& e) { return e.kind == kind; });
  return result;
}

void FakeInputSink::postPointer(PointerEvent event, Point point, int clickState) {
  events_.push_back(InputEvent::pointerEvent(event, point, clickState));
  if (event == PointerEvent::leftDown) left_ = true;
  if (event == PointerEvent::leftUp) left_ = false;
  if (event == PointerEvent::rightDown) right_ = true;
  if (event == PointerEvent::rightUp) right_ = false;
}

void FakeInputSink::postScroll(Point point, std::int32_t vertical, std::int32_t horizontal) {
  events_.push_back(InputEvent::scrollEvent(point, vertical, horizontal));
}

void FakeInputSink::postKey(VirtualKeyCode code, bool down, InputModifiers modifiers) {
  events_.push_back(InputEvent::keyEvent(code, down, modifiers.flags));
  std::erase(keys_, code);
  if (down) keys_.push_back(code);
}

void FakeInputSink::postText(std::string_view character, bool down) {
  events_.push_back(InputEvent::textEvent(std::string(character), down));
}

InputSink::TextProgress FakeInputSink::typeText(std::span<const std::string_view> characters) {
  ++typeTextCalls_;
  const std::size_t typed = textPerCall ? std::min(textPerCall, characters.size()) : characters.size();
  InputSink::typeText(characters.first(typed));
  return TextProgress{typed, typed < characters.size() ? textWait : Duration{}};
}

void FakeInputSink::releaseAll() {
  events_.push_back(InputEvent::releaseAllEvent());
  left_ = right_ = false;
  keys_.clear();
}

}  // namespace corvalin::testing
