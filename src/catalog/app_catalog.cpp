#include "catalog/app_catalog.h"

#include <glib.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <thread>
#include <unordered_set>

#include "protocol/framed_connection.h"
#include "protocol/message_codec.h"
#include "support/log.h"

namespace corvalin {

namespace {

struct GFree {
  void operator()(gpointer memory) const { g_free(memory); }
};
using GString = std::unique_ptr<char, GFree>;

// Sort key: collation key of the case-folded, valid UTF-8 name.
std::string nameKey(const std::string& name) {
  GString valid(g_utf8_make_valid(name.data(), static_cast<gssize>(name.size())));
  GString folded(g_utf8_casefold(valid.get(), -1));
  GString key(g_utf8_collate_key(folded.get(), -1));
  return key.get();
}

}  // namespace

bool appNameOrder(const AppInfo& a, const AppInfo& b) {
  const std::string keyA = nameKey(a.name), keyB = nameKey(b.name);
  if (keyA != keyB) return keyA < keyB;
  return a.bundleID < b.bundleID;
}

AppCatalog::AppCatalog(std::shared_ptr<Workspace> workspace, std::vector<std::string> ownBundleIDs,
                       unsigned renderThreads)
    : workspace_(std::move(workspace)),
      ownBundleIDs_(std::move(ownBundleIDs)),
      renderThreads_(renderThreads ? renderThreads : std::max(1u, std::thread::hardware_concurrency())) {}

std::vector<RunningApp> AppCatalog::runningApps() {
  return workspace_->runningApps();
}

std::vector<std::string> AppCatalog::runningBundleIDs() {
  std::vector<std::string> ids;
  for (auto& running : workspace_->runningApps()) {
    if (!running.app.bundleID.empty()) ids.push_back(std::move(running.app.bundleID));
  }
  return ids;
}

std::optional<Bytes> AppCatalog::cachedIcon(const std::string& bundleID) {
  std::lock_guard guard(lock_);
  auto found = iconCache_.find(bundleID);
  if (found == iconCache_.end()) return std::nullopt;
  return found->second;
}

std::optional<Bytes> AppCatalog::iconPNG(const WorkspaceApp& app) {
  if (auto cached = cachedIcon(app.bundleID)) return cached;
  std::optional<Bytes> rendered = workspace_->renderIcon(app);  // slow: never under the lock
  if (!rendered) return std::nullopt;
  std::lock_guard guard(lock_);
  // Two threads that missed at once both render; the bytes are the same.
  return iconCache_.try_emplace(app.bundleID, std::move(*rendered)).first->second;
}

void AppCatalog::renderMissing(const std::vector<WorkspaceApp>& apps, std::vector<std::optional<Bytes>>& icons) {
  std::vector<std::size_t> missing;
  {
    std::lock_guard guard(lock_);
    for (std::size_t i = 0; i < apps.size(); ++i) {
      auto found = iconCache_.find(apps[i].bundleID);
      if (found != iconCache_.end()) {
        icons[i] = found->second;
      } else {
        missing.push_back(i);
      }
    }
  }
  if (missing.empty()) return;
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t n = next++; n < missing.size(); n = next++) icons[missing[n]] = iconPNG(apps[missing[n]]);
  };
  const std::size_t helpers = std::min<std::size_t>(renderThreads_, missing.size()) - 1;
  std::vector<std::jthread> threads;
  threads.reserve(helpers);
  for (std::size_t i = 0; i < helpers; ++i) threads.emplace_back(work);
  work();
}

std::vector<AppInfo> AppCatalog::listApps() {
  std::vector<WorkspaceApp> installed = workspace_->installedApps();
  // Read once, after the scan (a workspace may reuse its results), so that
  // the running flags and the apps running from elsewhere agree.
  std::vector<RunningApp> instances = workspace_->runningApps();
  std::unordered_set<std::string> running;
  for (const auto& instance : instances) {
    if (!instance.app.bundleID.empty()) running.insert(instance.app.bundleID);
  }

  std::vector<WorkspaceApp> found;
  std::unordered_set<std::string> foundIDs;
  for (auto& app : installed) {
    if (app.bundleID.empty() || !foundIDs.insert(app.bundleID).second) continue;
    found.push_back(std::move(app));
  }
  // Applications that run from elsewhere.
  for (auto& instance : instances) {
    WorkspaceApp& app = instance.app;
    if (app.bundleID.empty() || foundIDs.contains(app.bundleID) || app.location.empty()) continue;
    foundIDs.insert(app.bundleID);
    found.push_back(std::move(app));
  }
  std::erase_if(found, [&](const WorkspaceApp& app) {
    return std::find(ownBundleIDs_.begin(), ownBundleIDs_.end(), app.bundleID) != ownBundleIDs_.end();
  });

  std::vector<std::optional<Bytes>> icons(found.size());
  renderMissing(found, icons);

  std::vector<AppInfo> list;
  list.reserve(found.size());
  for (std::size_t i = 0; i < found.size(); ++i) {
    list.push_back(AppInfo{found[i].bundleID, found[i].name, running.contains(found[i].bundleID), std::move(icons[i])});
  }
  // Collation keys once per entry rather than once per comparison.
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) keys.emplace_back(nameKey(list[i].name), i);
  std::sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return list[a.second].bundleID < list[b.second].bundleID;
  });
  std::vector<AppInfo> sorted;
  sorted.reserve(list.size());
  for (const auto& key : keys) sorted.push_back(std::move(list[key.second]));
  if (const std::size_t dropped = fitAppsInFrame(sorted, maximumFrameLength)) {
    log("apps: " + std::to_string(dropped) + " icons left out to fit the list in one frame");
  }
  return sorted;
}

std::size_t fitAppsInFrame(std::vector<AppInfo>& apps, std::size_t limit) {
  const MessageEncoder encoder;
  ServerMessage message{ServerMessage::Apps{std::move(apps)}};
  auto& list = std::get<ServerMessage::Apps>(message.value).apps;
  const auto encodedSize = [&]() -> std::size_t {
    const auto bytes = encoder.encode(message);
    return bytes ? bytes.value().size() : std::numeric_limits<std::size_t>::max();
  };
  std::vector<std::size_t> byIconSize;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i].icon) byIconSize.push_back(i);
  }
  std::stable_sort(byIconSize.begin(), byIconSize.end(),
                   [&](std::size_t a, std::size_t b) { return list[a].icon->size() > list[b].icon->size(); });
  std::size_t size = encodedSize();
  std::size_t dropped = 0;
  auto next = byIconSize.begin();
  while (size > limit && next != byIconSize.end()) {
    // An icon is `,"icon":"<Base64>"` in the JSON: leave out as many as
    // that count says, then measure again.
    std::size_t estimate = size;
    while (estimate > limit && next != byIconSize.end()) {
      const std::size_t saved = (list[*next].icon->size() + 2) / 3 * 4 + std::string_view(R"(,"icon":"")").size();
      estimate = estimate > saved ? estimate - saved : 0;
      list[*next].icon.reset();
      ++dropped;
      ++next;
    }
    size = encodedSize();
  }
  apps = std::move(list);
  return dropped;
}

}  // namespace corvalin
