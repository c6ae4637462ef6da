#pragma once

#include <chrono>
#include <optional>

namespace corvalin {

// Decides when a capture takes the picture of a change, keeping it to at
// most `maxFramesPerSecond` on average without a fixed tick: a change is
// taken the moment it is seen while the budget allows, so a source that
// paints a little faster than the cap (a 60.5 Hz animation against 60) is
// not pushed later and later behind a tick; it loses one picture now and
// then instead, its content arriving with the next one.
//
// The budget is a bucket of pictures refilled at the rate and holding at
// most one and a half, so pictures are never closer than half an interval
// and any second holds at most one more than the rate. A change seen while
// the bucket is short waits for a newer change, or is taken anyway one
// interval after the first change still waiting (once the bucket allows),
// so a last change is never lost.
//
// Pure time arithmetic: the caller passes the times (virtual in tests).
class FramePacer {
 public:
  using Clock = std::chrono::steady_clock;
  using TimePoint = Clock::time_point;

  explicit FramePacer(int maxFramesPerSecond);

  void setRate(int maxFramesPerSecond);
  // A change was seen at `at`.
  void changed(TimePoint at);
  bool pending() const { return firstPending_.has_value(); }
  // When the picture of the waiting changes is due (a time already past:
  // take it now). Only meaningful while pending().
  TimePoint due() const;
  // A picture was taken at `at`; the waiting changes are in it.
  void took(TimePoint at);

 private:
  double creditAt(TimePoint at) const;

  std::chrono::nanoseconds interval_;
  double credit_ = 1.5;  // pictures, at `last_`
  std::optional<TimePoint> last_;
  std::optional<TimePoint> firstPending_;
  TimePoint lastChange_{};
};

}  // namespace corvalin
