#include "catalog/fake_workspace.h"

#include <algorithm>

namespace corvalin::testing {

void FakeWorkspace::setInstalled(std::vector<WorkspaceApp> apps) {
  std::lock_guard lock(mutex_);
  installed_ = std::move(apps);
}

void FakeWorkspace::setRunning(std::vector<RunningApp> running) {
  std::lock_guard lock(mutex_);
  running_ = std::move(running);
}

void FakeWorkspace::setFrontmost(std::optional<int> pid) {
  std::lock_guard lock(mutex_);
  frontmost_ = pid;
}

void FakeWorkspace::setIcon(const std::string& bundleID, std::optional<Bytes> png) {
  std::lock_guard lock(mutex_);
  icons_[bundleID] = std::move(png);
}

void FakeWorkspace::setIconRenderer(IconRenderer renderer) {
  std::lock_guard lock(mutex_);
  renderer_ = std::move(renderer);
}

void FakeWorkspace::failOpen(const std::string& bundleID, Error error) {
  std::lock_guard lock(mutex_);
  openFailures_.insert_or_assign(bundleID, std::move(error));
}

void FakeWorkspace::addChild(int parent, int child) {
  std::lock_guard lock(mutex_);
  children_.emplace(parent, child);
}

void FakeWorkspace::launchUnlisted(const std::string& bundleID) {
  std::lock_guard lock(mutex_);
  unlisted_.push_back(bundleID);
}

int FakeWorkspace::renderCount(const std::string& bundleID) const {
  std::lock_guard lock(mutex_);
  auto found = renderCounts_.find(bundleID);
  return found == renderCounts_.end() ? 0 : found->second;
}

std::vector<std::string> FakeWorkspace::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

std::vector<int> FakeWorkspace::activated() const {
  std::lock_guard lock(mutex_);
  return activated_;
}

std::vector<std::string> FakeWorkspace::quitAsked() const {
  std::lock_guard lock(mutex_);
  return quitAsked_;
}

std::vector<WorkspaceApp> FakeWorkspace::installedApps() {
  std::lock_guard lock(mutex_);
  return installed_;
}

std::vector<RunningApp> FakeWorkspace::runningApps() {
  std::lock_guard lock(mutex_);
  return running_;
}

std::optional<WorkspaceApp> FakeWorkspace::findApp(std::string_view bundleID) {
  std::lock_guard lock(mutex_);
  for (const auto& app : installed_) {
    if (app.bundleID == bundleID) return app;
  }
  for (const auto& running : running_) {
    if (running.app.bundleID == bundleID) return running.app;
  }
  return std::nullopt;
}

std::optional<Bytes> FakeWorkspace::renderIcon(const WorkspaceApp& app) {
  IconRenderer renderer;
  {
    std::lock_guard lock(mutex_);
    ++renderCounts_[app.bundleID];
    renderer = renderer_;
    if (!renderer) {
      auto found = icons_.find(app.bundleID);
      return found == icons_.end() ? std::nullopt : found->second;
    }
  }
  return renderer(app);
}

Result<RunningApp> FakeWorkspace::open(const WorkspaceApp& app) {
  std::lock_guard lock(mutex_);
  opened_.push_back(app.bundleID);
  if (auto failure = openFailures_.find(app.bundleID); failure != openFailures_.end()) return failure->second;
  for (const auto& running : running_) {
    if (running.app.bundleID == app.bundleID) {
      activated_.push_back(running.pid);
      frontmost_ = running.pid;
      return running;
    }
  }
  RunningApp launched{nextPid_++, app};
  if (std::find(unlisted_.begin(), unlisted_.end(), app.bundleID) != unlisted_.end()) return launched;
  running_.push_back(launched);
  frontmost_ = launched.pid;
  return launched;
}

bool FakeWorkspace::activate(int pid) {
  std::lock_guard lock(mutex_);
  activated_.push_back(pid);
  bool known = std::any_of(running_.begin(), running_.end(), [&](const auto& r) { return r.pid == pid; });
  if (known) frontmost_ = pid;
  return known;
}

std::optional<int> FakeWorkspace::frontmostPid() {
  std::lock_guard lock(mutex_);
  return frontmost_;
}

int FakeWorkspace::quit(std::string_view bundleID) {
  std::lock_guard lock(mutex_);
  quitAsked_.emplace_back(bundleID);
  return static_cast<int>(
      std::count_if(running_.begin(), running_.end(), [&](const auto& r) { return r.app.bundleID == bundleID; }));
}

}  // namespace corvalin::testing

namespace corvalin::testing {

std::vector<int> FakeWorkspace::windowOwners(const RunningApp& instance) {
  std::lock_guard lock(mutex_);
  std::vector<int> owners{instance.pid};
  auto add = [&](int pid) {
    if (std::find(owners.begin(), owners.end(), pid) == owners.end()) owners.push_back(pid);
  };
  for (const auto& running : running_) {
    if (running.app.bundleID == instance.app.bundleID) add(running.pid);
  }
  auto [first, last] = children_.equal_range(instance.pid);
  for (auto it = first; it != last; ++it) add(it->second);
  return owners;
}

}  // namespace corvalin::testing
