#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/workspace.h"

namespace corvalin::linux_backend {

// An installed application's desktop entry with what is needed to recognise
// its running windows.
struct DesktopEntry {
  WorkspaceApp app;
  std::string startupWMClass;
  // The program of Exec resolved through PATH, symlinks followed; empty when
  // it cannot be resolved.
  std::filesystem::path executable;
};

// "$XDG_DATA_HOME/applications" (default ~/.local/share) followed by
// "applications" under each entry of $XDG_DATA_DIRS (default
// /usr/local/share:/usr/share), in that order; read at each call.
std::vector<std::filesystem::path> applicationDirectories();

// The desktop-file ID of a file relative to its applications folder:
// "kde4/foo.desktop" -> "kde4-foo.desktop". Empty for paths that are not
// desktop files or lie deeper than one subfolder.
std::string desktopFileID(const std::filesystem::path& relative);

// Scans the folders in order (and one level of subfolders in each). The first
// file found for a desktop-file ID decides about it: when that entry is
// hidden, NoDisplay, not an application, not shown in this desktop or its
// TryExec is missing, the ID is left out, also if a later folder has a usable
// entry with the same ID. Unreadable folders and files are skipped. Result in
// scan order.
std::vector<DesktopEntry> scanDesktopEntries(const std::vector<std::filesystem::path>& folders);

// Reads one desktop file; nothing when it is not a shown application.
std::optional<DesktopEntry> loadDesktopEntry(const std::filesystem::path& file, const std::string& bundleID);

}  // namespace corvalin::linux_backend
