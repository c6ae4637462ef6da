#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "platform/linux/desktop_entries.h"
#include "platform/linux/icon_theme.h"
#include "platform/linux/running_apps.h"
#include "platform/window_system.h"
#include "platform/workspace.h"

namespace corvalin::linux_backend {

// The Workspace on a Linux desktop: XDG desktop entries through GIO, icons
// from the XDG icon themes rendered with gdk-pixbuf, running applications =
// processes owning regular managed windows (through the WindowSystem port).
//
// Threading: thread-safe; every call may come from any thread. The desktop
// entries and the icon theme index are kept for a short while (`snapshotAge`)
// behind a mutex, so newly installed applications and icons show up within
// that time; icons are rendered without holding it.
class LinuxWorkspace final : public Workspace {
 public:
  struct Options {
    std::function<std::vector<std::filesystem::path>()> applicationFolders = applicationDirectories;
    std::function<IconFolders()> iconFolders = iconFoldersFromEnvironment;
    std::function<std::string()> iconTheme = currentIconThemeName;
    ProcessReader processes = readProcessInfo;
    std::int32_t ownPid = 0;  // 0: this process
    std::chrono::milliseconds snapshotAge{2000};
    // How long `open` waits for a D-Bus activated application (no pid) to
    // show a window.
    std::chrono::milliseconds activationWait{10000};
    // How long a program `open` started counts as the running instance of
    // its application while it shows no window yet (as long as the opener
    // waits for one).
    std::chrono::milliseconds launchGrace{15000};
  };

  // `windows` may be null (no display): then nothing runs and nothing can be
  // activated, but the installed applications and icons are still served.
  explicit LinuxWorkspace(std::shared_ptr<WindowSystem> windows);
  LinuxWorkspace(std::shared_ptr<WindowSystem> windows, Options options);

  std::vector<WorkspaceApp> installedApps() override;
  std::vector<RunningApp> runningApps() override;
  std::optional<WorkspaceApp> findApp(std::string_view bundleID) override;
  std::optional<Bytes> renderIcon(const WorkspaceApp& app) override;
  Result<RunningApp> open(const WorkspaceApp& app) override;
  std::vector<int> windowOwners(const RunningApp& instance) override;
  bool activate(int pid) override;
  std::optional<int> frontmostPid() override;
  int quit(std::string_view bundleID) override;

 private:
  using Clock = std::chrono::steady_clock;

  std::shared_ptr<const std::vector<DesktopEntry>> scanEntries();
  std::shared_ptr<const std::vector<DesktopEntry>> recentEntries();
  std::shared_ptr<const IconThemeLookup> iconLookup();
  // Regular managed windows: normal application layers, docks and
  // desktop furniture left out.
  std::vector<ClientWindow> regularWindows();
  std::vector<RunningApp> instancesOf(std::string_view bundleID);
  // Starts the program of the entry in a process group of its own; its pid,
  // or 0 when D-Bus activation started it.
  Result<int> spawn(const WorkspaceApp& app);
  // A program started for `bundleID` within the launch grace whose process
  // (or one it started) still runs.
  std::optional<RunningApp> startingInstance(const WorkspaceApp& app);

  std::shared_ptr<WindowSystem> windows_;
  Options options_;

  std::mutex mutex_;  // guards the two snapshots
  std::shared_ptr<const std::vector<DesktopEntry>> entries_;
  Clock::time_point entriesTime_;
  std::shared_ptr<const IconThemeLookup> icons_;
  Clock::time_point iconsTime_;

  struct Launch {
    int pid = 0;
    Clock::time_point time;
  };
  // Held from the check for a starting instance to the record of a new one,
  // so that opens racing each other start a program once.
  std::mutex launchMutex_;
  std::map<std::string, Launch, std::less<>> launches_;  // by bundle ID; guarded by launchMutex_
};

}  // namespace corvalin::linux_backend
