#include "clock_pattern.h"

namespace corvalin::clock_pattern {

namespace {

// Samples the centre of block `index` (−1 … kBits); −1 when outside.
int sample(const std::uint8_t* luma, int width, int height, int stride, double originX, double originY, double scale,
           int index) {
  const double x = originX + (kLeft + (index + 1) * kBlock + kBlock / 2.0) * scale;
  const double y = originY + (kTop + kBlock / 2.0) * scale;
  const int px = static_cast<int>(x);
  const int py = static_cast<int>(y);
  if (px < 0 || py < 0 || px >= width || py >= height) return -1;
  return luma[static_cast<std::size_t>(py) * stride + px];
}

}  // namespace

std::optional<std::uint64_t> read(const std::uint8_t* luma, int width, int height, int stride, double originX,
                                  double originY, double scale) {
  const int before = sample(luma, width, height, stride, originX, originY, scale, -1);
  const int after = sample(luma, width, height, stride, originX, originY, scale, kBits);
  if (before < 160 || after < 0 || after > 96) return std::nullopt;
  std::uint64_t value = 0;
  for (int bit = 0; bit < kBits; ++bit) {
    const int level = sample(luma, width, height, stride, originX, originY, scale, bit);
    if (level < 0) return std::nullopt;
    value = (value << 1) | (level >= 128 ? 1u : 0u);
  }
  return value;
}

}  // namespace corvalin::clock_pattern
