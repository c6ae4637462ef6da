#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/workspace.h"
#include "protocol/message_types.h"
#include "support/bytes.h"

namespace corvalin {

// The list of this computer's applications with their icons, as devices
// show it. One per server, shared by every session.
//
// Threading: no queue of its own; every operation may run on any thread,
// several at once. The only shared state is the icon cache, guarded by
// `lock_`, which is never held while an icon renders, so a session waiting
// for a cached icon is not held up by another session's first, slow list.
// The catalog shares ownership of its workspace.
class AppCatalog {
 public:
  // `ownBundleIDs`: the identifiers this program goes by (its desktop
  // entry's, its program name), never listed.
  // `renderThreads`: icons rendered at once by one listApps; 0 = one per
  // processor.
  AppCatalog(std::shared_ptr<Workspace> workspace, std::vector<std::string> ownBundleIDs, unsigned renderThreads = 0);

  // Installed applications in scan order (first location wins), then
  // running ones installed elsewhere, without this program; each with its
  // running flag and icon; sorted by name (locale collation, case
  // insensitive). Slow on its first call (renders icons); scans again on
  // every call. The list always fits one `apps` frame (fitAppsInFrame).
  std::vector<AppInfo> listApps();

  // The app's icon as 128 x 128 PNG, from the cache or rendered (and then
  // cached). Nothing when it cannot be rendered; that is not cached, so the
  // next call tries again.
  std::optional<Bytes> iconPNG(const WorkspaceApp& app);

  // Regular running applications, without this process, in the system's
  // order.
  std::vector<RunningApp> runningApps();
  // Their identifiers in the same order, skipping those without one.
  std::vector<std::string> runningBundleIDs();

  Workspace& workspace() { return *workspace_; }

 private:
  std::optional<Bytes> cachedIcon(const std::string& bundleID);
  // Renders the icons of `apps` whose cache lookups missed, several at once;
  // fills `icons` at the same positions.
  void renderMissing(const std::vector<WorkspaceApp>& apps, std::vector<std::optional<Bytes>>& icons);

  std::shared_ptr<Workspace> workspace_;
  const std::vector<std::string> ownBundleIDs_;
  const unsigned renderThreads_;

  std::mutex lock_;  // guards iconCache_
  std::unordered_map<std::string, Bytes> iconCache_;
};

// The order of the application list: `a` before `b` by a locale-aware,
// case-insensitive comparison of names (UTF-8; invalid bytes are replaced
// first), then by identifier so that equal names keep a stable order.
bool appNameOrder(const AppInfo& a, const AppInfo& b);

// Makes the `apps` message of `apps` encode to at most `limit` bytes, the
// frame size a device accepts: while it is too long, the largest icons are
// left out (the device shows its placeholder for them). Returns how many
// icons were left out.
std::size_t fitAppsInFrame(std::vector<AppInfo>& apps, std::size_t limit);

}  // namespace corvalin
