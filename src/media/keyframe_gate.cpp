#include "media/keyframe_gate.h"

namespace corvalin {

bool KeyframeGate::shouldAnswer(TimePoint now, Duration roundTrip) {
  if (requestedAt_ && now - *requestedAt_ < kMaxPending) return false;
  if (lastSentAt_ && now < *lastSentAt_ + roundTrip + kSlack) return false;
  requestedAt_ = now;
  return true;
}

void KeyframeGate::keyframeSent(TimePoint now) {
  requestedAt_.reset();
  lastSentAt_ = now;
}

}  // namespace corvalin
