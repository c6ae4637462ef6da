#pragma once

#include <optional>

#include "support/dispatch/scheduler.h"

namespace corvalin {

// Coalesces a device's key frame requests: one key frame in flight at a
// time, and a request that left the device before the last key frame could
// have reached it is not answered again (it asks about a picture that is
// already on its way). A device asks on every loss and then every 250 ms or
// so while it still waits, so a key frame that was itself lost is asked for
// again once it is overdue. Not thread-safe; VideoSender holds it under its
// lock. Times come from the caller (virtual time in tests).
class KeyframeGate {
 public:
  // A key frame request arrived: true when a key frame should be forced.
  bool shouldAnswer(TimePoint now, Duration roundTrip);
  // A key frame (forced or not) went to the transport, all of it.
  void keyframeSent(TimePoint now);

  // A forced key frame that never comes out (the encoder dropped it) no
  // longer holds requests back after this long.
  static constexpr Duration kMaxPending = std::chrono::milliseconds(500);
  // Beyond one round trip: the key frame's own sending and the path's jitter.
  static constexpr Duration kSlack = std::chrono::milliseconds(30);

 private:
  std::optional<TimePoint> requestedAt_;  // answered; its key frame is not out yet
  std::optional<TimePoint> lastSentAt_;
};

}  // namespace corvalin
