#include "app/desktop_session.h"

#include <sstream>

namespace corvalin {

DesktopSession detectDesktopSession(const std::function<std::optional<std::string>(const char*)>& variable) {
  DesktopSession session;
  session.desktop = variable("XDG_CURRENT_DESKTOP").value_or("");
  const std::string type = variable("XDG_SESSION_TYPE").value_or("");
  // Without a session type, a Wayland socket and no X display say Wayland.
  const bool wayland = type == "wayland" ||
                       (type.empty() && variable("WAYLAND_DISPLAY").has_value() && !variable("DISPLAY").has_value());
  if (!wayland) return session;
  // A colon-separated list, most specific first ("ubuntu:GNOME").
  std::istringstream names(session.desktop);
  for (std::string name; std::getline(names, name, ':');) {
    if (name == "GNOME" || name == "GNOME-Classic") {
      session.kind = DesktopKind::gnomeWayland;
      return session;
    }
  }
  session.kind = DesktopKind::otherWayland;
  session.unsupportedStatus = "This desktop (" + (session.desktop.empty() ? std::string("unknown") : session.desktop) +
                              ") is not supported yet; log in to GNOME or an X11 session";
  return session;
}

}  // namespace corvalin
