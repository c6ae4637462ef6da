#include "placement/window_placement.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace corvalin {

std::optional<Rect> readWindowFrame(WindowSystem& windows, const WindowElement& element) {
  return windows.elementFrame(element);
}

void setWindowFrame(WindowSystem& windows, const WindowElement& element, const Rect& frame) {
  windows.setElementPosition(element, frame.origin());
  windows.setElementSize(element, frame.size());
  windows.setElementPosition(element, frame.origin());
}

std::optional<WindowElement> findWindowElement(WindowSystem& windows, std::int32_t pid, const Rect& frame) {
  const auto elements = windows.windowElements(pid);
  if (!elements || elements->empty()) return std::nullopt;
  const auto close = [](double a, double b) { return std::fabs(a - b) < kFrameMatchTolerance; };
  for (const WindowElement& element : *elements) {
    const auto f = windows.elementFrame(element);
    if (!f) continue;
    if (close(f->minX(), frame.minX()) && close(f->minY(), frame.minY()) && close(f->width, frame.width) &&
        close(f->height, frame.height)) {
      return element;
    }
  }
  return elements->front();
}

Rect screenVisibleFrame(const std::vector<Screen>& screens, const Rect& rect) {
  if (screens.empty()) return rect;
  const Point p = rect.center();
  const Screen* chosen = nullptr;
  for (const Screen& screen : screens) {
    if (screen.frame.contains(p)) {
      chosen = &screen;
      break;
    }
  }
  if (!chosen) {
    double best = std::numeric_limits<double>::infinity();
    for (const Screen& screen : screens) {
      const Rect& f = screen.frame;
      const double dx = std::max({f.minX() - p.x, p.x - f.maxX(), 0.0});
      const double dy = std::max({f.minY() - p.y, p.y - f.maxY(), 0.0});
      const double distance = std::hypot(dx, dy);
      if (!chosen || distance < best) {
        chosen = &screen;
        best = distance;
      }
    }
  }
  return chosen->visibleFrame;
}

Rect screenVisibleFrame(WindowSystem& windows, const Rect& rect) {
  return screenVisibleFrame(windows.screens(), rect);
}

namespace {

// Keeps the top-left corner where it can, pushes the window back inside
// where it cannot.
Point placeInside(const Rect& visible, const Rect& frame, double width, double height) {
  return {std::min(visible.maxX() - width, std::max(frame.x, visible.minX())),
          std::min(visible.maxY() - height, std::max(frame.y, visible.minY()))};
}

}  // namespace

Rect fitFrame(const std::vector<Screen>& screens, const Rect& frame, double viewportWidth, double viewportHeight) {
  const Rect visible = screenVisibleFrame(screens, frame);
  // The viewport comes from the device: a non-finite size would make every
  // number below NaN, so it counts as the smallest size.
  if (!std::isfinite(viewportWidth)) viewportWidth = 0;
  if (!std::isfinite(viewportHeight)) viewportHeight = 0;
  const double w0 = std::max(viewportWidth, kFitMinWidth);
  const double h0 = std::max(viewportHeight, kFitMinHeight);
  const double scale = std::min({1.0, visible.width / w0, visible.height / h0});
  const double width = std::round(w0 * scale);  // halves away from zero
  const double height = std::round(h0 * scale);
  const Point origin = placeInside(visible, frame, width, height);
  return {origin.x, origin.y, width, height};
}

Rect fitFrame(WindowSystem& windows, const Rect& frame, double viewportWidth, double viewportHeight) {
  return fitFrame(windows.screens(), frame, viewportWidth, viewportHeight);
}

Rect clampFrame(const std::vector<Screen>& screens, const Rect& frame) {
  const Rect visible = screenVisibleFrame(screens, frame);
  const double width = std::min(visible.width, frame.width);
  const double height = std::min(visible.height, frame.height);
  const Point origin = placeInside(visible, frame, width, height);
  return {origin.x, origin.y, width, height};
}

Rect clampFrame(WindowSystem& windows, const Rect& frame) {
  return clampFrame(windows.screens(), frame);
}

void raiseWindow(WindowSystem& windows, std::int32_t pid, const Rect& frame,
                 const std::function<void(std::int32_t pid)>& reopenApplication) {
  if (!windows.windowControlAvailable()) {
    if (reopenApplication) reopenApplication(pid);
    return;
  }
  windows.setFrontmost(pid);
  if (const auto element = findWindowElement(windows, pid, frame)) windows.raiseElement(*element);
}

UnminimizeResult unminimizeWindows(WindowSystem& windows, std::int32_t pid) {
  if (!windows.windowControlAvailable()) return {};
  const auto elements = windows.windowElements(pid);
  if (!elements) return {};
  UnminimizeResult result;
  result.seen = static_cast<int>(elements->size());
  for (const WindowElement& element : *elements) {
    if (windows.elementMinimized(element) == true) {
      windows.setElementMinimized(element, false);
      ++result.restored;
    }
  }
  if (result.restored > 0) windows.setFrontmost(pid);
  return result;
}

}  // namespace corvalin
