#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/desktop_entries.h"
#include "platform/window_system.h"
#include "platform/workspace.h"

namespace corvalin::linux_backend {

// What a process is, as far as matching it to a desktop entry goes.
struct ProcessInfo {
  std::filesystem::path executable;  // /proc/<pid>/exe, symlinks followed
  // The program and script paths of its command line (argv[0] through PATH,
  // an absolute argv[1] for interpreted programs), symlinks followed.
  std::vector<std::filesystem::path> commandPaths;
  std::int32_t parentPid = 0;
  std::int32_t processGroup = 0;
};

using ProcessReader = std::function<std::optional<ProcessInfo>(std::int32_t pid)>;

// Reads /proc/<pid>; nothing when the process is gone or not readable.
std::optional<ProcessInfo> readProcessInfo(std::int32_t pid);

// Whether a process that has not exited (zombies do not count) leads or
// belongs to the process group `group`: scans /proc.
bool processGroupRuns(std::int32_t group);
// Whether the process exists and has not exited.
bool processRuns(std::int32_t pid);

// The entry a process's windows belong to, trying each rule over all its
// windows before the next rule: the GTK application ID equals the desktop
// file ID; StartupWMClass equals the WM_CLASS instance, then class; the
// desktop file ID equals the WM_CLASS instance or class ignoring ASCII case;
// the entry's program is the process's executable, then one of its command
// paths. The first entry in scan order wins within a rule.
const DesktopEntry* matchEntry(const std::vector<DesktopEntry>& entries, const std::vector<ClientWindow>& windows,
                               const ProcessInfo* process);

// Whether `pid` was started by `ancestor`: its parent chain reaches it, or it
// is in the process group `ancestor` leads (programs this host launches lead
// their own group, which their children keep after the launcher exits).
bool descendsFrom(const ProcessReader& processes, std::int32_t pid, std::int32_t ancestor);

// The application of a process that no entry matched, from its first
// window: identifier from the GTK application ID, else the WM_CLASS class,
// else its instance, else the executable's name; name from WM_CLASS. Nothing
// when none of these is known.
std::optional<WorkspaceApp> appFromWindows(const std::vector<ClientWindow>& windows, const ProcessInfo* process);

// One running application per process that owns one of `windows` (the
// regular managed windows, in the window system's order), in order of each
// process's first window; windows without a pid and those of `ownPid` are
// left out.
std::vector<RunningApp> matchRunningApps(const std::vector<DesktopEntry>& entries,
                                         const std::vector<ClientWindow>& windows, const ProcessReader& processes,
                                         std::int32_t ownPid);

}  // namespace corvalin::linux_backend
