#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace corvalin::linux_backend {

// Where icons live: icon theme base folders and the unthemed fallback folders.
struct IconFolders {
  std::vector<std::filesystem::path> themeBases;  // "$XDG_DATA_HOME/icons", "~/.icons", "$XDG_DATA_DIRS/icons"
  std::vector<std::filesystem::path> fallbacks;   // "$XDG_DATA_DIRS/pixmaps", "/usr/share/pixmaps"
};

// The folders from the XDG variables, read at each call.
IconFolders iconFoldersFromEnvironment();

// The user's icon theme: GSettings "org.gnome.desktop.interface"
// "icon-theme" when that schema is installed, else "hicolor".
std::string currentIconThemeName();

// The XDG icon theme lookup for one theme (its Inherits chain, then
// "hicolor", then the fallback folders). The folders are listed once at
// construction, so a lookup is a few hash probes; build a new one to see
// newly installed icons.
//
// Threading: immutable after construction; `find` may run on any thread.
class IconThemeLookup {
 public:
  IconThemeLookup(const std::string& themeName, const IconFolders& folders);

  // The icon file (png, svg or xpm) for a theme name or an absolute path, for
  // display at `size` pixels; nothing when there is none. Names holding a
  // "/" that are not absolute are refused.
  std::optional<std::filesystem::path> find(const std::string& icon, int size) const;

  // The themes searched, in order (for diagnostics and tests).
  std::vector<std::string> themeChain() const;

 private:
  enum class SizeType { fixed, scalable, threshold };
  struct Subdir {
    int size = 0;
    int scale = 1;
    int minSize = 0;
    int maxSize = 0;
    int threshold = 2;
    SizeType type = SizeType::threshold;
  };
  struct Hit {
    std::size_t subdir;
    int order;  // folder and extension order within the subdir
    std::filesystem::path path;
  };
  struct Theme {
    std::string name;
    std::vector<Subdir> subdirs;
    std::unordered_map<std::string, std::vector<Hit>> icons;  // by name without extension
  };

  void addTheme(const std::string& name, const IconFolders& folders, int depth);
  static bool matchesSize(const Subdir& subdir, int size);
  static int sizeDistance(const Subdir& subdir, int size);

  std::vector<Theme> themes_;
  std::unordered_map<std::string, std::filesystem::path> fallback_;
};

}  // namespace corvalin::linux_backend
