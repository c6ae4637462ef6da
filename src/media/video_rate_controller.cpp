#include "media/video_rate_controller.h"

#include <algorithm>

namespace corvalin {

std::int64_t VideoRateController::floorFor(std::int64_t maxBitRate) {
  return std::min(maxBitRate, std::max(kMinBitRate, maxBitRate / 16));
}

bool VideoRateController::congested(TimePoint now, const PathState& path) {
  const Duration queueDelay = path.minRtt.count() > 0 ? path.smoothedRtt - path.minRtt : Duration::zero();
  const bool expired = path.datagramsExpired > windowExpired_;
  windowExpired_ = path.datagramsExpired;
  if (expired || queueDelay > kQueueDelay) return true;
  if (now - windowStart_ < std::max<Duration>(kMinWindow, path.smoothedRtt)) return false;
  const std::uint64_t sent = path.datagramsSent - std::min(path.datagramsSent, windowSent_);
  const std::uint64_t lost = path.datagramsLost - std::min(path.datagramsLost, windowLost_);
  windowStart_ = now;
  windowSent_ = path.datagramsSent;
  windowLost_ = path.datagramsLost;
  if (lost < kMinLossCount) return false;
  const double share = static_cast<double>(lost) / static_cast<double>(std::max(sent, lost));
  return share >= kHeavyLossShare || (share >= kLossShareWithQueue && queueDelay > kSomeQueueDelay);
}

std::int64_t VideoRateController::update(TimePoint now, const std::optional<PathState>& path, std::int64_t maxBitRate) {
  const auto floor = static_cast<double>(floorFor(maxBitRate));
  const auto ceiling = static_cast<double>(maxBitRate);
  if (!rate_) {
    rate_ = ceiling;
    lastIncrease_ = now;
    windowStart_ = now;
    if (path) {
      windowSent_ = path->datagramsSent;
      windowLost_ = path->datagramsLost;
      windowExpired_ = path->datagramsExpired;
    }
  }
  double rate = std::clamp(*rate_, floor, ceiling);
  if (path) {
    const Duration roundTrip = std::max<Duration>(path->smoothedRtt, std::chrono::milliseconds(1));
    if (congested(now, *path)) {
      lastCongestion_ = now;
      if (!lastDecrease_ || now - *lastDecrease_ >= roundTrip) {
        rate *= kDecrease;
        if (path->deliveryRate > 0)
          rate = std::min(rate, kDeliveredShare * 8.0 * static_cast<double>(path->deliveryRate));
        if (path->congestionWindow > 0 && path->smoothedRtt.count() > 0) {
          const double seconds = std::chrono::duration<double>(path->smoothedRtt).count();
          rate = std::min(rate, kDeliveredShare * 8.0 * static_cast<double>(path->congestionWindow) / seconds);
        }
        rate = std::max(rate, floor);
        lastDecrease_ = now;
        lastIncrease_ = now;
        ++decreases_;
      }
    } else if ((!lastCongestion_ || now - *lastCongestion_ >= kHoldAfterCongestion) &&
               now - lastIncrease_ >= kIncreaseStep) {
      rate = std::min(ceiling, rate * kIncrease);
      lastIncrease_ = now;
    }
  }
  rate_ = rate;
  return static_cast<std::int64_t>(rate);
}

}  // namespace corvalin
