#include "media/stage_histogram.h"

#include <algorithm>
#include <cmath>

namespace corvalin {

void StageHistogram::record(std::int64_t nanos) {
  nanos = std::max<std::int64_t>(nanos, 0);
  const auto bin = std::min<std::size_t>(static_cast<std::size_t>(nanos / kBinNanos), kBins);
  ++bins_[bin];
  ++count_;
  maxNanos_ = std::max(maxNanos_, nanos);
}

double StageHistogram::percentileMs(double p) const {
  if (count_ == 0) return 0;
  const auto rank = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::ceil(std::clamp(p, 0.0, 1.0) * count_)));
  std::uint64_t seen = 0;
  for (std::size_t bin = 0; bin < kBins; ++bin) {
    seen += bins_[bin];
    if (seen >= rank) return std::min(static_cast<double>((bin + 1) * kBinNanos), static_cast<double>(maxNanos_)) / 1e6;
  }
  return maxMs();
}

}  // namespace corvalin
