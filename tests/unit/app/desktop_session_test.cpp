#include "app/desktop_session.h"

#include <gtest/gtest.h>

#include <map>

namespace corvalin {
namespace {

DesktopSession detect(const std::map<std::string, std::string>& variables) {
  return detectDesktopSession([&](const char* name) -> std::optional<std::string> {
    auto it = variables.find(name);
    if (it == variables.end()) return std::nullopt;
    return it->second;
  });
}

TEST(DesktopSessionTest, ChoosesTheBackendsFromTheSession) {
  struct Case {
    std::map<std::string, std::string> variables;
    DesktopKind kind;
  };
  const Case cases[] = {
      {{{"XDG_SESSION_TYPE", "x11"}, {"XDG_CURRENT_DESKTOP", "GNOME"}}, DesktopKind::x11},
      {{{"XDG_SESSION_TYPE", "wayland"}, {"XDG_CURRENT_DESKTOP", "GNOME"}}, DesktopKind::gnomeWayland},
      {{{"XDG_SESSION_TYPE", "wayland"}, {"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}}, DesktopKind::gnomeWayland},
      {{{"XDG_SESSION_TYPE", "wayland"}, {"XDG_CURRENT_DESKTOP", "KDE"}}, DesktopKind::otherWayland},
      // "GNOME" must be a whole name of the list.
      {{{"XDG_SESSION_TYPE", "wayland"}, {"XDG_CURRENT_DESKTOP", "NotGNOME"}}, DesktopKind::otherWayland},
      // No session type: a Wayland socket without an X display is Wayland.
      {{{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_CURRENT_DESKTOP", "GNOME"}}, DesktopKind::gnomeWayland},
      {{{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}}, DesktopKind::x11},
      {{}, DesktopKind::x11},
  };
  for (const Case& c : cases) EXPECT_EQ(detect(c.variables).kind, c.kind);
}

TEST(DesktopSessionTest, AnotherWaylandDesktopGetsAClearStatus) {
  EXPECT_EQ(detect({{"XDG_SESSION_TYPE", "wayland"}, {"XDG_CURRENT_DESKTOP", "KDE"}}).unsupportedStatus,
            "This desktop (KDE) is not supported yet; log in to GNOME or an X11 session");
  EXPECT_EQ(detect({{"XDG_SESSION_TYPE", "wayland"}}).unsupportedStatus,
            "This desktop (unknown) is not supported yet; log in to GNOME or an X11 session");
  EXPECT_FALSE(detect({{"XDG_SESSION_TYPE", "wayland"}, {"XDG_CURRENT_DESKTOP", "GNOME"}}).unsupportedStatus);
}

}  // namespace
}  // namespace corvalin
