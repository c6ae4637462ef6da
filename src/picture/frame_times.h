#pragma once

#include <chrono>
#include <cstdint>

namespace corvalin {

// When one picture passed each stage on this host, in steady-clock
// (CLOCK_MONOTONIC) nanoseconds; 0 where a stage did not say. Travels with
// the picture and its packet for measurement only: never sent, never part
// of a picture's or packet's value.
struct FrameTimes {
  std::int64_t changed = 0;    // the capture saw the (newest) change the picture shows
  std::int64_t captured = 0;   // its pixels were in shared memory
  std::int64_t converted = 0;  // converted to NV12, handed to the capture queue
  std::int64_t submitted = 0;  // queued for the encoder
  std::int64_t encoded = 0;    // the encoder handed out its packet

  static std::int64_t now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
};

}  // namespace corvalin
