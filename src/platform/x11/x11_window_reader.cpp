#include "platform/x11/x11_window_reader.h"

#include <algorithm>

#include "platform/x11/x11_window_properties.h"

namespace corvalin::x11 {

namespace {

constexpr std::uint32_t kAllDesktops = 0xFFFFFFFF;

xcb_res_query_client_ids_cookie_t requestPid(xcb_connection_t* c, xcb_window_t window) {
  xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
  return xcb_res_query_client_ids(c, 1, &spec);
}

}  // namespace

std::optional<std::int32_t> pidFromResource(xcb_res_query_client_ids_reply_t* reply) {
  if (!reply) return std::nullopt;
  for (auto it = xcb_res_query_client_ids_ids_iterator(reply); it.rem; xcb_res_client_id_value_next(&it)) {
    if (!(it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID)) continue;
    if (xcb_res_client_id_value_value_length(it.data) < 1) continue;
    return static_cast<std::int32_t>(*xcb_res_client_id_value_value(it.data));
  }
  return std::nullopt;
}

WindowBatch::WindowBatch(const Connection& connection, std::vector<xcb_window_t> windows, unsigned fields)
    : connection_(connection), fields_(fields) {
  xcb_connection_t* c = connection.get();
  const Atoms& a = connection.atoms();
  states_.resize(windows.size());
  cookies_.resize(windows.size());
  for (std::size_t i = 0; i < windows.size(); ++i) {
    const xcb_window_t w = windows[i];
    WindowState& s = states_[i];
    s.window = w;
    Cookies& k = cookies_[i];
    if (fields & kAttributes) k.attributes = xcb_get_window_attributes(c, w);
    if (fields & kGeometry) {
      k.geometry = xcb_get_geometry(c, w);
      k.position = xcb_translate_coordinates(c, w, connection.root(), 0, 0);
      k.extents = requestProperty(c, w, a.frameExtents, XCB_ATOM_CARDINAL, 4);
      k.type = requestProperty(c, w, a.wmWindowType, XCB_ATOM_ATOM, 16);
    }
    if (fields & kPlacement) {
      k.state = requestProperty(c, w, a.wmState, XCB_ATOM_ATOM, 32);
      k.desktop = requestProperty(c, w, a.wmDesktop, XCB_ATOM_CARDINAL, 1);
    }
    if (fields & kOwner) {
      k.pid = requestProperty(c, w, a.wmPid, XCB_ATOM_CARDINAL, 1);
      k.opacity = requestProperty(c, w, a.wmWindowOpacity, XCB_ATOM_CARDINAL, 1);
    }
    if (fields & kName) k.netName = requestProperty(c, w, a.wmName, a.utf8String, 1024);
  }
  xcb_flush(c);
}

void WindowBatch::collect() {
  xcb_connection_t* c = connection_.get();
  const Atoms& a = connection_.atoms();
  using Property = Reply<xcb_get_property_reply_t>;
  for (std::size_t i = 0; i < states_.size(); ++i) {
    WindowState& s = states_[i];
    Cookies& k = cookies_[i];
    s.exists = true;
    if (fields_ & kAttributes) {
      auto attributes = fetch<xcb_get_window_attributes_reply_t>(c, xcb_get_window_attributes_reply, k.attributes);
      s.exists = attributes != nullptr;
      if (attributes) {
        s.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        s.overrideRedirect = attributes->override_redirect;
      }
    }
    if (fields_ & kGeometry) {
      auto geometry = fetch<xcb_get_geometry_reply_t>(c, xcb_get_geometry_reply, k.geometry);
      auto position = fetch<xcb_translate_coordinates_reply_t>(c, xcb_translate_coordinates_reply, k.position);
      Property extents = fetch<xcb_get_property_reply_t>(c, xcb_get_property_reply, k.extents);
      s.exists = s.exists && geometry && position;
      Property type = fetch<xcb_get_property_reply_t>(c, xcb_get_property_reply, k.type);
      s.types = atomList(type.get());
      if (s.exists) {
        s.client = {static_cast<double>(position->dst_x), static_cast<double>(position->dst_y),
                    static_cast<double>(geometry->width), static_cast<double>(geometry->height)};
        s.frame = frameOf(s.client, frameExtents(extents.get()));
      }
    }
    if (fields_ & kPlacement) {
      Property state = fetch<xcb_get_property_reply_t>(c, xcb_get_property_reply, k.state);
      Property desktop = fetch<xcb_get_property_reply_t>(c, xcb_get_property_reply, k.desktop);
      s.hidden = stateHidden(a, state.get());
      s.desktop = firstCardinal(desktop.get());
    }
    if (fields_ & kOwner) {
      Property pid = fetch<xcb_get_property_reply_t>(c, xcb_get_property_reply, k.pid);
      s.pid = processId(pid.get());
      Property alpha = fetch<xcb_get_property_reply_t>(c, xcb_get_property_reply, k.opacity);
      s.alpha = opacity(alpha.get());
    }
    if (fields_ & kName) {
      Property name = fetch<xcb_get_property_reply_t>(c, xcb_get_property_reply, k.netName);
      s.name = connection_.title(name.get());
    }
  }
}

void WindowBatch::sendFollowUps() {
  xcb_connection_t* c = connection_.get();
  for (std::size_t i = 0; i < states_.size(); ++i) {
    const WindowState& s = states_[i];
    if (!s.exists) continue;
    if ((fields_ & kOwner) && !s.pid && connection_.hasResource()) pidCookies_.emplace_back(i, requestPid(c, s.window));
    if ((fields_ & kName) && !s.name) {
      nameCookies_.emplace_back(i, requestProperty(c, s.window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 1024));
    }
  }
  xcb_flush(c);
}

void WindowBatch::collectFollowUps() {
  xcb_connection_t* c = connection_.get();
  for (auto& [index, cookie] : pidCookies_) {
    auto reply = fetch<xcb_res_query_client_ids_reply_t>(c, xcb_res_query_client_ids_reply, cookie);
    WindowState& s = states_[index];
    s.pid = pidFromResource(reply.get());
  }
  for (auto& [index, cookie] : nameCookies_) {
    auto reply = fetch<xcb_get_property_reply_t>(c, xcb_get_property_reply, cookie);
    states_[index].name = connection_.title(reply.get());
  }
  pidCookies_.clear();
  nameCookies_.clear();
}

std::optional<int> layerOf(const Atoms& a, const WindowState& s, bool overrideRedirect) {
  // _NET_WM_WINDOW_TYPE lists types in order of preference: the first known wins.
  for (const xcb_atom_t type : s.types) {
    if (type == a.typeDesktop) return std::nullopt;
    if (type == a.typeDock) return layer::kDock;
    if (type == a.typeNotification) return layer::kNotification;
    if (type == a.typeDropdownMenu || type == a.typePopupMenu || type == a.typeMenu || type == a.typeCombo) {
      return layer::kMenu;
    }
    if (type == a.typeTooltip) return layer::kTooltip;
    if (type == a.typeDnd) return layer::kDragAndDrop;
  }
  if (overrideRedirect) return layer::kMenu;  // untyped popups (Xt menus)
  // "Always on top" (_NET_WM_STATE_ABOVE) is a state the user gives an
  // ordinary window here, not a kind of window: it stays an application
  // window on the normal layer.
  return layer::kNormal;
}

bool onDesktop(const WindowState& s, const std::optional<std::uint32_t>& current) {
  return !s.desktop || !current || *s.desktop == kAllDesktops || *s.desktop == *current;
}

WindowInfo toInfo(const Atoms& atoms, const WindowState& s, bool onScreen) {
  WindowInfo info;
  info.number = s.window;
  info.ownerPid = s.pid;
  info.layer = layerOf(atoms, s, s.overrideRedirect);
  info.bounds = s.frame;
  info.name = s.name;
  info.alpha = s.alpha.value_or(1.0);
  info.isOnscreen = onScreen;
  return info;
}

std::optional<std::uint32_t> readCurrentDesktop(const Connection& connection) {
  xcb_connection_t* c = connection.get();
  auto desktop = fetch<xcb_get_property_reply_t>(
      c, xcb_get_property_reply,
      requestProperty(c, connection.root(), connection.atoms().currentDesktop, XCB_ATOM_CARDINAL, 1));
  return firstCardinal(desktop.get());
}

std::optional<std::int32_t> resourcePid(const Connection& connection, xcb_window_t window) {
  if (!connection.hasResource()) return std::nullopt;
  auto reply = fetch<xcb_res_query_client_ids_reply_t>(connection.get(), xcb_res_query_client_ids_reply,
                                                       requestPid(connection.get(), window));
  return pidFromResource(reply.get());
}

}  // namespace corvalin::x11
