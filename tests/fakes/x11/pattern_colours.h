#pragma once

#include <cstdint>

// The colours corvalin-pattern-window paints (0xRRGGBB), far enough apart
// that each still reads as itself after a lossy video round trip.
namespace corvalin::testing::pattern {

inline constexpr std::uint32_t kTopLeft = 0xD02020;      // red
inline constexpr std::uint32_t kTopRight = 0x20B020;     // green
inline constexpr std::uint32_t kBottomLeft = 0x2040D0;   // blue
inline constexpr std::uint32_t kBottomRight = 0xE0E020;  // yellow
inline constexpr std::uint32_t kDialog = 0x20D0D0;       // cyan
inline constexpr std::uint32_t kPopup = 0xE020E0;        // magenta

}  // namespace corvalin::testing::pattern
