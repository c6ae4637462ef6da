#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/geometry.h"
#include "platform/window_system.h"

namespace corvalin {

// One window of another application, as the window list showed it.
struct WindowTarget {
  std::uint32_t windowID = 0;
  std::int32_t pid = 0;
  Rect frame;
  std::string title;  // empty when the list gives none

  friend bool operator==(const WindowTarget&, const WindowTarget&) = default;
};

// The smallest window that counts as an application's main window.
inline constexpr double kMainWindowMinWidth = 80;
inline constexpr double kMainWindowMinHeight = 60;

// Stateless; safe on any queue. None of these log: callers decide what to
// report.

// Number, owner and bounds are required; a missing name gives an empty title.
std::optional<WindowTarget> windowFromInfo(const WindowInfo& info);

// The window by number, only while it is on screen.
std::optional<WindowTarget> lookUpWindow(WindowSystem& windows, std::uint32_t windowID);

// The frontmost on-screen layer-0 window of `pid` at least 80 × 60.
std::optional<WindowTarget> mainWindow(WindowSystem& windows, std::int32_t pid);
std::optional<WindowTarget> mainWindowIn(const std::vector<WindowInfo>& frontToBack, std::int32_t pid);
// The same for an application whose windows several processes own: the
// frontmost qualifying window of any of them.
std::optional<WindowTarget> mainWindowIn(const std::vector<WindowInfo>& frontToBack,
                                         const std::vector<std::int32_t>& pids);

// Whether `pid`'s window is the one a click at `point` would hit: fully
// transparent windows and the desktop's furniture (layer 20 and up, or
// negative) are looked through; any other application's window blocks.
bool ownsPoint(WindowSystem& windows, std::int32_t pid, Point point);
bool ownsPointIn(const std::vector<WindowInfo>& frontToBack, std::int32_t pid, Point point);

}  // namespace corvalin
