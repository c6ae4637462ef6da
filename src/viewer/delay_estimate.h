#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace corvalin::viewer {

// How far the picture in the window lags the app on the computer ("glass to
// glass"), from what this device can see: half the connection's smoothed
// round trip for the way here, plus each picture's time on this device from
// its frame's first datagram until the window had drawn it (the rest of its
// arrival, reassembly, decoding, conversion and the wait for a paint). The
// computer's capture and encoding and this screen's refresh are not seen
// here, so the true figure is somewhat higher: an estimate, shown as one.
//
// Times are CLOCK_MONOTONIC nanoseconds passed in. Not thread-safe (the
// stream window's thread).
class DelayEstimate {
 public:
  // One picture drawn for the first time.
  void drawn(std::int64_t firstDatagramNanos, std::int64_t drawnNanos);
  // The estimate over the pictures drawn since the last call, in
  // milliseconds; none without a measured round trip or without a picture.
  // Starts the next period.
  std::optional<double> takeMillis(std::optional<std::chrono::microseconds> smoothedRoundTrip);

 private:
  std::int64_t totalNanos_ = 0;
  std::int64_t pictures_ = 0;
};

}  // namespace corvalin::viewer
