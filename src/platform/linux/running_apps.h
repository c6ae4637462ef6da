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
};

using ProcessReader = std::function<std::optional<ProcessInfo>(std::int32_t pid)>;

// Reads /proc/<pid>; nothing when the process is gone or not readable.
std::optional<ProcessInfo> readProcessInfo(std::int32_t pid);

// The entry a process's windows belong to, trying each rule over all its
// windows before the next rule: the GTK application ID equals the desktop
// file ID; StartupWMClass equals the WM_CLASS instance, then class; the
// desktop file ID equals the WM_CLASS instance or class ignoring ASCII case;
// the entry's program is the process's executable, then one of its command
// paths. The first entry in scan order wins within a rule.
const DesktopEntry* matchEntry(const std::vector<DesktopEntry>& entries, const std::vector<ClientWindow>& windows,
                               const ProcessInfo* process);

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
