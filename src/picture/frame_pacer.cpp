#include "picture/frame_pacer.h"

#include <algorithm>

namespace corvalin {

namespace {
constexpr double kBucket = 1.5;
}

FramePacer::FramePacer(int maxFramesPerSecond) {
  setRate(maxFramesPerSecond);
}

void FramePacer::setRate(int maxFramesPerSecond) {
  interval_ = std::chrono::nanoseconds(1'000'000'000 / std::clamp(maxFramesPerSecond, 1, 1000));
}

double FramePacer::creditAt(TimePoint at) const {
  if (!last_) return kBucket;
  const double gained = std::chrono::duration<double>(at - *last_) / std::chrono::duration<double>(interval_);
  return std::min(kBucket, credit_ + std::max(gained, 0.0));
}

void FramePacer::changed(TimePoint at) {
  if (!firstPending_) firstPending_ = at;
  lastChange_ = std::max(lastChange_, at);
}

FramePacer::TimePoint FramePacer::due() const {
  if (!firstPending_) return TimePoint::max();
  if (creditAt(lastChange_) >= 1) return lastChange_;
  // Short of credit: when the bucket holds one picture again, but no sooner
  // than an interval after the oldest waiting change (a steady source's
  // next change comes first and is taken at once).
  const auto refill = std::chrono::duration_cast<std::chrono::nanoseconds>((1 - credit_) * interval_);
  return std::max(*last_ + refill, *firstPending_ + interval_);
}

void FramePacer::took(TimePoint at) {
  credit_ = std::max(creditAt(at) - 1, 0.0);
  last_ = at;
  firstPending_.reset();
}

}  // namespace corvalin
