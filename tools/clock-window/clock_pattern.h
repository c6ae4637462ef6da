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

// Where a time stamp shows, 1:1, in an 8-bit grey picture of a whole
// screen: the window's client-area origin in the picture (it may lie left
// of or above the picture when only the row is on it). Only a stamp whose
// value lies in [notBefore, notAfter] counts, so that other content (text,
// white boxes) is not taken for one; the first such stamp from the top is
// returned, aligned to its white guard's edges. None when there is none.
struct Origin {
  int x = 0;
  int y = 0;
};
std::optional<Origin> locate(const std::uint8_t* luma, int width, int height, int stride, std::uint64_t notBefore,
                             std::uint64_t notAfter);

// Counts each painted stamp once, at the first picture that shows it: a
// stamp at or below the newest one seen (a stale or torn picture) or later
// than the reading time (a misread) is not new.
class NewStamps {
 public:
  // True when `painted`, read at `now`, is a new stamp.
  bool see(std::uint64_t painted, std::uint64_t now) {
    if (painted > now || (newest_ && painted <= *newest_)) return false;
    newest_ = painted;
    return true;
  }

 private:
  std::optional<std::uint64_t> newest_;
};

}  // namespace corvalin::clock_pattern
