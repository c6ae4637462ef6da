#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/input_sink.h"
#include "platform/keyboard/key_codes.h"
#include "platform/keyboard/pressed_keys.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_keymap.h"
#include "platform/x11/x11_spare_keycodes.h"
#include "platform/x11/x11_xkb_key_symbols.h"
#include "support/dispatch/scheduler.h"
#include "support/result.h"

struct xkb_context;

namespace corvalin {

// Input events through XTEST on a connection of its own, so they reach the
// server in the order they are posted, as a local mouse and keyboard would
// send them.
//
// - Pointer: absolute motion, buttons 1 (left) and 3 (right). A press with
//   click state N that was not preceded by the N-1 earlier clicks of the same
//   gesture (same button, within 500 ms and 4 pixels) gets them posted
//   first, so X clients, which count presses themselves, see the double or
//   triple click the device meant (at most three).
// - Scroll: core X scrolls in clicks of buttons 4/5 (up/down) and 6/7
//   (left/right). One click per 15 pixels; the rest is carried per axis to
//   the next scroll of this sink, so slow scrolls are not lost. At most 100
//   clicks per axis and call; more is dropped.
// - Keys: the device's key code names a physical key (see keyboard/key_codes.h);
//   the host's layout decides the character. Shift, Control (for Command and
//   Control), Alt (Option) are pressed and released around the key so the
//   application sees exactly the stated modifiers; modifiers the sink held
//   that are not wanted are released. Modifiers pressed for a key are
//   released with the last key.
// - Text: a character the layout has is typed on its own key (with Shift
//   and/or AltGr when needed) in the group that is active and with the
//   locked modifiers (Caps Lock) as they are, both read from the server for
//   every text; any other gets a place on a spare keycode
//   (x11_spare_keycodes.h): a character with two cases a keycode with both
//   (lower, upper) so that Caps Lock acts on it as on a letter key, others
//   a level each (alone, Shift, third level, both) of a shared keycode.
//   `typeText` lends the places of a whole run at once, unchecked, ahead of
//   its keys, and stops rather than wait where it would take a place whose
//   last key the server confirmed handling less than 50 ms ago; `postText`
//   waits. Lent keycodes are restored `restoreDelay` after the last text
//   event, all at once. Each change is one XKB request over the span of keycodes it
//   touches (one MappingNotify for clients).
//   Line feed, carriage return and the pair CR LF type one Return, tab types
//   Tab: the keys terminals and toolkits take for them. A character (a
//   grapheme cluster) types its code points in order, at most 32.
// - A key event after a button event waits (200 ms at most) until the
//   server reports the buttons as the sink left them: a window manager that
//   grabs clicks holds the pointer frozen until it has seen the press, while
//   keys go on, so a click's release and the keys typed after it would
//   otherwise reach the window in the wrong order.
//
// Everything pressed and not released is released by `releaseAll` and the
// destructor, which also restore the keymap. X errors are drained from the
// connection and logged once; they never end the process.
//
// Thread-safe: one lock; calls normally come from the session's queue, the
// restore timer runs on `timerQueue`.
class X11InputSink final : public InputSink, public std::enable_shared_from_this<X11InputSink> {
 public:
  static constexpr int kPixelsPerScrollClick = 15;
  static constexpr int kMaxScrollClicks = 100;
  static constexpr Duration kDefaultRestoreDelay = std::chrono::milliseconds(300);

  // `display` as in $DISPLAY; none uses $DISPLAY. Fails without XTEST or XKB.
  static Result<std::shared_ptr<X11InputSink>> connect(QueuePtr timerQueue, SchedulerPtr scheduler,
                                                       const std::optional<std::string>& display = std::nullopt,
                                                       Duration restoreDelay = kDefaultRestoreDelay);
  ~X11InputSink() override;
  X11InputSink(const X11InputSink&) = delete;
  X11InputSink& operator=(const X11InputSink&) = delete;

  void postPointer(PointerEvent event, Point point, int clickState) override;
  void postScroll(Point point, std::int32_t vertical, std::int32_t horizontal) override;
  void postKey(VirtualKeyCode code, bool down, InputModifiers modifiers) override;
  void postText(std::string_view character, bool down) override;
  TextProgress typeText(std::span<const std::string_view> characters) override;
  void releaseAll() override;

  // Whether spare keycodes hold symbols right now (the keymap is changed).
  bool keymapLent() const;

 private:
  X11InputSink(std::unique_ptr<x11::Connection> connection, QueuePtr timerQueue, SchedulerPtr scheduler,
               Duration restoreDelay);
  struct Held {
    std::uint8_t keycode = 0;
    bool shift = false;
    std::uint8_t levelThree = 0;  // keycode of the third-level key held with it
    bool spare = false;
    int level = 0;  // on a spare keycode: its place (x11_spare_keycodes.h)
  };
  struct Gesture {
    std::uint8_t button = 0;
    int presses = 0;
    TimePoint last;
    std::int16_t x = 0, y = 0;
  };

  void motion(std::int16_t x, std::int16_t y);
  void fake(std::uint8_t type, std::uint8_t detail);
  void press(std::uint8_t button, std::int16_t x, std::int16_t y, int clickState);
  void release(std::uint8_t button);
  void scrollAxis(int& carried, std::int32_t delta, std::uint8_t positiveButton, std::uint8_t negativeButton);
  void waitForPointer();
  void send(const std::vector<keyboard::KeyEvent>& events);
  struct Binding {
    std::uint8_t keycode = 0;
    xcb_keysym_t keysym = 0, shifted = 0;
  };
  static std::vector<char32_t> textPoints(std::string_view character);
  void prepareText();
  // The stroke for a code point: on the layout's own key, else on a spare
  // keycode leased at `now`, added to `rebound` when its symbols change.
  // None when it cannot be typed, or (with `waitUntil` set) when no place
  // is free before that time.
  std::optional<Held> planStroke(char32_t codePoint, TimePoint now, std::set<std::uint8_t>& rebound,
                                 std::optional<TimePoint>& waitUntil);
  // Places per spare keycode usable now: four only while the third-level
  // key the keycodes were set up with still is one.
  int usableLevels() const;
  // Gives the keycodes in `rebound` the symbols the pool holds for them.
  void sendBindings(const std::set<std::uint8_t>& rebound);
  // After keys on spare keycodes were sent: waits until the server has
  // handled them and counts their use from then.
  void confirmSpare(const std::vector<Held>& strokes);
  // Gives keycodes (ascending) their symbols, in one request where XKB can.
  void setKeys(const std::vector<std::pair<std::uint8_t, x11::XkbKeySymbols>>& keys);
  void pressHeld(const Held& held);
  void releaseHeld(const Held& held);
  void releaseText();
  void ensureKeymap();
  void restoreKeymap();
  void scheduleRestore(Duration delay);
  void restoreWhenIdle();
  void flush();

  mutable std::mutex lock_;
  std::unique_ptr<x11::Connection> connection_;
  xcb_connection_t* c_ = nullptr;
  xcb_window_t root_ = 0;
  std::uint8_t minKeycode_ = 8, maxKeycode_ = 255;
  std::unique_ptr<xkb_context, void (*)(xkb_context*)> xkb_;
  std::int32_t keyboard_ = -1;
  QueuePtr timerQueue_;
  SchedulerPtr scheduler_;
  Duration restoreDelay_;

  std::optional<x11::X11Keymap> keymap_;
  x11::SpareKeycodes spare_;
  std::uint8_t fourLevelType_ = 0;    // the four-level key type's index, when spare_ has four levels
  std::uint8_t spareLevelThree_ = 0;  // the third-level key it was set up with
  std::uint8_t spareLevelThreeMods_ = 0;
  Timer restoreTimer_;
  TimePoint lastText_{};

  std::uint8_t buttonsDown_ = 0;  // bit per button number 1..3
  bool pointerPending_ = false;   // a button event the server may not have handled yet
  std::optional<Gesture> gesture_;
  int carriedVertical_ = 0, carriedHorizontal_ = 0;
  keyboard::PressedKeys pressed_;  // keys pressed by postKey, with their modifiers
  std::optional<Held> textDown_;   // the key of the text character held down
  bool loggedError_ = false;
};

}  // namespace corvalin
