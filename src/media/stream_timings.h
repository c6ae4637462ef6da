#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "media/stage_histogram.h"
#include "picture/frame_times.h"

namespace corvalin {

// Where one stream's time went on this host, frame by frame: capture (the
// change seen → pixels in shared memory), convert (→ NV12), encode (→ the
// encoder's packet, waiting for the encoder included) and send (→ cut into
// datagrams and handed to the connection). Thread-safe; a frame costs a
// lock and four additions.
class StreamTimings {
 public:
  // A packet went out: `times` as it carried them, `sent` when the
  // connection had it.
  void record(const FrameTimes& times, std::int64_t sent);

  std::uint64_t frames() const;
  // "N frames, capture p50 A / p99 B ms, convert …, encode …, send …"
  std::string summary() const;

 private:
  mutable std::mutex lock_;
  std::uint64_t frames_ = 0;
  StageHistogram capture_, convert_, encode_, send_;
};

}  // namespace corvalin
