#pragma once

#include <filesystem>

namespace corvalin {

// Per-user folders of this program, from the XDG base directory variables
// (read at each call, so tests can point them at temporary folders).
std::filesystem::path homeDirectory();
// $XDG_CONFIG_HOME/corvalin, default ~/.config/corvalin
std::filesystem::path configDirectory();
// $XDG_STATE_HOME/corvalin, default ~/.local/state/corvalin
std::filesystem::path stateDirectory();

}  // namespace corvalin
