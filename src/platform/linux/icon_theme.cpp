#include "platform/linux/icon_theme.h"

#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <system_error>

#include "platform/linux/glib_handles.h"
#include "support/paths.h"

namespace corvalin::linux_backend {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 3> kExtensions = {".png", ".svg", ".xpm"};
constexpr int kMaxInheritDepth = 8;

int extensionIndex(const std::string& fileName) {
  for (std::size_t i = 0; i < kExtensions.size(); ++i) {
    if (fileName.size() > kExtensions[i].size() && fileName.ends_with(kExtensions[i])) return static_cast<int>(i);
  }
  return -1;
}

// Calls `found(name without extension, extension index, path)` for each icon
// file in the folder.
template <class Found>
void listIcons(const fs::path& folder, Found found) {
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) return;
    std::string fileName = it->path().filename().string();
    int ext = extensionIndex(fileName);
    if (ext < 0) continue;
    found(fileName.substr(0, fileName.size() - kExtensions[ext].size()), ext, it->path());
  }
}

std::vector<fs::path> dataDirs() {
  std::vector<fs::path> dirs;
  const char* value = std::getenv("XDG_DATA_DIRS");
  std::string_view rest = (value && *value) ? value : "/usr/local/share:/usr/share";
  while (!rest.empty()) {
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    if (!dir.empty() && dir.front() == '/') dirs.emplace_back(dir);
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return dirs;
}

int integer(GKeyFile* file, const char* group, const char* key, int fallback) {
  GError* raw = nullptr;
  int value = g_key_file_get_integer(file, group, key, &raw);
  const gobj::ErrorPtr error(raw);
  return error ? fallback : value;
}

}  // namespace

IconFolders iconFoldersFromEnvironment() {
  IconFolders folders;
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  folders.themeBases.push_back((dataHome && *dataHome == '/') ? fs::path(dataHome) / "icons"
                                                              : homeDirectory() / ".local/share/icons");
  folders.themeBases.push_back(homeDirectory() / ".icons");
  bool hasSystemPixmaps = false;
  for (const auto& dir : dataDirs()) {
    folders.themeBases.push_back(dir / "icons");
    folders.fallbacks.push_back(dir / "pixmaps");
    hasSystemPixmaps = hasSystemPixmaps || dir / "pixmaps" == "/usr/share/pixmaps";
  }
  if (!hasSystemPixmaps) folders.fallbacks.emplace_back("/usr/share/pixmaps");
  return folders;
}

std::string currentIconThemeName() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();  // not owned
  if (source) {
    const gobj::SettingsSchema schema(g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE));
    if (schema) {
      if (g_settings_schema_has_key(schema.get(), "icon-theme")) {
        gobj::Object<GSettings> settings(g_settings_new("org.gnome.desktop.interface"));
        gobj::String name(g_settings_get_string(settings.get(), "icon-theme"));
        if (name && *name) return name.get();
      }
    }
  }
  return "hicolor";
}

IconThemeLookup::IconThemeLookup(const std::string& themeName, const IconFolders& folders) {
  addTheme(themeName, folders, 0);
  addTheme("hicolor", folders, 0);
  for (const auto& folder : folders.fallbacks) {
    // Earlier folders win, then earlier extensions within a folder.
    std::unordered_map<std::string, std::pair<int, fs::path>> here;
    listIcons(folder, [&](std::string name, int ext, const fs::path& path) {
      auto known = here.find(name);
      if (known == here.end() || ext < known->second.first) here[name] = {ext, path};
    });
    for (auto& [name, hit] : here) fallback_.try_emplace(name, std::move(hit.second));
  }
}

void IconThemeLookup::addTheme(const std::string& name, const IconFolders& folders, int depth) {
  if (name.empty() || name.find('/') != std::string::npos || depth > kMaxInheritDepth) return;
  for (const auto& theme : themes_) {
    if (theme.name == name) return;
  }
  gobj::KeyFile index(g_key_file_new());
  g_key_file_set_list_separator(index.get(), ',');  // lists in index.theme are comma-separated
  bool loaded = false;
  for (const auto& base : folders.themeBases) {
    if (g_key_file_load_from_file(index.get(), (base / name / "index.theme").c_str(), G_KEY_FILE_NONE, nullptr)) {
      loaded = true;
      break;
    }
  }
  if (!loaded) return;

  Theme theme;
  theme.name = name;
  std::vector<std::string> subdirNames;
  for (const char* key : {"Directories", "ScaledDirectories"}) {
    gobj::Strv list(g_key_file_get_string_list(index.get(), "Icon Theme", key, nullptr, nullptr));
    for (char** item = list.get(); item && *item; ++item) {
      if (std::find(subdirNames.begin(), subdirNames.end(), *item) == subdirNames.end())
        subdirNames.emplace_back(*item);
    }
  }
  for (const auto& subdirName : subdirNames) {
    const char* group = subdirName.c_str();
    if (!g_key_file_has_group(index.get(), group)) continue;
    Subdir subdir;
    subdir.size = integer(index.get(), group, "Size", 0);
    if (subdir.size <= 0) continue;
    subdir.scale = std::max(1, integer(index.get(), group, "Scale", 1));
    subdir.minSize = integer(index.get(), group, "MinSize", subdir.size);
    subdir.maxSize = integer(index.get(), group, "MaxSize", subdir.size);
    subdir.threshold = integer(index.get(), group, "Threshold", 2);
    gobj::String type(g_key_file_get_string(index.get(), group, "Type", nullptr));
    std::string_view typeName = type ? type.get() : "Threshold";
    subdir.type = typeName == "Fixed"      ? SizeType::fixed
                  : typeName == "Scalable" ? SizeType::scalable
                                           : SizeType::threshold;
    std::size_t subdirIndex = theme.subdirs.size();
    theme.subdirs.push_back(subdir);
    for (std::size_t base = 0; base < folders.themeBases.size(); ++base) {
      listIcons(folders.themeBases[base] / name / subdirName, [&](std::string icon, int ext, const fs::path& path) {
        theme.icons[icon].push_back(Hit{subdirIndex, static_cast<int>(base) * 4 + ext, path});
      });
    }
  }
  gobj::Strv inherits(g_key_file_get_string_list(index.get(), "Icon Theme", "Inherits", nullptr, nullptr));
  themes_.push_back(std::move(theme));
  for (char** parent = inherits.get(); parent && *parent; ++parent) addTheme(*parent, folders, depth + 1);
}

bool IconThemeLookup::matchesSize(const Subdir& subdir, int size) {
  if (subdir.scale != 1) return false;
  switch (subdir.type) {
    case SizeType::fixed:
      return subdir.size == size;
    case SizeType::scalable:
      return subdir.minSize <= size && size <= subdir.maxSize;
    case SizeType::threshold:
      return subdir.size - subdir.threshold <= size && size <= subdir.size + subdir.threshold;
  }
  return false;
}

int IconThemeLookup::sizeDistance(const Subdir& subdir, int size) {
  int scaled = size;  // the wanted scale is 1
  switch (subdir.type) {
    case SizeType::fixed:
      return std::abs(subdir.size * subdir.scale - scaled);
    case SizeType::scalable:
      if (scaled < subdir.minSize * subdir.scale) return subdir.minSize * subdir.scale - scaled;
      if (scaled > subdir.maxSize * subdir.scale) return scaled - subdir.maxSize * subdir.scale;
      return 0;
    case SizeType::threshold:
      if (scaled < (subdir.size - subdir.threshold) * subdir.scale) {
        return (subdir.size - subdir.threshold) * subdir.scale - scaled;
      }
      if (scaled > (subdir.size + subdir.threshold) * subdir.scale) {
        return scaled - (subdir.size + subdir.threshold) * subdir.scale;
      }
      return 0;
  }
  return INT_MAX;
}

std::optional<fs::path> IconThemeLookup::find(const std::string& icon, int size) const {
  if (icon.empty()) return std::nullopt;
  if (icon.front() == '/') {
    std::error_code error;
    if (fs::is_regular_file(icon, error)) return fs::path(icon);
    return std::nullopt;
  }
  if (icon.find('/') != std::string::npos || icon == "." || icon == "..") return std::nullopt;

  for (const auto& theme : themes_) {
    auto found = theme.icons.find(icon);
    if (found == theme.icons.end()) continue;
    const Hit* exact = nullptr;
    const Hit* closest = nullptr;
    int closestDistance = INT_MAX;
    for (const auto& hit : found->second) {
      const Subdir& subdir = theme.subdirs[hit.subdir];
      auto earlier = [&](const Hit* other) {
        return !other || std::pair(hit.subdir, hit.order) < std::pair(other->subdir, other->order);
      };
      if (matchesSize(subdir, size)) {
        if (earlier(exact)) exact = &hit;
      } else if (int distance = sizeDistance(subdir, size);
                 distance < closestDistance || (distance == closestDistance && earlier(closest))) {
        closest = &hit;
        closestDistance = distance;
      }
    }
    if (exact) return exact->path;
    if (closest) return closest->path;
  }
  auto fallback = fallback_.find(icon);
  if (fallback != fallback_.end()) return fallback->second;
  return std::nullopt;
}

std::vector<std::string> IconThemeLookup::themeChain() const {
  std::vector<std::string> names;
  for (const auto& theme : themes_) names.push_back(theme.name);
  return names;
}

}  // namespace corvalin::linux_backend
