#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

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
// waits behind it and follows in the order it came.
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
  // that a device cannot make the host hold its input without limit.
  static constexpr std::size_t kMaxWaitingMessages = 1'000;
  static constexpr std::size_t kMaxWaitingBytes = 16 * 1024 * 1024;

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

  void drain();
  void inject(const Pending& pending);
  void mouse(const ClientMessage::Mouse& message, const CaptureStreamer::Ptr& streamer);
  void postMouse(const ClientMessage::Mouse& message, const CaptureStreamer& streamer);
  void scroll(const ClientMessage::Scroll& message, const CaptureStreamer& streamer);
  void key(const ClientMessage::Key& message, const CaptureStreamer::Ptr& streamer);
  void text(const ClientMessage::Text& message, const CaptureStreamer::Ptr& streamer);
  void type(const std::string& text);

  // Runs `then` with true when input may be posted: at once when the target
  // is already in front, else after the raise and its polls.
  void raiseForInput(const CaptureStreamer::Ptr& streamer, std::optional<Point> position, Then then);
  void pollRaise(const CaptureStreamer::Ptr& streamer, std::optional<Point> position, int attempt, Then then);
  bool isInputTarget(std::int32_t pid, std::optional<Point> position, const CaptureStreamer& streamer);

  const Services services_;

  std::deque<Pending> pending_;
  std::size_t pendingBytes_ = 0;   // text bytes in pending_
  bool reportedOverflow_ = false;  // once per raise
  bool raising_ = false;
  Timer raiseTimer_;
  bool droppingMouse_ = false;
  std::optional<MouseButton> buttonDown_;
};

}  // namespace corvalin
