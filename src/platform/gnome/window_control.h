#pragma once

#include <glib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/geometry.h"

namespace corvalin::gnome {

// What the window-control extension (data/gnome-shell) serves.
inline constexpr const char* kWindowControlName = "app.corvalin.WindowControl";
inline constexpr const char* kWindowControlPath = "/app/corvalin/WindowControl";
inline constexpr const char* kWindowControlInterface = "app.corvalin.WindowControl";
inline constexpr const char* kWindowControlUuid = "window-control@corvalin.app";

// One managed window as the extension lists it.
struct ShellWindow {
  std::uint64_t id = 0;  // mutter's window id, what ScreenCast.RecordWindow takes
  std::int32_t pid = 0;  // 0 when unknown
  std::string appID;     // the desktop file ID ("org.gnome.Calculator.desktop"), or empty
  std::string title;
  std::string wmClass;
  std::string wmInstance;  // X11 only: WM_CLASS's first string
  bool x11 = false;        // an Xwayland client
  Rect frame;              // stage pixels
  Rect buffer;             // the client's whole surface (shadows, mutter's title bar), stage pixels
  Rect client;             // an X client's own window inside mutter's frame; the frame on Wayland
  bool focus = false;
  bool minimized = false;
  bool showing = false;     // on the active workspace and not minimized
  bool capturable = false;  // has a buffer: mutter crashes recording a window without one
  friend bool operator==(const ShellWindow&, const ShellWindow&) = default;
};

struct ShellMonitor {
  Rect frame;
  Rect workArea;
  double scale = 1;
  bool primary = false;
  friend bool operator==(const ShellMonitor&, const ShellMonitor&) = default;
};

// List's reply, `(aa{sv})`, front to back. Entries without an id are left
// out; any other missing key takes its default.
std::vector<ShellWindow> parseWindowList(GVariant* reply);
// Monitors' reply, `(a(iiiiiiiidb))`, in the shell's monitor order.
std::vector<ShellMonitor> parseMonitors(GVariant* reply);

}  // namespace corvalin::gnome
