#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>

namespace corvalin::x11 {

// The parts of WM_NORMAL_HINTS that decide which client sizes a window takes.
struct SizeHints {
  std::optional<std::int32_t> baseWidth, baseHeight;
  std::optional<std::int32_t> minWidth, minHeight;
  std::optional<std::int32_t> maxWidth, maxHeight;
  std::int32_t widthIncrement = 1, heightIncrement = 1;
};

// The size the window manager would give a client that asks for `wanted`
// (ICCCM 4.1.2.3): base plus whole increments, rounded down, within the
// minimum and maximum. Where the base is missing the minimum stands in.
inline std::int32_t snapDimension(std::int32_t wanted, std::optional<std::int32_t> base,
                                  std::optional<std::int32_t> minimum, std::optional<std::int32_t> maximum,
                                  std::int32_t increment) {
  std::int32_t value = std::max(wanted, minimum.value_or(1));
  if (maximum && *maximum > 0) value = std::min(value, *maximum);
  const std::int32_t origin = base ? *base : minimum.value_or(0);
  if (increment > 1 && value > origin) value = origin + (value - origin) / increment * increment;
  return std::max(value, 1);
}

inline std::pair<std::int32_t, std::int32_t> snapSize(const SizeHints& hints, std::int32_t width, std::int32_t height) {
  return {snapDimension(width, hints.baseWidth, hints.minWidth, hints.maxWidth, hints.widthIncrement),
          snapDimension(height, hints.baseHeight, hints.minHeight, hints.maxHeight, hints.heightIncrement)};
}

}  // namespace corvalin::x11
