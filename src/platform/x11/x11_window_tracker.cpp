#include "platform/x11/x11_window_tracker.h"

#include <xcb/res.h>

#include <algorithm>
#include <bit>
#include <unordered_set>
#include <utility>

#include "platform/x11/x11_window_properties.h"

namespace corvalin::x11 {

namespace {

// Enough for a window a few levels below the root found in the same read as
// the list naming it; anything left goes to the next read.
constexpr int kMaxRounds = 8;
constexpr std::size_t kMaxAncestors = 8;

constexpr std::uint32_t kRootEvents = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
constexpr std::uint32_t kWindowEvents = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
constexpr std::uint32_t kAncestorEvents = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
constexpr std::uint32_t kNoEvents = 0;

// Like fetch(), but notes an X error: for a window, the only one these
// requests can get is that it no longer exists.
template <class T, class Cookie, class Get>
Reply<T> fetchNoting(xcb_connection_t* c, Get get, Cookie cookie, bool& failed) {
  xcb_generic_error_t* raw = nullptr;
  Reply<T> reply(get(c, cookie, &raw));
  const Reply<xcb_generic_error_t> error(raw);
  if (error || !reply) failed = true;
  return reply;
}

}  // namespace

WindowTracker::WindowTracker(const Connection& connection) : connection_(connection) {}

bool WindowTracker::start() {
  xcb_connection_t* c = connection_.get();
  Reply<xcb_generic_error_t> error(xcb_request_check(
      c, xcb_change_window_attributes_checked(c, connection_.root(), XCB_CW_EVENT_MASK, &kRootEvents)));
  return !error;
}

// ---- Events -----------------------------------------------------------------

void WindowTracker::takeEvents(bool readSocket) {
  xcb_connection_t* c = connection_.get();
  while (Reply<xcb_generic_event_t> event{readSocket ? xcb_poll_for_event(c) : xcb_poll_for_queued_event(c)}) {
    handle(event.get());
    if (observer_) observer_(*event);
  }
}

void WindowTracker::handle(const xcb_generic_event_t* event) {
  const Atoms& a = connection_.atoms();
  const xcb_window_t root = connection_.root();
  switch (event->response_type & 0x7f) {
    case XCB_PROPERTY_NOTIFY: {
      const auto* e = reinterpret_cast<const xcb_property_notify_event_t*>(event);
      if (e->window == root) {
        if (e->atom == a.clientListStacking) rootDirty_ |= kStacking;
        if (e->atom == a.clientList) rootDirty_ |= kClientList;
        if (e->atom == a.currentDesktop) rootDirty_ |= kCurrentDesktop;
        if (e->atom == a.supportingWmCheck) rootDirty_ |= kWmCheck;
        return;
      }
      unsigned dirty = 0;
      if (e->atom == a.wmName || e->atom == XCB_ATOM_WM_NAME) dirty = kName;
      if (e->atom == a.wmState) dirty = kState;
      if (e->atom == a.wmDesktop) dirty = kDesktop;
      if (e->atom == a.frameExtents) dirty = kExtents;
      if (e->atom == a.wmWindowOpacity) dirty = kOpacity;
      if (e->atom == a.wmWindowType) dirty = kType;
      if (e->atom == a.wmPid) dirty = kPid;
      if (dirty) markWindow(e->window, dirty);
      return;
    }
    case XCB_CONFIGURE_NOTIFY: {
      // Moved, resized or restacked; for a frame, its client moved with it.
      const auto* e = reinterpret_cast<const xcb_configure_notify_event_t*>(event);
      markWindow(e->window, kGeometry);
      markDependents(e->window, kGeometry);
      if (rootChildren_.contains(e->window)) rootDirty_ |= kTree;
      return;
    }
    case XCB_GRAVITY_NOTIFY: {
      const auto* e = reinterpret_cast<const xcb_gravity_notify_event_t*>(event);
      markWindow(e->window, kGeometry);
      markDependents(e->window, kGeometry);
      return;
    }
    case XCB_CREATE_NOTIFY: {
      const auto* e = reinterpret_cast<const xcb_create_notify_event_t*>(event);
      forget(e->window);
      rootDirty_ |= kTree;
      return;
    }
    case XCB_DESTROY_NOTIFY: {
      const auto* e = reinterpret_cast<const xcb_destroy_notify_event_t*>(event);
      if (const auto it = windows_.find(e->window); it != windows_.end()) {
        it->second.gone = true;
        it->second.dirty = 0;
        it->second.state.exists = false;
        membershipChanged_ = true;
      }
      markDependents(e->window, kAncestry | kGeometry);
      if (rootChildren_.erase(e->window)) rootDirty_ |= kTree;
      return;
    }
    case XCB_REPARENT_NOTIFY: {
      const auto* e = reinterpret_cast<const xcb_reparent_notify_event_t*>(event);
      // A top-level with a number once known as gone is a new window.
      if (const auto it = windows_.find(e->window); it != windows_.end() && it->second.gone && e->parent == root) {
        forget(e->window);
      }
      markWindow(e->window, kAncestry | kGeometry);
      markDependents(e->window, kAncestry | kGeometry);
      if (e->event == root || e->parent == root) rootDirty_ |= kTree;
      if (e->parent == root) markRootChild(e->window);
      return;
    }
    case XCB_MAP_NOTIFY: {
      const auto* e = reinterpret_cast<const xcb_map_notify_event_t*>(event);
      if (e->event != root) return;
      markRootChild(e->window);
      // A menu or tooltip: read it in the same round as its attributes.
      if (e->override_redirect) track(e->window);
      return;
    }
    case XCB_UNMAP_NOTIFY: {
      const auto* e = reinterpret_cast<const xcb_unmap_notify_event_t*>(event);
      if (e->event == root) markRootChild(e->window);
      return;
    }
    case XCB_CIRCULATE_NOTIFY:
      rootDirty_ |= kTree;
      return;
    default:
      // Errors of requests nobody waits for (a window that went while being
      // watched) and events of no interest.
      return;
  }
}

void WindowTracker::markWindow(xcb_window_t window, unsigned dirty) {
  const auto it = windows_.find(window);
  if (it == windows_.end() || it->second.gone) return;
  if (dirty & kAncestry) it->second.ancestors.clear();
  it->second.dirty |= dirty;
}

void WindowTracker::markDependents(xcb_window_t ancestor, unsigned dirty) {
  for (auto& [window, record] : windows_) {
    if (record.gone) continue;
    if (std::find(record.ancestors.begin(), record.ancestors.end(), ancestor) == record.ancestors.end()) continue;
    if (dirty & kAncestry) record.ancestors.clear();
    record.dirty |= dirty;
  }
}

void WindowTracker::markRootChild(xcb_window_t child) {
  rootChildren_[child].dirty = true;
  membershipChanged_ = true;
}

void WindowTracker::forget(xcb_window_t window) {
  if (const auto it = windows_.find(window); it != windows_.end()) {
    it->second = Window{};
    it->second.state.window = window;
  }
  if (const auto it = rootChildren_.find(window); it != rootChildren_.end()) it->second = RootChild{};
  membershipChanged_ = true;
}

void WindowTracker::track(xcb_window_t window) {
  const auto [it, added] = windows_.try_emplace(window);
  if (!added) return;
  it->second.state.window = window;
  if (const auto child = rootChildren_.find(window); child != rootChildren_.end()) {
    it->second.state.overrideRedirect = child->second.overrideRedirect;
  }
  membershipChanged_ = true;
}

// ---- Reads ------------------------------------------------------------------

bool WindowTracker::refresh() {
  xcb_connection_t* c = connection_.get();
  ++counts_.refreshes;
  // Every event the server sent before this reply is in xcb's queue once the
  // reply is: a change any client made before the read is seen.
  auto sync = fetch<xcb_get_input_focus_reply_t>(c, xcb_get_input_focus_reply, xcb_get_input_focus(c));
  if (!sync || !connection_.healthy()) {
    clear();
    return false;
  }
  takeEvents(false);
  for (int round = 0; round < kMaxRounds && pending(); ++round) fetchRound();
  if (membershipChanged_) prune();
  return connection_.healthy();
}

bool WindowTracker::pending() const {
  if (rootDirty_) return true;
  for (const auto& [window, child] : rootChildren_) {
    if (child.dirty) return true;
  }
  for (const auto& [window, record] : windows_) {
    if (!record.gone && record.dirty) return true;
  }
  return false;
}

// ---- One round: send --------------------------------------------------------

// Every request of one round, from when it is sent until its reply is applied.
struct WindowTracker::RootRequests {
  unsigned asked = 0;
  xcb_get_property_cookie_t stacking{}, clients{}, desktop{}, check{};
  xcb_query_tree_cookie_t tree{};
  std::vector<std::pair<xcb_window_t, xcb_get_window_attributes_cookie_t>> children;
};

struct WindowTracker::WindowRequests {
  xcb_window_t window = XCB_NONE;
  unsigned asked = 0;
  xcb_window_t treeOf = XCB_NONE;
  xcb_get_geometry_cookie_t geometry{};
  xcb_translate_coordinates_cookie_t position{};
  xcb_get_property_cookie_t extents{}, state{}, desktop{}, type{}, pid{}, netName{}, name{}, opacity{};
  xcb_res_query_client_ids_cookie_t resource{};
  xcb_query_tree_cookie_t tree{};
};

struct WindowTracker::Round {
  RootRequests root;
  std::vector<WindowRequests> windows;
};

void WindowTracker::fetchRound() {
  Round round = sendRound();
  applyRound(round);
}

WindowTracker::Round WindowTracker::sendRound() {
  xcb_connection_t* c = connection_.get();
  Round round;
  std::uint64_t requests = sendRootRequests(round.root);
  // The windows: the event mask first, so that a change after the reads
  // below is reported.
  for (auto& [window, record] : windows_) {
    if (record.gone || !record.dirty) continue;
    round.windows.push_back(sendWindowRequests(window, record, requests));
  }
  xcb_flush(c);
  counts_.requests += requests;
  counts_.windowsRead += round.windows.size();
  return round;
}

std::uint64_t WindowTracker::sendRootRequests(RootRequests& k) {
  xcb_connection_t* c = connection_.get();
  const Atoms& a = connection_.atoms();
  const xcb_window_t root = connection_.root();
  // The root: its lists and its children.
  k.asked = std::exchange(rootDirty_, 0u);
  if (k.asked & kStacking) k.stacking = requestProperty(c, root, a.clientListStacking, XCB_ATOM_WINDOW, 4096);
  if (k.asked & kClientList) k.clients = requestProperty(c, root, a.clientList, XCB_ATOM_WINDOW, 4096);
  if (k.asked & kCurrentDesktop) k.desktop = requestProperty(c, root, a.currentDesktop, XCB_ATOM_CARDINAL, 1);
  if (k.asked & kWmCheck) k.check = requestProperty(c, root, a.supportingWmCheck, XCB_ATOM_WINDOW, 1);
  if (k.asked & kTree) k.tree = xcb_query_tree(c, root);
  for (auto& [window, child] : rootChildren_) {
    if (!child.dirty) continue;
    child.dirty = false;
    k.children.emplace_back(window, xcb_get_window_attributes(c, window));
  }
  return static_cast<std::uint64_t>(std::popcount(k.asked)) + k.children.size();
}

WindowTracker::WindowRequests WindowTracker::sendWindowRequests(xcb_window_t w, Window& record,
                                                                std::uint64_t& requests) {
  xcb_connection_t* c = connection_.get();
  const Atoms& a = connection_.atoms();
  WindowRequests k;
  k.window = w;
  k.asked = std::exchange(record.dirty, 0u);
  if (k.asked & kSelect) {
    xcb_change_window_attributes(c, w, XCB_CW_EVENT_MASK, &kWindowEvents);
    ++requests;
  }
  if (k.asked & kGeometry) {
    k.geometry = xcb_get_geometry(c, w);
    k.position = xcb_translate_coordinates(c, w, connection_.root(), 0, 0);
    requests += 2;
  }
  if (k.asked & kExtents) k.extents = requestProperty(c, w, a.frameExtents, XCB_ATOM_CARDINAL, 4);
  if (k.asked & kState) k.state = requestProperty(c, w, a.wmState, XCB_ATOM_ATOM, 32);
  if (k.asked & kDesktop) k.desktop = requestProperty(c, w, a.wmDesktop, XCB_ATOM_CARDINAL, 1);
  if (k.asked & kType) k.type = requestProperty(c, w, a.wmWindowType, XCB_ATOM_ATOM, 16);
  requests += static_cast<std::uint64_t>(std::popcount(k.asked & (kExtents | kState | kDesktop | kType | kOpacity)));
  if (k.asked & kPid) {
    k.pid = requestProperty(c, w, a.wmPid, XCB_ATOM_CARDINAL, 1);
    ++requests;
    if (!record.resourcePid && connection_.hasResource()) {
      // Asked together with _NET_WM_PID, which many clients lack.
      xcb_res_client_id_spec_t spec{w, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
      k.resource = xcb_res_query_client_ids(c, 1, &spec);
      ++requests;
    }
  }
  if (k.asked & kName) {
    // Xt clients have only WM_NAME: ask for both at once.
    k.netName = requestProperty(c, w, a.wmName, a.utf8String, 1024);
    k.name = requestProperty(c, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 1024);
    requests += 2;
  }
  if (k.asked & kOpacity) k.opacity = requestProperty(c, w, a.wmWindowOpacity, XCB_ATOM_CARDINAL, 1);
  if (k.asked & kAncestry) {
    k.treeOf = record.ancestors.empty() ? w : record.ancestors.back();
    k.tree = xcb_query_tree(c, k.treeOf);
    ++requests;
  }
  return k;
}

// ---- One round: apply -------------------------------------------------------

void WindowTracker::applyRound(const Round& round) {
  applyRoot(round.root);
  applyRootChildren(round.root);
  for (const WindowRequests& k : round.windows) applyWindow(k);
  // Whatever the lists name is watched from the next round on.
  for (const xcb_window_t w : stacking_) track(w);
  for (const xcb_window_t w : clients_) track(w);
  for (const xcb_window_t w : popupsFrontToBack()) track(w);
}

void WindowTracker::applyRoot(const RootRequests& k) {
  xcb_connection_t* c = connection_.get();
  const auto property = [c](xcb_get_property_cookie_t cookie) {
    return fetch<xcb_get_property_reply_t>(c, xcb_get_property_reply, cookie);
  };
  if (k.asked & kStacking) {
    stacking_ = windowList(property(k.stacking).get());
    membershipChanged_ = true;
  }
  if (k.asked & kClientList) {
    clients_ = windowList(property(k.clients).get());
    membershipChanged_ = true;
  }
  if (k.asked & kCurrentDesktop) currentDesktop_ = firstCardinal(property(k.desktop).get());
  if (k.asked & kWmCheck) {
    wmCheck_ = firstCardinal(property(k.check).get()).value_or(XCB_NONE);
    membershipChanged_ = true;
  }
  if (k.asked & kTree) {
    auto tree = fetch<xcb_query_tree_reply_t>(c, xcb_query_tree_reply, k.tree);
    rootOrder_.clear();
    if (tree) {
      const xcb_window_t* children = xcb_query_tree_children(tree.get());
      rootOrder_.assign(children, children + xcb_query_tree_children_length(tree.get()));
    }
    std::unordered_set<xcb_window_t> present(rootOrder_.begin(), rootOrder_.end());
    std::erase_if(rootChildren_, [&](const auto& entry) { return !present.contains(entry.first); });
    for (const xcb_window_t w : rootOrder_) {
      if (rootChildren_.try_emplace(w).second) membershipChanged_ = true;  // new: dirty
    }
  }
}

void WindowTracker::applyRootChildren(const RootRequests& k) {
  xcb_connection_t* c = connection_.get();
  for (const auto& [window, cookie] : k.children) {
    auto attributes = fetch<xcb_get_window_attributes_reply_t>(c, xcb_get_window_attributes_reply, cookie);
    const auto it = rootChildren_.find(window);
    if (it == rootChildren_.end()) continue;
    RootChild& child = it->second;
    child.overrideRedirect = attributes && attributes->override_redirect;
    child.viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    child.inputOnly = attributes && attributes->_class == XCB_WINDOW_CLASS_INPUT_ONLY;
    if (const auto tracked = windows_.find(window); tracked != windows_.end()) {
      tracked->second.state.overrideRedirect = child.overrideRedirect;
    }
  }
}

void WindowTracker::applyWindow(const WindowRequests& k) {
  xcb_connection_t* c = connection_.get();
  const Atoms& a = connection_.atoms();
  Window& record = windows_.at(k.window);
  WindowState& s = record.state;
  bool failed = false;
  const auto property = [&](xcb_get_property_cookie_t cookie) {
    return fetchNoting<xcb_get_property_reply_t>(c, xcb_get_property_reply, cookie, failed);
  };
  if (k.asked & kGeometry) {
    auto geometry = fetchNoting<xcb_get_geometry_reply_t>(c, xcb_get_geometry_reply, k.geometry, failed);
    auto position =
        fetchNoting<xcb_translate_coordinates_reply_t>(c, xcb_translate_coordinates_reply, k.position, failed);
    if (geometry && position) {
      s.client = {static_cast<double>(position->dst_x), static_cast<double>(position->dst_y),
                  static_cast<double>(geometry->width), static_cast<double>(geometry->height)};
    }
  }
  if (k.asked & kExtents) record.extents = frameExtents(property(k.extents).get());
  if (k.asked & kState) s.hidden = stateHidden(a, property(k.state).get());
  if (k.asked & kDesktop) s.desktop = firstCardinal(property(k.desktop).get());
  if (k.asked & kType) s.types = atomList(property(k.type).get());
  if (k.asked & kPid) {
    record.netPid = processId(property(k.pid).get());
    if (!record.resourcePid && connection_.hasResource()) {
      auto owner = fetch<xcb_res_query_client_ids_reply_t>(c, xcb_res_query_client_ids_reply, k.resource);
      record.resourcePid = pidFromResource(owner.get());
    }
    s.pid = record.netPid ? record.netPid : record.resourcePid.value_or(std::nullopt);
  }
  if (k.asked & kName) {
    auto netName = property(k.netName);
    auto name = property(k.name);
    s.name = connection_.title(netName.get());
    if (!s.name) s.name = connection_.title(name.get());
  }
  if (k.asked & kOpacity) s.alpha = opacity(property(k.opacity).get());
  if (k.asked & kAncestry) applyAncestry(k, record, failed);
  if (failed) {
    record.gone = true;
    record.dirty = 0;
    s.exists = false;
    membershipChanged_ = true;
    return;
  }
  s.exists = true;
  s.frame = frameOf(s.client, record.extents);
}

void WindowTracker::applyAncestry(const WindowRequests& k, Window& record, bool& failed) {
  xcb_connection_t* c = connection_.get();
  const xcb_window_t root = connection_.root();
  bool ancestorGone = false;
  auto tree = fetchNoting<xcb_query_tree_reply_t>(c, xcb_query_tree_reply, k.tree, ancestorGone);
  if (ancestorGone && k.treeOf == k.window) failed = true;
  if (ancestorGone && k.treeOf != k.window) {
    // The frame went first; the window's reparenting is on its way.
    record.ancestors.clear();
    record.dirty |= kAncestry | kGeometry;
  } else if (tree && tree->parent != root && tree->parent != XCB_NONE && record.ancestors.size() < kMaxAncestors) {
    // One level further up next round. Watched from now on, and the
    // position is read again after that, so no move is missed between.
    record.ancestors.push_back(tree->parent);
    xcb_change_window_attributes(c, tree->parent, XCB_CW_EVENT_MASK, &kAncestorEvents);
    record.dirty |= kAncestry | kGeometry;
  }
}

// ---- Membership -------------------------------------------------------------

void WindowTracker::prune() {
  membershipChanged_ = false;
  std::unordered_set<xcb_window_t> keep(stacking_.begin(), stacking_.end());
  keep.insert(clients_.begin(), clients_.end());
  for (const xcb_window_t w : popupsFrontToBack()) keep.insert(w);
  xcb_connection_t* c = connection_.get();
  bool sent = false;
  std::erase_if(windows_, [&](const auto& entry) {
    if (keep.contains(entry.first)) return false;
    // A window we no longer list (unmanaged, a menu closed): stop its events.
    if (!entry.second.gone) {
      xcb_change_window_attributes(c, entry.first, XCB_CW_EVENT_MASK, &kNoEvents);
      sent = true;
    }
    return true;
  });
  if (sent) xcb_flush(c);
}

void WindowTracker::clear() {
  rootDirty_ = kStacking | kClientList | kCurrentDesktop | kWmCheck | kTree;
  stacking_.clear();
  clients_.clear();
  currentDesktop_.reset();
  wmCheck_ = XCB_NONE;
  rootOrder_.clear();
  rootChildren_.clear();
  windows_.clear();
  membershipChanged_ = true;
}

std::vector<xcb_window_t> WindowTracker::popupsFrontToBack() const {
  std::vector<xcb_window_t> result;
  for (auto it = rootOrder_.rbegin(); it != rootOrder_.rend(); ++it) {
    const auto child = rootChildren_.find(*it);
    if (child == rootChildren_.end() || child->second.dirty) continue;
    const RootChild& r = child->second;
    if (r.overrideRedirect && r.viewable && !r.inputOnly && *it != wmCheck_) result.push_back(*it);
  }
  return result;
}

std::optional<xcb_window_t> WindowTracker::topLevelOf(xcb_window_t window) const {
  if (rootChildren_.contains(window)) return window;
  const auto it = windows_.find(window);
  if (it == windows_.end() || it->second.gone || (it->second.dirty & kAncestry)) return std::nullopt;
  const auto& ancestors = it->second.ancestors;
  if (ancestors.empty() || !rootChildren_.contains(ancestors.back())) return std::nullopt;
  return ancestors.back();
}

const WindowState* WindowTracker::find(xcb_window_t window) const {
  const auto it = windows_.find(window);
  return it == windows_.end() ? nullptr : &it->second.state;
}

}  // namespace corvalin::x11
