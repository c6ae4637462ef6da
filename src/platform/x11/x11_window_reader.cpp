#include "platform/x11/x11_window_reader.h"

#include <algorithm>

namespace corvalin::x11 {

namespace {

constexpr std::uint32_t kAllDesktops = 0xFFFFFFFF;

std::optional<std::int32_t> pidFromResource(xcb_res_query_client_ids_reply_t* reply) {
  if (!reply) return std::nullopt;
  for (auto it = xcb_res_query_client_ids_ids_iterator(reply); it.rem; xcb_res_client_id_value_next(&it)) {
    if (!(it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID)) continue;
    if (xcb_res_client_id_value_value_length(it.data) < 1) continue;
    return static_cast<std::int32_t>(*xcb_res_client_id_value_value(it.data));
  }
  return std::nullopt;
}

xcb_res_query_client_ids_cookie_t requestPid(xcb_connection_t* c, xcb_window_t window) {
  xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
  return xcb_res_query_client_ids(c, 1, &spec);
}

}  // namespace

WindowBatch::WindowBatch(const Connection& connection, std::vector<xcb_window_t> windows, Detail detail)
    : connection_(connection), detail_(detail) {
  xcb_connection_t* c = connection.get();
  const Atoms& a = connection.atoms();
  states_.resize(windows.size());
  cookies_.resize(windows.size());
  for (std::size_t i = 0; i < windows.size(); ++i) {
    const xcb_window_t w = windows[i];
    states_[i].window = w;
    Cookies& k = cookies_[i];
    k.attributes = xcb_get_window_attributes(c, w);
    k.geometry = xcb_get_geometry(c, w);
    k.position = xcb_translate_coordinates(c, w, connection.root(), 0, 0);
    k.extents = requestProperty(c, w, a.frameExtents, XCB_ATOM_CARDINAL, 4);
    k.state = requestProperty(c, w, a.wmState, XCB_ATOM_ATOM, 32);
    k.type = requestProperty(c, w, a.wmWindowType, XCB_ATOM_ATOM, 16);
    k.desktop = requestProperty(c, w, a.wmDesktop, XCB_ATOM_CARDINAL, 1);
    if (detail == Detail::full) {
      k.pid = requestProperty(c, w, a.wmPid, XCB_ATOM_CARDINAL, 1);
      k.netName = requestProperty(c, w, a.wmName, a.utf8String, 1024);
      k.wmName = requestProperty(c, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 1024);
      k.opacity = requestProperty(c, w, a.wmWindowOpacity, XCB_ATOM_CARDINAL, 1);
    }
  }
  xcb_flush(c);
}

void WindowBatch::collect() {
  xcb_connection_t* c = connection_.get();
  const Atoms& a = connection_.atoms();
  for (std::size_t i = 0; i < states_.size(); ++i) {
    WindowState& s = states_[i];
    Cookies& k = cookies_[i];
    auto attributes = fetch<xcb_get_window_attributes_reply_t>(c, xcb_get_window_attributes_reply, k.attributes);
    auto geometry = fetch<xcb_get_geometry_reply_t>(c, xcb_get_geometry_reply, k.geometry);
    auto position = fetch<xcb_translate_coordinates_reply_t>(c, xcb_translate_coordinates_reply, k.position);
    auto extents = fetch<xcb_get_property_reply_t>(c, xcb_get_property_reply, k.extents);
    auto state = fetch<xcb_get_property_reply_t>(c, xcb_get_property_reply, k.state);
    auto type = fetch<xcb_get_property_reply_t>(c, xcb_get_property_reply, k.type);
    auto desktop = fetch<xcb_get_property_reply_t>(c, xcb_get_property_reply, k.desktop);
    Reply<xcb_get_property_reply_t> pid, netName, wmName, opacity;
    if (detail_ == Detail::full) {
      pid = fetch<xcb_get_property_reply_t>(c, xcb_get_property_reply, k.pid);
      netName = fetch<xcb_get_property_reply_t>(c, xcb_get_property_reply, k.netName);
      wmName = fetch<xcb_get_property_reply_t>(c, xcb_get_property_reply, k.wmName);
      opacity = fetch<xcb_get_property_reply_t>(c, xcb_get_property_reply, k.opacity);
    }
    s.exists = attributes && geometry && position;
    if (!s.exists) continue;
    s.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    s.overrideRedirect = attributes->override_redirect;
    s.client = {static_cast<double>(position->dst_x), static_cast<double>(position->dst_y),
                static_cast<double>(geometry->width), static_cast<double>(geometry->height)};
    s.frame = s.client;
    if (const auto e = cardinals(extents.get()); e.size() == 4) {  // left, right, top, bottom
      s.frame = {s.client.x - e[0], s.client.y - e[2], s.client.width + e[0] + e[1], s.client.height + e[2] + e[3]};
    }
    for (const std::uint32_t atom : cardinals(state.get())) {
      if (atom == a.stateHidden) s.hidden = true;
      if (atom == a.stateAbove) s.above = true;
    }
    for (const std::uint32_t atom : cardinals(type.get())) s.types.push_back(atom);
    if (const auto d = cardinals(desktop.get()); !d.empty()) s.desktop = d[0];
    if (detail_ == Detail::full) {
      if (const auto p = cardinals(pid.get()); !p.empty() && p[0] != 0) s.pid = static_cast<std::int32_t>(p[0]);
      s.name = text(netName.get());
      if (!s.name) s.name = text(wmName.get());
      if (const auto o = cardinals(opacity.get()); !o.empty()) s.alpha = static_cast<double>(o[0]) / 0xFFFFFFFFu;
    }
  }
}

void WindowBatch::sendPidQueries() {
  if (!connection_.hasResource() || detail_ != Detail::full) return;
  for (std::size_t i = 0; i < states_.size(); ++i) {
    if (states_[i].exists && !states_[i].pid) pidCookies_.emplace_back(i, requestPid(connection_.get(), states_[i].window));
  }
  xcb_flush(connection_.get());
}

void WindowBatch::collectPids() {
  for (auto& [index, cookie] : pidCookies_) {
    auto reply = fetch<xcb_res_query_client_ids_reply_t>(connection_.get(), xcb_res_query_client_ids_reply, cookie);
    states_[index].pid = pidFromResource(reply.get());
  }
  pidCookies_.clear();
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
  if (s.above) return layer::kAbove;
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

RootState readRoot(const Connection& connection, bool withChildren) {
  xcb_connection_t* c = connection.get();
  const Atoms& a = connection.atoms();
  const xcb_window_t root = connection.root();
  auto stackingCookie = requestProperty(c, root, a.clientListStacking, XCB_ATOM_WINDOW, 4096);
  auto desktopCookie = requestProperty(c, root, a.currentDesktop, XCB_ATOM_CARDINAL, 1);
  auto checkCookie = requestProperty(c, root, a.supportingWmCheck, XCB_ATOM_WINDOW, 1);
  xcb_query_tree_cookie_t treeCookie{};
  if (withChildren) treeCookie = xcb_query_tree(c, root);

  RootState state;
  auto stacking = fetch<xcb_get_property_reply_t>(c, xcb_get_property_reply, stackingCookie);
  auto desktop = fetch<xcb_get_property_reply_t>(c, xcb_get_property_reply, desktopCookie);
  auto check = fetch<xcb_get_property_reply_t>(c, xcb_get_property_reply, checkCookie);
  for (const std::uint32_t w : cardinals(stacking.get())) state.stackingBottomToTop.push_back(w);
  if (const auto d = cardinals(desktop.get()); !d.empty()) state.currentDesktop = d[0];
  if (const auto w = cardinals(check.get()); !w.empty()) state.wmCheck = w[0];
  if (withChildren) {
    auto tree = fetch<xcb_query_tree_reply_t>(c, xcb_query_tree_reply, treeCookie);
    if (tree) {
      const xcb_window_t* children = xcb_query_tree_children(tree.get());
      state.childrenBottomToTop.assign(children, children + xcb_query_tree_children_length(tree.get()));
    }
  }
  return state;
}

std::vector<xcb_window_t> overrideRedirectWindows(const Connection& connection, const RootState& root) {
  xcb_connection_t* c = connection.get();
  std::vector<xcb_get_window_attributes_cookie_t> cookies;
  cookies.reserve(root.childrenBottomToTop.size());
  for (const xcb_window_t w : root.childrenBottomToTop) cookies.push_back(xcb_get_window_attributes(c, w));
  std::vector<xcb_window_t> result;
  for (std::size_t i = 0; i < cookies.size(); ++i) {
    auto attributes = fetch<xcb_get_window_attributes_reply_t>(c, xcb_get_window_attributes_reply, cookies[i]);
    const xcb_window_t w = root.childrenBottomToTop[i];
    if (!attributes || !attributes->override_redirect || attributes->map_state != XCB_MAP_STATE_VIEWABLE) continue;
    if (w == root.wmCheck || attributes->_class == XCB_WINDOW_CLASS_INPUT_ONLY) continue;
    result.push_back(w);
  }
  std::reverse(result.begin(), result.end());
  return result;
}

std::optional<std::int32_t> resourcePid(const Connection& connection, xcb_window_t window) {
  if (!connection.hasResource()) return std::nullopt;
  auto reply = fetch<xcb_res_query_client_ids_reply_t>(connection.get(), xcb_res_query_client_ids_reply,
                                                         requestPid(connection.get(), window));
  return pidFromResource(reply.get());
}

}  // namespace corvalin::x11
