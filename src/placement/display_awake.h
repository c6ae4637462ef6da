#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include "platform/display_power.h"

namespace corvalin {

// Keeps the display awake while a device streams. Each client session owns
// one; `hold` when an opening starts, `release` when the stream stops, and
// destruction releases too.
//
// Queue: none of its own. `hold` and `release` may come from different
// queues: one lock makes taking and giving back the assertion atomic.
class DisplayAwake {
 public:
  static constexpr std::string_view kReason = "Corvalin: a device is streaming";

  explicit DisplayAwake(std::shared_ptr<DisplayPower> power);
  ~DisplayAwake();
  DisplayAwake(const DisplayAwake&) = delete;
  DisplayAwake& operator=(const DisplayAwake&) = delete;

  // Declares user activity every time; takes the assertion once.
  void hold();
  // Gives the assertion back; nothing when none is held.
  void release();

  bool isHolding() const;

 private:
  std::shared_ptr<DisplayPower> power_;
  mutable std::mutex lock_;
  std::uint32_t assertion_ = 0;  // 0: none held
};

}  // namespace corvalin
