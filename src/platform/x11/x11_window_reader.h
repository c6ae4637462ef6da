#pragma once

#include <xcb/res.h>
#include <xcb/xcb.h>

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
  bool viewable = true;  // read with kAttributes only
  bool overrideRedirect = false;
  Rect frame;  // outer frame: client rectangle grown by _NET_FRAME_EXTENTS
  Rect client;
  bool hidden = false;  // _NET_WM_STATE_HIDDEN
  std::optional<std::uint32_t> desktop;
  std::vector<xcb_atom_t> types;
  // Only when read with details:
  std::optional<std::int32_t> pid;
  std::optional<std::string> name;
  std::optional<double> alpha;
};

// Reads some windows directly: every request is sent before the first reply
// is awaited, so a batch costs a few round trips however many windows it has.
// For windows the list does not follow (any window by number); the list
// itself comes from WindowTracker.
class WindowBatch {
 public:
  // What to read. Fewer fields, fewer requests: a list of 50 windows costs
  // one request per field and window.
  enum Field : unsigned {
    kGeometry = 1,    // geometry, position, frame extents, type
    kPlacement = 2,   // state (hidden) and desktop
    kFrame = 3,       // both
    kAttributes = 4,  // map state and override-redirect (managed windows need none)
    kOwner = 8,       // _NET_WM_PID (else X-Resource) and opacity
    kName = 16,       // _NET_WM_NAME, else WM_NAME
  };

  // Sends the requests.
  WindowBatch(const Connection& connection, std::vector<xcb_window_t> windows, unsigned fields);
  // Collects them.
  void collect();
  // Second round for what the first could not give: the X-Resource pid of
  // windows without _NET_WM_PID, WM_NAME of those without _NET_WM_NAME. Send,
  // then collect.
  void sendFollowUps();
  void collectFollowUps();

  std::vector<WindowState>& states() { return states_; }

 private:
  struct Cookies {
    xcb_get_window_attributes_cookie_t attributes;
    xcb_get_geometry_cookie_t geometry;
    xcb_translate_coordinates_cookie_t position;
    xcb_get_property_cookie_t extents, state, type, desktop;
    xcb_get_property_cookie_t pid, netName, opacity;
  };

  const Connection& connection_;
  unsigned fields_;
  std::vector<WindowState> states_;
  std::vector<Cookies> cookies_;
  std::vector<std::pair<std::size_t, xcb_res_query_client_ids_cookie_t>> pidCookies_;
  std::vector<std::pair<std::size_t, xcb_get_property_cookie_t>> nameCookies_;
};

// The window's layer from its type and state; none for desktop backgrounds,
// which the list leaves out.
std::optional<int> layerOf(const Atoms& atoms, const WindowState& state, bool overrideRedirect);

// _NET_CURRENT_DESKTOP, when the window manager sets it.
std::optional<std::uint32_t> readCurrentDesktop(const Connection& connection);

// The client's pid in an X-Resource client-ids answer; none without one.
std::optional<std::int32_t> pidFromResource(xcb_res_query_client_ids_reply_t* reply);

// The X-Resource answer for one window.
std::optional<std::int32_t> resourcePid(const Connection& connection, xcb_window_t window);

// On the current desktop (or all desktops) when the window manager says so.
bool onDesktop(const WindowState& state, const std::optional<std::uint32_t>& current);

WindowInfo toInfo(const Atoms& atoms, const WindowState& state, bool onScreen);

}  // namespace corvalin::x11
