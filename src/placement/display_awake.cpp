#include "placement/display_awake.h"

namespace corvalin {

DisplayAwake::DisplayAwake(std::shared_ptr<DisplayPower> power) : power_(std::move(power)) {}

DisplayAwake::~DisplayAwake() {
  release();
}

void DisplayAwake::hold() {
  power_->declareUserActivity(kReason);  // outside the lock: it may talk to the server
  std::lock_guard guard(lock_);
  if (assertion_ == 0) assertion_ = power_->createAssertion(kReason);
}

void DisplayAwake::release() {
  std::lock_guard guard(lock_);
  if (assertion_ == 0) return;
  power_->releaseAssertion(assertion_);
  assertion_ = 0;
}

bool DisplayAwake::isHolding() const {
  std::lock_guard guard(lock_);
  return assertion_ != 0;
}

}  // namespace corvalin
