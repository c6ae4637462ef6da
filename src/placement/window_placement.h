#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/geometry.h"
#include "platform/window_system.h"

namespace corvalin {

// Placement rules for other applications' windows. Stateless; safe on any
// queue; nothing here logs. Rectangles are outer frames in root coordinates.

// A window is never fitted smaller than this.
inline constexpr double kFitMinWidth = 200;
inline constexpr double kFitMinHeight = 150;
// findWindowElement matches frames that differ by less than this on each edge.
inline constexpr double kFrameMatchTolerance = 3;

// Position and size of the element; none unless both can be read.
std::optional<Rect> readWindowFrame(WindowSystem& windows, const WindowElement& element);

// Position, then size, then position again (a resize may have moved it).
// Fire and forget: callers that care read the frame back.
void setWindowFrame(WindowSystem& windows, const WindowElement& element, const Rect& frame);

// The window of `pid` whose frame matches `frame`, else its first window.
std::optional<WindowElement> findWindowElement(WindowSystem& windows, std::int32_t pid, const Rect& frame);

// The usable area of the screen showing `rect`: the screen holding its
// centre, else the nearest one (the earlier on a tie); `rect` itself when
// there are no screens.
Rect screenVisibleFrame(const std::vector<Screen>& screens, const Rect& rect);
Rect screenVisibleFrame(WindowSystem& windows, const Rect& rect);

// The frame a window takes while a viewport of width × height shows it: at
// least 200 × 150, scaled down uniformly to fit the visible area, moved back
// inside it where needed. A non-finite viewport size counts as the minimum.
Rect fitFrame(const std::vector<Screen>& screens, const Rect& frame, double viewportWidth, double viewportHeight);
Rect fitFrame(WindowSystem& windows, const Rect& frame, double viewportWidth, double viewportHeight);

// Same size where it fits, moved to lie on its screen's visible area.
Rect clampFrame(const std::vector<Screen>& screens, const Rect& frame);
Rect clampFrame(WindowSystem& windows, const Rect& frame);

// Activates `pid` and raises its window at `frame`. Without access to the
// windows, `reopenApplication` (if given) brings the application forward.
void raiseWindow(WindowSystem& windows, std::int32_t pid, const Rect& frame,
                 const std::function<void(std::int32_t pid)>& reopenApplication = {});

struct UnminimizeResult {
  int seen = 0;      // windows of the application
  int restored = 0;  // of those, un-minimized now
  friend bool operator==(const UnminimizeResult&, const UnminimizeResult&) = default;
};

// Restores every minimized window of `pid`; makes the application frontmost
// when any was restored.
UnminimizeResult unminimizeWindows(WindowSystem& windows, std::int32_t pid);

}  // namespace corvalin
