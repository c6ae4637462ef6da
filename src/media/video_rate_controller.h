#pragma once

#include <cstdint>
#include <optional>

#include "protocol/transport.h"
#include "support/dispatch/scheduler.h"

namespace corvalin {

// The encoder's target bit rate, following the path the video goes over:
// down at once (at most once per round trip) when the path shows
// congestion, up gradually while it stays clean, always between a readable
// floor and the encoder's maximum.
//
// Congestion is datagrams going stale before the congestion window let
// them out (more video than the window carries), a queue building up (the
// smoothed round trip well above the smallest one), most of a round trip's
// datagrams lost (an outage, a bottleneck overflowing), or a tenth of them
// lost while a queue starts to build. Random loss without a queue, even in
// bursts, does not lower the rate: repair makes the picture arrive, and a
// lower rate would only blur it. On a decrease the rate falls to 70 %, and
// not above 90 % of what the path was measured to deliver or of what the
// congestion window carries in one round trip.
//
// Not thread-safe; times come from the caller (virtual time in tests).
class VideoRateController {
 public:
  // Queueing delay above the path's own round trip that means a queue, and
  // the smaller one that makes a tenth lost count.
  static constexpr Duration kQueueDelay = std::chrono::milliseconds(30);
  static constexpr Duration kSomeQueueDelay = std::chrono::milliseconds(10);
  // Loss is judged once per window (a round trip, at least kMinWindow), from
  // at least kMinLossCount datagrams lost in it.
  static constexpr double kHeavyLossShare = 0.5;
  static constexpr double kLossShareWithQueue = 0.1;
  static constexpr std::uint64_t kMinLossCount = 4;
  static constexpr Duration kMinWindow = std::chrono::milliseconds(20);
  static constexpr double kDecrease = 0.7;
  static constexpr double kDeliveredShare = 0.9;
  // Clean for this long before the first increase, then one step each
  // kIncreaseStep: from the floor to 16 Mbit/s in about 10 s.
  static constexpr Duration kHoldAfterCongestion = std::chrono::seconds(1);
  static constexpr Duration kIncreaseStep = std::chrono::milliseconds(250);
  static constexpr double kIncrease = 1.08;
  // Readable floor: 1 Mbit/s, or 1/16 of the maximum if that is more (a
  // 1080p screen at 1 Mbit/s still shows its text, soft after a change).
  static constexpr std::int64_t kMinBitRate = 1'000'000;

  static std::int64_t floorFor(std::int64_t maxBitRate);

  // The target for the next picture: `maxBitRate` until the path is known.
  std::int64_t update(TimePoint now, const std::optional<PathState>& path, std::int64_t maxBitRate);

  // Decreases so far (for the stream's summary line).
  std::uint64_t decreases() const { return decreases_; }

 private:
  bool congested(TimePoint now, const PathState& path);

  std::optional<double> rate_;
  TimePoint windowStart_{};
  std::uint64_t windowSent_ = 0;
  std::uint64_t windowLost_ = 0;
  std::uint64_t windowExpired_ = 0;
  std::optional<TimePoint> lastDecrease_;
  std::optional<TimePoint> lastCongestion_;
  TimePoint lastIncrease_{};
  std::uint64_t decreases_ = 0;
};

}  // namespace corvalin
