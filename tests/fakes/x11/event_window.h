#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace corvalin::testing {

// One input event as an X client received it.
struct ReceivedEvent {
  enum class Kind { buttonPress, buttonRelease, keyPress, keyRelease, motion };
  Kind kind = Kind::motion;
  int detail = 0;            // button number or keycode
  int x = 0, y = 0;          // in window coordinates
  std::uint16_t state = 0;   // modifier and button mask before the event
  std::uint32_t keysym = 0;  // key events: what the key gives with `state` (group in bits 13-14), looked up when read
  std::string text;          // its UTF-8, empty for keys without a character
  std::chrono::steady_clock::time_point at;
};

// A top-level window of its own client that records every pointer and key
// event it receives. Keys are looked up when it reads them, as XKB-aware
// clients (GTK, Qt, Xlib with XKB) do: with the server's XKB keymap, read
// again at the first key after a MappingNotify, and the group and modifiers
// (Caps Lock included) the event carries. Managed by the window manager like
// any application window.
class EventWindow {
 public:
  static std::unique_ptr<EventWindow> create(const std::string& display, int x = 200, int y = 150, int width = 400,
                                             int height = 300);
  ~EventWindow();
  EventWindow(const EventWindow&) = delete;
  EventWindow& operator=(const EventWindow&) = delete;

  std::uint32_t id() const;
  // Top-left corner of the window's inside in root coordinates (now).
  std::pair<int, int> origin() const;
  // Gives this window the keyboard focus and raises it; waits until the
  // server reports it focused.
  bool focus();

  std::vector<ReceivedEvent> events() const;
  void clear();
  // Waits until `condition` holds for the events so far.
  bool waitFor(const std::function<bool(const std::vector<ReceivedEvent>&)>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  // Keymap changes this client has heard of (XKB MapNotify events).
  int keymapChanges() const;
  // The text of all key presses so far, Return as "\n".
  std::string typed() const;
  static std::string typedBy(const std::vector<ReceivedEvent>& events);

 private:
  struct State;
  EventWindow() = default;
  std::unique_ptr<State> state_;
};

// Locks Caps Lock on or off and locks `group` (0: the first layout) on the
// core keyboard of `display`, as a local keyboard's keys would; returns once
// the server has done it.
bool lockKeyboardState(const std::string& display, bool capsLock, unsigned group);

}  // namespace corvalin::testing
