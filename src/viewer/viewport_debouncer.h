#pragma once

#include <chrono>
#include <optional>

#include "protocol/message_types.h"

namespace corvalin::viewer {

// Decides when a window being resized tells the host its new size: once the
// size has been still for `quiet`, and at most every `longest` while it keeps
// changing (so a long drag still refits now and then). A size equal to the
// one sent last is not sent again. Time is passed in, so tests drive it.
class ViewportDebouncer {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kQuiet = std::chrono::milliseconds(150);
  static constexpr auto kLongest = std::chrono::milliseconds(500);

  // A new size at `now`.
  void resized(Viewport size, Clock::time_point now);
  // When `take` should next be asked; none while nothing waits.
  std::optional<Clock::time_point> deadline() const;
  // The size to send now, if its time has come.
  std::optional<Viewport> take(Clock::time_point now);
  // The host's view is `size` already (sent with the open): no need to send it.
  void sent(Viewport size) { sent_ = size; }

 private:
  std::optional<Viewport> pending_;
  std::optional<Viewport> sent_;
  Clock::time_point lastChange_{};
  Clock::time_point firstChange_{};
};

}  // namespace corvalin::viewer
