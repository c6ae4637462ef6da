#pragma once

#include <mutex>

namespace corvalin {

// A Boolean behind its own lock, for facts the TLS check reads off the main
// queue (whether a pairing code is open).
class LockedFlag {
 public:
  bool value() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(bool value) {
    std::lock_guard lock(mutex_);
    value_ = value;
  }

 private:
  mutable std::mutex mutex_;
  bool value_ = false;
};

}  // namespace corvalin
