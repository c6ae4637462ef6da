#include "support/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace corvalin {

namespace {
// An XDG variable counts only when it holds an absolute path.
std::filesystem::path xdgDirectory(const char* variable, const char* fallback) {
  if (const char* value = std::getenv(variable); value && value[0] == '/') return value;
  return homeDirectory() / fallback;
}
}  // namespace

std::filesystem::path homeDirectory() {
  if (const char* home = std::getenv("HOME"); home && home[0]) return home;
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return entry->pw_dir;
  return "/";
}

std::filesystem::path configDirectory() {
  return xdgDirectory("XDG_CONFIG_HOME", ".config") / "corvalin";
}

std::filesystem::path stateDirectory() {
  return xdgDirectory("XDG_STATE_HOME", ".local/state") / "corvalin";
}

}  // namespace corvalin
