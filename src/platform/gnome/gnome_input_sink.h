#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/geometry.h"
#include "platform/gnome/gnome_bus.h"
#include "platform/input_sink.h"
#include "platform/keyboard/pressed_keys.h"
#include "support/dispatch/scheduler.h"

namespace corvalin {

class GnomeWindowSystem;

// Input through mutter's RemoteDesktop service, one remote-desktop session
// (on its own bus connection) per sink, made at the first event: GNOME shows
// its screen-sharing indicator while it lives, which a device that only
// lists applications should not cause.
//
// - Pointer: absolute motion in the coordinates of a screen-cast stream of
//   the whole desktop that the session records for that purpose only (no
//   consumer reads it), evdev buttons. Missing clicks of a double or triple
//   click are posted first, as on X11 (same rules: 500 ms, 4 pixels).
// - Scroll: wheel clicks (discrete steps, which GNOME also hands to
//   applications as smooth scroll of one step each), one per 15 pixels, the
//   rest carried per axis to the next scroll, at most 100 per axis and call,
//   as on X11.
// - Keys: evdev codes (keyboard/key_codes.h's table less 8), with exactly the
//   stated modifiers, as on X11.
// - Text: a character whose keysym the keyboard layout has is typed as that
//   keysym; any other is pasted: the session's clipboard takes the text,
//   Control+V (Control+Shift+V in terminals) is pressed, and the user's
//   clipboard text is put back `restoreDelay` after the last text.
// - The first key event of a session is lost in mutter (it creates the
//   virtual keyboard): a Shift press and release is sent at the start.
//
// GNOME may end the session by itself: its screen-sharing indicator's stop
// (the session's `Closed`) or GNOME Shell restarting (its remote-desktop
// name leaves the bus, no signal). What was held goes with it; the next
// event makes a new session.
//
// Everything pressed and not released is released by `releaseAll` and the
// destructor. D-Bus errors are logged once; they never end the process.
//
// Thread-safe: one lock; calls come from the session's queue, the restore
// timer runs on `timerQueue`, clipboard requests on the bus thread.
class GnomeInputSink final : public InputSink, public std::enable_shared_from_this<GnomeInputSink> {
 public:
  static constexpr int kPixelsPerScrollClick = 15;
  static constexpr int kMaxScrollClicks = 100;
  static constexpr Duration kDefaultRestoreDelay = std::chrono::milliseconds(300);

  // Never fails today: the session is made at the first event (and asked
  // for again at most every 5 s while GNOME refuses it).
  static Result<std::shared_ptr<GnomeInputSink>> connect(std::shared_ptr<GnomeWindowSystem> windows,
                                                         QueuePtr timerQueue, SchedulerPtr scheduler,
                                                         Duration restoreDelay = kDefaultRestoreDelay);
  ~GnomeInputSink() override;
  GnomeInputSink(const GnomeInputSink&) = delete;
  GnomeInputSink& operator=(const GnomeInputSink&) = delete;

  void postPointer(PointerEvent event, Point point, int clickState) override;
  void postScroll(Point point, std::int32_t vertical, std::int32_t horizontal) override;
  void postKey(VirtualKeyCode code, bool down, InputModifiers modifiers) override;
  void postText(std::string_view character, bool down) override;
  void releaseAll() override;

 private:
  GnomeInputSink(std::shared_ptr<GnomeWindowSystem> windows, QueuePtr timerQueue, SchedulerPtr scheduler,
                 Duration restoreDelay);
  Result<void> open();
  bool live() const;     // under lock_: a session GNOME has not ended
  bool ensureOpen();     // under lock_
  void forgetSession();  // under lock_
  struct Gesture {
    std::uint32_t button = 0;
    int presses = 0;
    TimePoint last;
    Point at;
  };
  void notify(const char* method, GVariant* parameters);
  void motion(Point p);
  void button(std::uint32_t code, bool down);
  void press(std::uint32_t code, Point p, int clickState);
  void release(std::uint32_t code);
  void scrollAxis(int& carried, std::int32_t delta, std::uint32_t axis);
  void key(std::uint32_t evdev, bool down);
  void keysym(std::uint32_t sym, bool down);
  void send(const std::vector<keyboard::KeyEvent>& events);
  void releaseText();
  void paste(const std::string& text);
  void saveUserClipboard();
  void restoreClipboard();
  void onSelectionOwnerChanged(GVariant* parameters);
  void onSelectionTransfer(const std::string& session, GVariant* parameters);

  std::shared_ptr<GnomeWindowSystem> windows_;
  QueuePtr timerQueue_;
  SchedulerPtr scheduler_;
  Duration restoreDelay_;
  std::unique_ptr<gnome::Bus> bus_;
  std::string session_;  // the remote-desktop session
  std::string stream_;   // the desktop stream whose coordinates motion uses
  Point origin_;         // the stream's top-left corner, root coordinates
  std::set<std::uint32_t> typable_;
  std::vector<unsigned> subscriptions_;
  unsigned shellWatch_ = 0;
  // Sessions are numbered; GNOME's end of one (bus thread) names it, so a
  // late report of an older one does not end the current.
  std::atomic<std::uint64_t> sessionNumber_{0};
  std::atomic<std::uint64_t> endedSession_{0};

  mutable std::mutex lock_;
  std::set<std::uint32_t> buttonsDown_;
  std::optional<Gesture> gesture_;
  int carriedVertical_ = 0, carriedHorizontal_ = 0;
  keyboard::PressedKeys pressed_;          // keys pressed by postKey, with their modifiers
  std::optional<std::uint32_t> textDown_;  // keysym of the text character held down
  bool loggedError_ = false;
  std::optional<TimePoint> lastAttempt_;
  Timer restoreTimer_;

  // Clipboard, shared with the bus thread.
  std::mutex clipboardLock_;
  std::condition_variable clipboardChanged_;
  std::vector<std::string> ownerMimeTypes_;  // what the current owner offers
  bool sessionOwns_ = false;
  std::string serving_;               // what this session's selection holds
  std::optional<std::string> saved_;  // the user's text, to put back
  std::uint64_t served_ = 0;          // transfers answered
};

}  // namespace corvalin
