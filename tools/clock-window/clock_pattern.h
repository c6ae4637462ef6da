#pragma once

#include <cstdint>
#include <optional>

namespace corvalin::clock_pattern {

// A time stamp painted as 64 blocks in one row, most significant bit first,
// white for 1 and black for 0, framed by a white block before and a black
// block after so that a reader can check it found the row. The row starts
// at (kLeft, kTop) of the window's client area.
inline constexpr int kBits = 64;
inline constexpr int kBlock = 16;
inline constexpr int kLeft = 16;
inline constexpr int kTop = 16;
// The guard blocks sit at block -1 (white) and block kBits (black).

// The value read from an 8-bit grey picture (the Y plane of a decoded
// frame): (`originX`, `originY`) is where the window's client area starts
// in the picture, `scale` the picture's pixels per window pixel. None when
// the guards do not read as expected.
std::optional<std::uint64_t> read(const std::uint8_t* luma, int width, int height, int stride, double originX,
                                  double originY, double scale);

}  // namespace corvalin::clock_pattern
