#include "platform/linux/linux_workspace.h"

#include <gio/gdesktopappinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/linux/glib_handles.h"
#include "platform/linux/icon_image.h"

namespace corvalin::linux_backend {

namespace {

constexpr auto kActivationPoll = std::chrono::milliseconds(100);

struct LaunchedPid {
  GPid pid = 0;
};

void onLaunched(GDesktopAppInfo*, GPid pid, gpointer data) {
  static_cast<LaunchedPid*>(data)->pid = pid;
}

// Runs in the new process before exec: only async-signal-safe calls.
void leadOwnGroup(gpointer) {
  setpgid(0, 0);
}

}  // namespace

LinuxWorkspace::LinuxWorkspace(std::shared_ptr<WindowSystem> windows) : LinuxWorkspace(std::move(windows), Options{}) {}

LinuxWorkspace::LinuxWorkspace(std::shared_ptr<WindowSystem> windows, Options options)
    : windows_(std::move(windows)), options_(std::move(options)) {
  if (options_.ownPid == 0) options_.ownPid = static_cast<std::int32_t>(getpid());
}

std::shared_ptr<const std::vector<DesktopEntry>> LinuxWorkspace::scanEntries() {
  auto entries = std::make_shared<const std::vector<DesktopEntry>>(scanDesktopEntries(options_.applicationFolders()));
  std::lock_guard lock(mutex_);
  entries_ = entries;
  entriesTime_ = Clock::now();
  return entries;
}

std::shared_ptr<const std::vector<DesktopEntry>> LinuxWorkspace::recentEntries() {
  {
    std::lock_guard lock(mutex_);
    if (entries_ && Clock::now() - entriesTime_ < options_.snapshotAge) return entries_;
  }
  return scanEntries();
}

std::shared_ptr<const IconThemeLookup> LinuxWorkspace::iconLookup() {
  {
    std::lock_guard lock(mutex_);
    if (icons_ && Clock::now() - iconsTime_ < options_.snapshotAge) return icons_;
  }
  // Built outside the lock: two threads may both build one; either is fine.
  auto lookup = std::make_shared<const IconThemeLookup>(options_.iconTheme(), options_.iconFolders());
  std::lock_guard lock(mutex_);
  icons_ = lookup;
  iconsTime_ = Clock::now();
  return lookup;
}

std::vector<WorkspaceApp> LinuxWorkspace::installedApps() {
  auto entries = scanEntries();
  std::vector<WorkspaceApp> apps;
  apps.reserve(entries->size());
  for (const auto& entry : *entries) apps.push_back(entry.app);
  return apps;
}

std::vector<ClientWindow> LinuxWorkspace::regularWindows() {
  std::vector<ClientWindow> regular;
  if (!windows_) return regular;
  for (auto& window : windows_->clientWindows()) {
    auto info = windows_->windowInfo(window.number);
    if (info && info->layer && *info->layer >= layer::kDock) continue;
    regular.push_back(std::move(window));
  }
  return regular;
}

std::vector<RunningApp> LinuxWorkspace::runningApps() {
  if (!windows_) return {};
  std::vector<ClientWindow> windows = regularWindows();
  if (windows.empty()) return {};
  return matchRunningApps(*recentEntries(), windows, options_.processes, options_.ownPid);
}

std::vector<RunningApp> LinuxWorkspace::instancesOf(std::string_view bundleID) {
  std::vector<RunningApp> instances;
  for (auto& running : runningApps()) {
    if (running.app.bundleID == bundleID) instances.push_back(std::move(running));
  }
  return instances;
}

std::optional<WorkspaceApp> LinuxWorkspace::findApp(std::string_view bundleID) {
  if (bundleID.empty()) return std::nullopt;
  for (const auto& entry : *scanEntries()) {
    if (entry.app.bundleID == bundleID) return entry.app;
  }
  auto instances = instancesOf(bundleID);
  if (!instances.empty()) return instances.front().app;
  return std::nullopt;
}

std::optional<Bytes> LinuxWorkspace::renderIcon(const WorkspaceApp& app) {
  if (app.icons.empty()) return std::nullopt;
  auto lookup = iconLookup();
  for (const auto& icon : app.icons) {
    auto file = lookup->find(icon, kIconSize);
    if (!file) continue;
    if (auto image = renderIconImage(*file, kIconSize)) {
      if (auto png = encodePNG(*image)) return png;
    }
  }
  return std::nullopt;
}

Result<RunningApp> LinuxWorkspace::open(const WorkspaceApp& app) {
  auto instances = instancesOf(app.bundleID);
  if (!instances.empty()) {
    activate(instances.front().pid);
    return instances.front();
  }
  std::unique_lock lock(launchMutex_);
  if (auto starting = startingInstance(app)) return *starting;
  auto spawned = spawn(app);
  if (!spawned) return spawned.error();
  if (spawned.value() > 0) {
    launches_.insert_or_assign(app.bundleID, Launch{spawned.value(), Clock::now()});
    return RunningApp{spawned.value(), app};
  }
  lock.unlock();

  // Started by D-Bus activation: no pid; wait for its first window. Asking
  // the bus again while it starts does not start a second copy.
  const auto deadline = Clock::now() + options_.activationWait;
  while (Clock::now() < deadline) {
    auto activated = instancesOf(app.bundleID);
    if (!activated.empty()) return activated.front();
    std::this_thread::sleep_for(kActivationPoll);
  }
  return Error{kWorkspaceErrorDomain, 2, "The application was started but shows no window"};
}

std::optional<RunningApp> LinuxWorkspace::startingInstance(const WorkspaceApp& app) {
  auto found = launches_.find(app.bundleID);
  if (found == launches_.end()) return std::nullopt;
  const Launch launch = found->second;
  // The program leads its own group, which its children keep; right after
  // the launch it may not have made that group yet.
  const bool runs = processRuns(launch.pid) || processGroupRuns(launch.pid);
  if (!runs || Clock::now() - launch.time >= options_.launchGrace) {
    launches_.erase(found);
    return std::nullopt;
  }
  return RunningApp{launch.pid, app};
}

Result<int> LinuxWorkspace::spawn(const WorkspaceApp& app) {
  if (app.location.extension() != ".desktop") {
    return Error{kWorkspaceErrorDomain, 1, "The application cannot be started from " + app.location.string()};
  }
  gobj::Object<GDesktopAppInfo> info(g_desktop_app_info_new_from_filename(app.location.c_str()));
  if (!info) return Error{kWorkspaceErrorDomain, 1, "Cannot read " + app.location.string()};
  gobj::Object<GAppLaunchContext> context(g_app_launch_context_new());
  // "disabled:" is the host's own way of going without a session bus (it
  // must not start one); an application it starts makes its own choice.
  if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS"); bus && std::strcmp(bus, "disabled:") == 0) {
    g_app_launch_context_unsetenv(context.get(), "DBUS_SESSION_BUS_ADDRESS");
  }
  LaunchedPid launched;
  GError* rawError = nullptr;
  // Without G_SPAWN_DO_NOT_REAP_CHILD GLib double-forks, so the program is
  // not left as our zombie when it exits. Its own process group lets its
  // windows be recognised when a wrapper started them and exited.
  bool ok = g_desktop_app_info_launch_uris_as_manager(info.get(), nullptr, context.get(), G_SPAWN_SEARCH_PATH,
                                                      leadOwnGroup, nullptr, onLaunched, &launched, &rawError);
  gobj::ErrorPtr error(rawError);
  if (!ok) return Error{kWorkspaceErrorDomain, error ? error->code : 1, error ? error->message : "Launch failed"};
  return static_cast<int>(launched.pid);
}

std::vector<int> LinuxWorkspace::windowOwners(const RunningApp& instance) {
  std::vector<int> owners;
  auto add = [&](int pid) {
    if (pid > 0 && std::find(owners.begin(), owners.end(), pid) == owners.end()) owners.push_back(pid);
  };
  add(instance.pid);
  if (!windows_) return owners;
  std::vector<ClientWindow> windows = regularWindows();
  if (windows.empty()) return owners;
  if (!instance.app.bundleID.empty()) {
    for (const auto& running : matchRunningApps(*recentEntries(), windows, options_.processes, options_.ownPid)) {
      if (running.app.bundleID == instance.app.bundleID) add(running.pid);
    }
  }
  if (instance.pid > 1) {
    for (const auto& window : windows) {
      if (!window.pid || *window.pid == options_.ownPid) continue;
      if (descendsFrom(options_.processes, *window.pid, instance.pid)) add(*window.pid);
    }
  }
  return owners;
}

bool LinuxWorkspace::activate(int pid) {
  if (!windows_) return false;
  auto elements = windows_->windowElements(pid);
  if (!elements || elements->empty()) return false;
  // Raise back to front so that the front window stays in front, then make
  // the application active.
  for (auto it = elements->rbegin(); it != elements->rend(); ++it) windows_->raiseElement(*it);
  windows_->setFrontmost(pid);
  return true;
}

std::optional<int> LinuxWorkspace::frontmostPid() {
  if (!windows_) return std::nullopt;
  auto pid = windows_->frontmostPid();
  if (!pid) return std::nullopt;
  return static_cast<int>(*pid);
}

int LinuxWorkspace::quit(std::string_view bundleID) {
  if (!windows_ || bundleID.empty()) return 0;
  auto instances = instancesOf(bundleID);
  if (instances.empty()) return 0;
  // Every managed window of each instance, dialogs and minimized ones too,
  // as a user closing them one by one would.
  int asked = 0;
  for (const auto& window : windows_->clientWindows()) {
    bool ofInstance = std::any_of(instances.begin(), instances.end(),
                                  [&](const RunningApp& instance) { return window.pid == instance.pid; });
    if (!ofInstance) continue;
    windows_->closeWindow(window.number);
    ++asked;
  }
  return asked;
}

}  // namespace corvalin::linux_backend
