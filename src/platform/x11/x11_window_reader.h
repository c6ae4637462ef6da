#pragma once

#include <xcb/xcb.h>
#include <xcb/res.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/geometry.h"
#include "platform/window_system.h"
#include "platform/x11/x11_connection.h"

namespace corvalin::x11 {

// What one round of reads learnt about a top-level window.
struct WindowState {
  xcb_window_t window = 0;
  bool exists = false;
  bool viewable = false;
  bool overrideRedirect = false;
  Rect frame;  // outer frame: client rectangle grown by _NET_FRAME_EXTENTS
  Rect client;
  bool hidden = false;  // _NET_WM_STATE_HIDDEN
  bool above = false;
  std::optional<std::uint32_t> desktop;
  std::vector<xcb_atom_t> types;
  // Only when read with details:
  std::optional<std::int32_t> pid;
  std::optional<std::string> name;
  std::optional<double> alpha;
};

// Reads many windows at once: every request is sent before the first reply
// is awaited, so a batch costs a few round trips however many windows it has.
class WindowBatch {
 public:
  enum class Detail { frame, full };

  WindowBatch(const Connection& connection, std::vector<xcb_window_t> windows, Detail detail);
  // Sends the requests (done by the constructor), then collects them.
  void collect();
  // For windows read in full without _NET_WM_PID: ask X-Resource which
  // process owns their connection. Send, then collect.
  void sendPidQueries();
  void collectPids();

  std::vector<WindowState>& states() { return states_; }

 private:
  struct Cookies {
    xcb_get_window_attributes_cookie_t attributes;
    xcb_get_geometry_cookie_t geometry;
    xcb_translate_coordinates_cookie_t position;
    xcb_get_property_cookie_t extents, state, type, desktop;
    xcb_get_property_cookie_t pid, netName, wmName, opacity;
  };

  const Connection& connection_;
  Detail detail_;
  std::vector<WindowState> states_;
  std::vector<Cookies> cookies_;
  std::vector<std::pair<std::size_t, xcb_res_query_client_ids_cookie_t>> pidCookies_;
};

// The window's layer from its type and state; none for desktop backgrounds,
// which the list leaves out.
std::optional<int> layerOf(const Atoms& atoms, const WindowState& state, bool overrideRedirect);

// The root window's view of the managed windows.
struct RootState {
  std::vector<xcb_window_t> stackingBottomToTop;
  std::optional<std::uint32_t> currentDesktop;
  xcb_window_t wmCheck = XCB_NONE;
  std::vector<xcb_window_t> childrenBottomToTop;  // when asked for
};

// `withChildren` also lists the root's children (override-redirect windows
// live there).
RootState readRoot(const Connection& connection, bool withChildren);

// Mapped override-redirect children of the root (menus, tooltips), front to
// back, the window manager's own check window left out.
std::vector<xcb_window_t> overrideRedirectWindows(const Connection& connection, const RootState& root);

// The X-Resource answer for one window.
std::optional<std::int32_t> resourcePid(const Connection& connection, xcb_window_t window);

// On the current desktop (or all desktops) when the window manager says so.
bool onDesktop(const WindowState& state, const std::optional<std::uint32_t>& current);

WindowInfo toInfo(const Atoms& atoms, const WindowState& state, bool onScreen);

}  // namespace corvalin::x11
