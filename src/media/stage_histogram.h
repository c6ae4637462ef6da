#pragma once

#include <array>
#include <cstdint>

namespace corvalin {

// Durations of one pipeline stage, kept as counts in 0.1 ms bins up to
// 100 ms (longer ones in the last bin, with the longest kept exactly):
// fixed size, no allocation, a few instructions to record.
class StageHistogram {
 public:
  void record(std::int64_t nanos);
  std::uint64_t count() const { return count_; }
  // The duration below which a fraction `p` (0..1) of the recorded ones
  // lie, in milliseconds (the upper edge of its bin); 0 when empty.
  double percentileMs(double p) const;
  double maxMs() const { return static_cast<double>(maxNanos_) / 1e6; }

 private:
  static constexpr std::int64_t kBinNanos = 100'000;
  static constexpr std::size_t kBins = 1000;
  std::array<std::uint32_t, kBins + 1> bins_{};
  std::uint64_t count_ = 0;
  std::int64_t maxNanos_ = 0;
};

}  // namespace corvalin
