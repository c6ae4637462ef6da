#include "placement/window_target.h"

#include <algorithm>

namespace corvalin {

std::optional<WindowTarget> windowFromInfo(const WindowInfo& info) {
  if (!info.number || !info.ownerPid || !info.bounds) return std::nullopt;
  return WindowTarget{*info.number, *info.ownerPid, *info.bounds, info.name.value_or(std::string())};
}

std::optional<WindowTarget> lookUpWindow(WindowSystem& windows, std::uint32_t windowID) {
  const auto info = windows.windowInfo(windowID);
  if (!info || !info->isOnscreen) return std::nullopt;
  return windowFromInfo(*info);
}

std::optional<WindowTarget> mainWindowIn(const std::vector<WindowInfo>& frontToBack, std::int32_t pid) {
  return mainWindowIn(frontToBack, std::vector<std::int32_t>{pid});
}

std::optional<WindowTarget> mainWindowIn(const std::vector<WindowInfo>& frontToBack,
                                         const std::vector<std::int32_t>& pids) {
  for (const WindowInfo& info : frontToBack) {
    if (!info.ownerPid || std::find(pids.begin(), pids.end(), *info.ownerPid) == pids.end()) continue;
    if (!info.layer || *info.layer != layer::kNormal) continue;
    auto target = windowFromInfo(info);
    if (!target) continue;
    if (target->frame.width >= kMainWindowMinWidth && target->frame.height >= kMainWindowMinHeight) return target;
  }
  return std::nullopt;
}

std::optional<WindowTarget> mainWindow(WindowSystem& windows, std::int32_t pid) {
  return mainWindowIn(windows.onScreenWindows(), pid);
}

bool ownsPointIn(const std::vector<WindowInfo>& frontToBack, std::int32_t pid, Point point) {
  for (const WindowInfo& info : frontToBack) {
    if (!info.ownerPid || !info.layer || !info.bounds) continue;
    if (!info.bounds->contains(point)) continue;
    if (info.alpha && !(*info.alpha > 0)) continue;  // fully transparent: clicks go through
    if (*info.ownerPid == pid) return true;
    if (*info.layer >= 0 && *info.layer < layer::kDock) return false;
  }
  return false;
}

bool ownsPoint(WindowSystem& windows, std::int32_t pid, Point point) {
  return ownsPointIn(windows.onScreenWindowsAt(point), pid, point);
}

}  // namespace corvalin
