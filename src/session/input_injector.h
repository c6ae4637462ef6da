#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "media/capture_streamer.h"
#include "platform/geometry.h"
#include "platform/input_sink.h"
#include "platform/window_system.h"
#include "protocol/client_message.h"
#include "support/dispatch/queue.h"
#include "support/dispatch/scheduler.h"

namespace corvalin {

// The device's pointer, scroll, key and text messages as input events on
// this computer, aimed at the streamed window (or display). Positions are
// fractions of the streamed area. Before a press or typed text the streamed
// application is brought in front, so that input never lands in a window
// that happens to cover it; when that fails the input is dropped rather than
// sent elsewhere, and so are the drags and the release of a dropped press.
//
// Queue: the session's queue; every operation is called there. A raise that
// has to wait polls through the scheduler on that queue, so the session goes
// on serving its other work meanwhile; input that arrives during the raise
// waits behind it and follows in the order it came. A text is typed a slice
// at a time, as fast as the sink takes it, with the queue free in between:
// keys and texts that arrive meanwhile wait for it, pointer input (moves,
// clicks, scrolls) goes at once, as it would beside a local keyboard.
//
// Lifetime: owned by its session. Timers hold it weakly. The sink and the
// window system are shared with the session's other objects.
class InputInjector : public std::enable_shared_from_this<InputInjector> {
 public:
  using Ptr = std::shared_ptr<InputInjector>;
  using Message = std::variant<ClientMessage::Mouse, ClientMessage::Scroll, ClientMessage::Key, ClientMessage::Text>;

  static constexpr int kRaiseAttempts = 30;
  static constexpr Duration kRaiseInterval = std::chrono::milliseconds(20);
  static constexpr std::size_t kTextLimit = 10'000;  // user-perceived characters
  // Input waiting behind a raise. A device sends a few dozen messages in the
  // 600 ms a raise may take; past these bounds newer input is dropped, so
  // that a device cannot make the host hold its input without limit. The
  // release of a key or button whose press was taken in always passes.
  static constexpr std::size_t kMaxWaitingMessages = 1'000;
  static constexpr std::size_t kMaxWaitingBytes = 16 * 1024 * 1024;
  // A text is typed a slice at a time, the session queue serving its other
  // work in between; pointer input does not wait for the text to end.
  static constexpr std::size_t kTextSlice = 64;
  static constexpr Duration kTextRetryMinimum = std::chrono::milliseconds(1);

  struct Services {
    std::shared_ptr<InputSink> sink;        // none: input is dropped
    std::shared_ptr<WindowSystem> windows;  // none: windows cannot be raised
    SchedulerPtr scheduler;
    QueuePtr queue;  // the session's
  };

  static Ptr create(Services services);

  // One input message for the stream `streamer` runs. Messages that cannot
  // be input (non-finite positions or deltas, empty or broken text) are
  // dropped at once.
  void handle(Message message, CaptureStreamer::Ptr streamer);

  // The stream ended or the session closes: a raise under way and the input
  // waiting behind it are dropped, and every button and key the sink pressed
  // is released.
  void releaseAll();

  // Session queue only; for tests and the session's own checks.
  bool isRaising() const { return raising_; }
  bool isTyping() const { return typing_.has_value(); }
  bool droppingMouse() const { return droppingMouse_; }
  std::optional<MouseButton> buttonDown() const { return buttonDown_; }

  // Position (fractions, clamped to 0...1) → point in `area`.
  static Point mapPosition(double x, double y, const Rect& area);

  explicit InputInjector(Services services);  // use create()

 private:
  struct Pending {
    Message message;
    CaptureStreamer::Ptr streamer;
  };
  using Then = std::function<void(InputInjector&, bool)>;

  bool isOwedRelease(const Message& message) const;
  void notePressesAndReleases(const Message& message);
  void drain();
  void inject(const Pending& pending);
  void mouse(const ClientMessage::Mouse& message, const CaptureStreamer::Ptr& streamer);
  void postMouse(const ClientMessage::Mouse& message, const CaptureStreamer& streamer);
  void scroll(const ClientMessage::Scroll& message, const CaptureStreamer& streamer);
  void key(const ClientMessage::Key& message, const CaptureStreamer::Ptr& streamer);
  void text(const ClientMessage::Text& message, const CaptureStreamer::Ptr& streamer);
  void type(const std::string& text);
  // Types the next slice of the text; true when the text is done, false when
  // the rest is scheduled.
  bool typeSome();
  // Injects the pointer input waiting behind typed text, until one needs a
  // raise.
  void passPointerInput();

  // Runs `then` with true when input may be posted: at once when the target
  // is already in front, else after the raise and its polls.
  void raiseForInput(const CaptureStreamer::Ptr& streamer, std::optional<Point> position, Then then);
  void pollRaise(const CaptureStreamer::Ptr& streamer, std::optional<Point> position, int attempt, Then then);
  bool isInputTarget(std::int32_t pid, std::optional<Point> position, const CaptureStreamer& streamer);

  const Services services_;

  std::deque<Pending> pending_;
  std::size_t pendingBytes_ = 0;   // text bytes in pending_
  bool reportedOverflow_ = false;  // once per raise
  // Presses taken in (posted or waiting) and not yet followed by their
  // release: at most one entry per key code and button.
  std::set<std::uint16_t> keysTakenIn_;
  std::set<MouseButton> buttonsTakenIn_;
  bool raising_ = false;
  Timer raiseTimer_;
  struct Typing {
    std::shared_ptr<const std::string> text;
    std::vector<std::string_view> characters;  // into `text`
    std::size_t next = 0;
  };
  std::optional<Typing> typing_;
  bool typingScheduled_ = false;  // a slice is posted or timed
  std::uint64_t typingRun_ = 0;   // tells a current continuation from a stale one
  Timer typingTimer_;
  bool droppingMouse_ = false;
  std::optional<MouseButton> buttonDown_;
};

}  // namespace corvalin
