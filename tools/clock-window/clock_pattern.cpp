#include "clock_pattern.h"

#include <cstddef>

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

std::optional<Origin> locate(const std::uint8_t* luma, int width, int height, int stride, std::uint64_t notBefore,
                             std::uint64_t notAfter) {
  const auto at = [&](int x, int y) { return luma[static_cast<std::size_t>(y) * stride + x]; };
  const auto plausible = [&](double originX, double originY) {
    const auto value = read(luma, width, height, stride, originX, originY, 1);
    return value && *value >= notBefore && *value <= notAfter;
  };
  // Each white pixel is tried as the centre of the white guard block.
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (at(x, y) < 160) continue;
      const int guardCentre = kLeft + kBlock / 2;
      if (!plausible(x - guardCentre, y - (kTop + kBlock / 2))) continue;
      // Scanning from the top finds the block's upper part first: move to
      // its edges (the window paints black around the row) so that every
      // sample later lands in the middle of its block.
      int left = x, right = x, top = y, bottom = y;
      while (left > 0 && x - left < kBlock && at(left - 1, y) >= 128) --left;
      while (right + 1 < width && right - x < kBlock && at(right + 1, y) >= 128) ++right;
      // The first bit (the top of a monotonic clock) is black, so the guard
      // ends where it does; its start may be cut off by the picture.
      if (right - left + 1 < kBlock) left = right + 1 - kBlock;
      while (top > 0 && y - top < kBlock && at(x, top - 1) >= 128) --top;
      while (bottom + 1 < height && bottom - y < kBlock && at(x, bottom + 1) >= 128) ++bottom;
      if (bottom - top + 1 < kBlock) top = bottom + 1 - kBlock;  // the row's top is cut off by the picture
      const Origin origin{left - kLeft, top - kTop};
      if (plausible(origin.x, origin.y)) return origin;
    }
  }
  return std::nullopt;
}

}  // namespace corvalin::clock_pattern
