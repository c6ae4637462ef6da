#include "platform/linux/desktop_entries.h"

#include <gio/gdesktopappinfo.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <system_error>
#include <unordered_map>

#include "platform/linux/glib_handles.h"
#include "support/paths.h"

namespace corvalin::linux_backend {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDesktopSuffix = ".desktop";

bool hasDesktopSuffix(const std::string& name) {
  return name.size() > kDesktopSuffix.size() && name.ends_with(kDesktopSuffix);
}

// Entry names of a folder, sorted so that the scan does not depend on the
// file system's listing order. Empty when the folder cannot be read.
std::vector<std::string> sortedNames(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return names;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool isDirectory(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

// Programs already looked up in this scan: many entries start the same
// program, and each PATH search costs a dozen system calls.
using ProgramPaths = std::unordered_map<std::string, fs::path>;

// The program that Exec starts: its first word, past an "env VAR=value"
// prefix, resolved through PATH with symlinks followed.
fs::path resolveExecutable(GDesktopAppInfo* info, ProgramPaths& known) {
  gobj::String exec(g_desktop_app_info_get_string(info, "Exec"));
  if (!exec) return {};
  int argc = 0;
  char** rawArgv = nullptr;
  if (!g_shell_parse_argv(exec.get(), &argc, &rawArgv, nullptr)) return {};
  gobj::Strv argv(rawArgv);
  int index = 0;
  if (argc > 0 && fs::path(argv.get()[0]).filename() == "env") {
    index = 1;
    while (index < argc &&
           (std::string_view(argv.get()[index]).find('=') != std::string_view::npos || argv.get()[index][0] == '-')) {
      ++index;
    }
  }
  if (index >= argc) return {};
  auto [slot, added] = known.try_emplace(argv.get()[index]);
  if (!added) return slot->second;
  gobj::String found(g_find_program_in_path(argv.get()[index]));
  if (!found) return {};
  std::error_code error;
  fs::path canonical = fs::canonical(found.get(), error);
  slot->second = error ? fs::path(found.get()) : canonical;
  return slot->second;
}

std::vector<std::string> iconReferences(GAppInfo* info) {
  std::vector<std::string> icons;
  GIcon* icon = g_app_info_get_icon(info);  // owned by info
  if (!icon) return icons;
  if (G_IS_FILE_ICON(icon)) {
    gobj::String path(g_file_get_path(g_file_icon_get_file(G_FILE_ICON(icon))));
    if (path) icons.emplace_back(path.get());
  } else if (G_IS_THEMED_ICON(icon)) {
    // GIO appends "-symbolic" variants of the names; those monochrome
    // glyphs are no application icons.
    for (const char* const* name = g_themed_icon_get_names(G_THEMED_ICON(icon)); name && *name; ++name) {
      if (icons.empty() || !std::string_view(*name).ends_with("-symbolic")) icons.emplace_back(*name);
    }
  }
  return icons;
}

std::optional<DesktopEntry> loadEntry(const fs::path& file, const std::string& bundleID, ProgramPaths& known) {
  // Returns null for entries that are not Type=Application, have a missing
  // TryExec or Exec program, or cannot be parsed.
  gobj::Object<GDesktopAppInfo> info(g_desktop_app_info_new_from_filename(file.c_str()));
  if (!info) return std::nullopt;
  GAppInfo* appInfo = G_APP_INFO(info.get());
  if (g_desktop_app_info_get_is_hidden(info.get()) || !g_app_info_should_show(appInfo)) return std::nullopt;

  DesktopEntry entry;
  entry.app.bundleID = bundleID;
  entry.app.name = gobj::text(g_app_info_get_name(appInfo));
  if (entry.app.name.empty()) entry.app.name = bundleID;
  entry.app.location = file;
  entry.app.icons = iconReferences(appInfo);
  entry.startupWMClass = gobj::text(g_desktop_app_info_get_startup_wm_class(info.get()));
  entry.executable = resolveExecutable(info.get(), known);
  return entry;
}

}  // namespace

std::vector<fs::path> applicationDirectories() {
  std::vector<fs::path> folders;
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  if (dataHome && *dataHome == '/') {
    folders.push_back(fs::path(dataHome) / "applications");
  } else {
    folders.push_back(homeDirectory() / ".local/share/applications");
  }
  const char* dataDirs = std::getenv("XDG_DATA_DIRS");
  std::string_view dirs = (dataDirs && *dataDirs) ? dataDirs : "/usr/local/share:/usr/share";
  while (!dirs.empty()) {
    auto colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    // Relative entries are invalid by the base directory rules and ignored.
    if (!dir.empty() && dir.front() == '/') folders.push_back(fs::path(dir) / "applications");
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return folders;
}

std::string desktopFileID(const fs::path& relative) {
  std::vector<std::string> parts;
  for (const auto& part : relative) parts.push_back(part.string());
  if (parts.empty() || parts.size() > 2 || !hasDesktopSuffix(parts.back())) return {};
  for (const auto& part : parts) {
    if (part.empty() || part == "." || part == "..") return {};
  }
  return parts.size() == 1 ? parts[0] : parts[0] + "-" + parts[1];
}

std::optional<DesktopEntry> loadDesktopEntry(const fs::path& file, const std::string& bundleID) {
  ProgramPaths known;
  return loadEntry(file, bundleID, known);
}

std::vector<DesktopEntry> scanDesktopEntries(const std::vector<fs::path>& folders) {
  std::vector<DesktopEntry> entries;
  std::set<std::string, std::less<>> seen;
  ProgramPaths known;
  auto take = [&](const fs::path& file, const std::string& id) {
    if (id.empty() || !seen.insert(id).second) return;
    std::string bundleID = id.substr(0, id.size() - kDesktopSuffix.size());
    if (auto entry = loadEntry(file, bundleID, known)) entries.push_back(std::move(*entry));
  };
  for (const auto& folder : folders) {
    for (const auto& name : sortedNames(folder)) {
      fs::path path = folder / name;
      if (hasDesktopSuffix(name) && !isDirectory(path)) {
        take(path, desktopFileID(name));
      } else if (isDirectory(path)) {
        for (const auto& inner : sortedNames(path)) {
          fs::path innerPath = path / inner;
          if (hasDesktopSuffix(inner) && !isDirectory(innerPath))
            take(innerPath, desktopFileID(fs::path(name) / inner));
        }
      }
    }
  }
  return entries;
}

}  // namespace corvalin::linux_backend
