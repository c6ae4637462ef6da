#pragma once

#include <string>

namespace corvalin {

// A part of the desktop the host needs beside its own program, where the
// desktop has one: on GNOME (Wayland) the shell extension that lists, shows
// and controls windows. The desktop loads it only when the session starts.
struct DesktopExtension {
  enum class State {
    missing,    // not installed
    disabled,   // installed, not enabled
    notLoaded,  // enabled, but the running desktop has not loaded it (log out and in)
    running,
  };
  std::string id;  // what the desktop's own tools call it ("window-control@corvalin.app")
  State state = State::missing;
  friend bool operator==(const DesktopExtension&, const DesktopExtension&) = default;
};

}  // namespace corvalin
