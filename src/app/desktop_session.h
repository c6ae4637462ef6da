#pragma once

#include <functional>
#include <optional>
#include <string>

namespace corvalin {

// Which kind of graphical session the host runs in, from the session's
// environment, and so which backends serve it.
enum class DesktopKind {
  x11,           // an X11 session (or none at all: the X11 backends say so)
  gnomeWayland,  // GNOME on Wayland: mutter's services and our extension
  otherWayland,  // a Wayland desktop without a backend yet
};

struct DesktopSession {
  DesktopKind kind = DesktopKind::x11;
  std::string desktop;  // XDG_CURRENT_DESKTOP as set, or empty
  // For otherWayland: what to tell the user.
  std::optional<std::string> unsupportedStatus;
};

// `variable` reads the environment (getenv in the product).
DesktopSession detectDesktopSession(const std::function<std::optional<std::string>(const char*)>& variable);

}  // namespace corvalin
