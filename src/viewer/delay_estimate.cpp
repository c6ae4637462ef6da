#include "viewer/delay_estimate.h"

namespace corvalin::viewer {

void DelayEstimate::drawn(std::int64_t firstDatagramNanos, std::int64_t drawnNanos) {
  // A picture whose arrival was not timed tells nothing.
  if (firstDatagramNanos <= 0 || drawnNanos < firstDatagramNanos) return;
  totalNanos_ += drawnNanos - firstDatagramNanos;
  ++pictures_;
}

std::optional<double> DelayEstimate::takeMillis(std::optional<std::chrono::microseconds> smoothedRoundTrip) {
  const std::int64_t total = totalNanos_, pictures = pictures_;
  totalNanos_ = 0;
  pictures_ = 0;
  if (!smoothedRoundTrip || smoothedRoundTrip->count() <= 0 || pictures == 0) return std::nullopt;
  const double onThisDevice = static_cast<double>(total) / static_cast<double>(pictures) / 1e6;
  return smoothedRoundTrip->count() / 2.0 / 1000.0 + onThisDevice;
}

}  // namespace corvalin::viewer
