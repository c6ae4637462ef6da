#include "viewer/viewport_debouncer.h"

#include <algorithm>

namespace corvalin::viewer {

void ViewportDebouncer::resized(Viewport size, Clock::time_point now) {
  if (!pending_) firstChange_ = now;
  pending_ = size;
  lastChange_ = now;
}

std::optional<ViewportDebouncer::Clock::time_point> ViewportDebouncer::deadline() const {
  if (!pending_) return std::nullopt;
  return std::min(lastChange_ + kQuiet, firstChange_ + kLongest);
}

std::optional<Viewport> ViewportDebouncer::take(Clock::time_point now) {
  const auto due = deadline();
  if (!due || now < *due) return std::nullopt;
  const Viewport size = *pending_;
  pending_.reset();
  if (sent_ == size) return std::nullopt;
  sent_ = size;
  return size;
}

}  // namespace corvalin::viewer
