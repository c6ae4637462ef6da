#pragma once

#include <string>
#include <vector>

#include "security/pairing_invite.h"
#include "support/dispatch/scheduler.h"

namespace corvalin {

// The open pairing code: what it carries, when it expires and how many wrong
// proofs it has seen.
struct PairingWindow {
  static constexpr Duration kLifetime = std::chrono::seconds(120);
  static constexpr int kMaximumFailures = 3;

  PairingInvite invite;
  TimePoint expires;
  int failures = 0;
  // Where each wrong proof came from, in order.
  std::vector<std::string> failedFrom;
};

}  // namespace corvalin
