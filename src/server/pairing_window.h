#pragma once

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
};

}  // namespace corvalin
