#include "platform/x11/x11_window_system.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/xcb_icccm.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "platform/x11/client_list_watcher.h"
#include "platform/x11/x11_size_hints.h"
#include "platform/x11/x11_window_properties.h"
#include "platform/x11/x11_window_reader.h"
#include "support/log.h"

namespace corvalin {

using namespace x11;

namespace {

// EWMH client messages: requests come from a pager-like tool (source 2) so
// the window manager obeys them without focus-stealing checks.
constexpr std::uint32_t kSourcePager = 2;
constexpr std::uint32_t kGravityNorthWest = 1;
constexpr std::uint32_t kMoveX = 1u << 8, kMoveY = 1u << 9, kMoveWidth = 1u << 10, kMoveHeight = 1u << 11;
constexpr std::uint32_t kIconicState = 3;

bool isOnScreen(const WindowState& s, const std::optional<std::uint32_t>& currentDesktop) {
  return s.exists && s.viewable && !s.hidden && onDesktop(s, currentDesktop);
}

// X coordinates are 16-bit; anything beyond (or not a number) is clamped so
// the request stays meaningful.
std::int32_t toInt(double value) {
  if (std::isnan(value)) return 0;
  return static_cast<std::int32_t>(std::lround(std::clamp(value, -32768.0, 32767.0)));
}

// Xft.dpi from the resource database the desktop publishes on the root.
std::optional<double> xftDpi(const std::string& resources) {
  std::size_t at = 0;
  while (at < resources.size()) {
    std::size_t end = resources.find('\n', at);
    if (end == std::string::npos) end = resources.size();
    const std::string line = resources.substr(at, end - at);
    at = end + 1;
    constexpr std::string_view key = "Xft.dpi:";
    if (line.compare(0, key.size(), key) != 0) continue;
    try {
      return std::stod(line.substr(key.size()));
    } catch (...) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

Result<std::shared_ptr<X11WindowSystem>> X11WindowSystem::connect(const std::optional<std::string>& display) {
  auto connection = Connection::open(display);
  if (!connection) return connection.error();
  return std::make_shared<X11WindowSystem>(std::move(connection.value()));
}

X11WindowSystem::X11WindowSystem(std::unique_ptr<Connection> connection)
    : connection_(std::move(connection)), tracker_(*connection_) {
  if (!tracker_.start()) log("windows: can't follow the root window's events; the window list may lag");
  wakeFd_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (wakeFd_) events_ = std::thread([this] { takeEventsUntilStopped(); });
}

X11WindowSystem::~X11WindowSystem() {
  if (events_.joinable()) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wakeFd_.get(), &one, sizeof one);
    events_.join();
  }
}

void X11WindowSystem::takeEventsUntilStopped() {
  pollfd fds[2] = {{xcb_get_file_descriptor(connection_->get()), POLLIN, 0}, {wakeFd_.get(), POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    std::lock_guard guard(lock_);
    if (!connection_->healthy()) return;
    // Reads whatever the socket holds; a reader holding the lock meanwhile
    // may have taken it already, then this finds nothing.
    tracker_.takeEvents(true);
  }
}

bool X11WindowSystem::windowControlAvailable() {
  std::lock_guard guard(lock_);
  return connection_->healthy();
}

std::vector<WindowInfo> X11WindowSystem::listed(const std::optional<Point>& at) {
  if (!tracker_.refresh()) return {};
  const Atoms& a = connection_->atoms();
  const auto desktop = tracker_.currentDesktop();
  const auto include = [&](const WindowState& s) { return !at || s.frame.contains(*at); };
  std::vector<WindowInfo> result;
  // Override-redirect windows (menus, tooltips) are mapped above the managed
  // ones, so they come first.
  for (const xcb_window_t w : tracker_.popupsFrontToBack()) {
    const WindowState* s = tracker_.find(w);
    if (s && s->exists && include(*s) && layerOf(a, *s, true)) result.push_back(toInfo(a, *s, true));
  }
  const auto& stacking = tracker_.stackingBottomToTop();
  for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) {
    const WindowState* s = tracker_.find(*it);
    if (s && isOnScreen(*s, desktop) && include(*s) && layerOf(a, *s, false)) result.push_back(toInfo(a, *s, true));
  }
  if (at) {
    for (WindowInfo& info : result) info.name.reset();
  }
  return result;
}

std::vector<WindowInfo> X11WindowSystem::onScreenWindows() {
  std::lock_guard guard(lock_);
  return listed(std::nullopt);
}

std::vector<WindowInfo> X11WindowSystem::onScreenWindowsAt(Point point) {
  std::lock_guard guard(lock_);
  return listed(point);
}

std::optional<WindowInfo> X11WindowSystem::windowInfo(std::uint32_t number) {
  std::lock_guard guard(lock_);
  const Connection& c = *connection_;
  WindowBatch batch(c, {number},
                    WindowBatch::kAttributes | WindowBatch::kFrame | WindowBatch::kOwner | WindowBatch::kName);
  const auto desktop = readCurrentDesktop(c);
  batch.collect();
  batch.sendFollowUps();
  batch.collectFollowUps();
  const WindowState& s = batch.states().front();
  if (!s.exists) return std::nullopt;
  const bool onScreen = isOnScreen(s, desktop) && layerOf(c.atoms(), s, s.overrideRedirect).has_value();
  return toInfo(c.atoms(), s, onScreen);
}

std::optional<std::vector<WindowElement>> X11WindowSystem::windowElements(std::int32_t pid) {
  std::lock_guard guard(lock_);
  if (!tracker_.refresh()) return std::nullopt;
  std::vector<WindowElement> result;
  const auto& stacking = tracker_.stackingBottomToTop();
  for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) {
    const WindowState* s = tracker_.find(*it);
    if (s && s->exists && s->pid == pid) result.push_back({s->window, pid});
  }
  return result;
}

std::optional<Rect> X11WindowSystem::elementFrame(const WindowElement& element) {
  std::lock_guard guard(lock_);
  WindowBatch batch(*connection_, {element.window}, WindowBatch::kFrame);
  batch.collect();
  const WindowState& s = batch.states().front();
  if (!s.exists) return std::nullopt;
  return s.frame;
}

void X11WindowSystem::setElementPosition(const WindowElement& element, Point origin) {
  std::lock_guard guard(lock_);
  // With NorthWest gravity the window manager puts the frame's outer corner
  // at x, y.
  connection_->sendRootMessage(
      element.window, connection_->atoms().moveResizeWindow,
      {kGravityNorthWest | kMoveX | kMoveY | (kSourcePager << 12), static_cast<std::uint32_t>(toInt(origin.x)),
       static_cast<std::uint32_t>(toInt(origin.y)), 0, 0});
  xcb_flush(connection_->get());
}

void X11WindowSystem::setElementSize(const WindowElement& element, Size size) {
  std::lock_guard guard(lock_);
  xcb_connection_t* c = connection_->get();
  WindowBatch batch(*connection_, {element.window}, WindowBatch::kFrame);
  const auto hintsCookie = xcb_icccm_get_wm_normal_hints(c, element.window);
  batch.collect();
  xcb_size_hints_t raw;
  std::memset(&raw, 0, sizeof raw);
  xcb_generic_error_t* error = nullptr;
  const bool haveHints = xcb_icccm_get_wm_normal_hints_reply(c, hintsCookie, &raw, &error) != 0;
  const Reply<xcb_generic_error_t> ignored(error);
  const WindowState& s = batch.states().front();
  if (!s.exists) return;

  // The request is for the client; the decorations keep their size.
  const std::int32_t decorationWidth = toInt(s.frame.width - s.client.width);
  const std::int32_t decorationHeight = toInt(s.frame.height - s.client.height);
  SizeHints hints;
  if (haveHints) {
    if (raw.flags & XCB_ICCCM_SIZE_HINT_BASE_SIZE) hints.baseWidth = raw.base_width, hints.baseHeight = raw.base_height;
    if (raw.flags & XCB_ICCCM_SIZE_HINT_P_MIN_SIZE) hints.minWidth = raw.min_width, hints.minHeight = raw.min_height;
    if (raw.flags & XCB_ICCCM_SIZE_HINT_P_MAX_SIZE) hints.maxWidth = raw.max_width, hints.maxHeight = raw.max_height;
    if (raw.flags & XCB_ICCCM_SIZE_HINT_P_RESIZE_INC) {
      hints.widthIncrement = std::max(1, raw.width_inc);
      hints.heightIncrement = std::max(1, raw.height_inc);
    }
  }
  const auto [width, height] = snapSize(hints, std::clamp(toInt(size.width) - decorationWidth, 1, 32767),
                                        std::clamp(toInt(size.height) - decorationHeight, 1, 32767));
  connection_->sendRootMessage(element.window, connection_->atoms().moveResizeWindow,
                               {kGravityNorthWest | kMoveWidth | kMoveHeight | (kSourcePager << 12), 0, 0,
                                static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)});
  xcb_flush(c);
}

std::optional<bool> X11WindowSystem::elementMinimized(const WindowElement& element) {
  std::lock_guard guard(lock_);
  WindowBatch batch(*connection_, {element.window}, WindowBatch::kFrame);
  batch.collect();
  const WindowState& s = batch.states().front();
  if (!s.exists) return std::nullopt;
  return s.hidden;
}

void X11WindowSystem::setElementMinimized(const WindowElement& element, bool minimized) {
  std::lock_guard guard(lock_);
  if (minimized) {
    connection_->sendRootMessage(element.window, connection_->atoms().wmChangeState, {kIconicState, 0, 0, 0, 0});
  } else {
    activate(element.window);  // maps, un-minimizes and raises
  }
  xcb_flush(connection_->get());
}

void X11WindowSystem::activate(std::uint32_t window) {
  connection_->sendRootMessage(window, connection_->atoms().activeWindow, {kSourcePager, XCB_CURRENT_TIME, 0, 0, 0});
}

void X11WindowSystem::raiseElement(const WindowElement& element) {
  std::lock_guard guard(lock_);
  // Activation raises and focuses; the restack raises windows that refuse
  // focus too.
  activate(element.window);
  connection_->sendRootMessage(element.window, connection_->atoms().restackWindow,
                               {kSourcePager, XCB_NONE, XCB_STACK_MODE_ABOVE, 0, 0});
  xcb_flush(connection_->get());
}

void X11WindowSystem::setFrontmost(std::int32_t pid) {
  std::lock_guard guard(lock_);
  if (!tracker_.refresh()) return;
  const Atoms& a = connection_->atoms();
  const auto& stacking = tracker_.stackingBottomToTop();
  for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) {
    const WindowState* s = tracker_.find(*it);
    if (s && s->pid == pid && isOnScreen(*s, tracker_.currentDesktop()) && layerOf(a, *s, false) == layer::kNormal) {
      activate(s->window);
      xcb_flush(connection_->get());
      return;
    }
  }
}

std::optional<std::int32_t> X11WindowSystem::frontmostPid() {
  std::lock_guard guard(lock_);
  const Connection& c = *connection_;
  auto active = fetch<xcb_get_property_reply_t>(
      c.get(), xcb_get_property_reply, requestProperty(c.get(), c.root(), c.atoms().activeWindow, XCB_ATOM_WINDOW, 1));
  const auto window = cardinals(active.get());
  if (window.empty() || window[0] == XCB_NONE) return std::nullopt;
  WindowBatch batch(c, {window[0]}, WindowBatch::kOwner);
  batch.collect();
  batch.sendFollowUps();
  batch.collectFollowUps();
  return batch.states().front().pid;
}

void X11WindowSystem::closeWindow(std::uint32_t number) {
  std::lock_guard guard(lock_);
  connection_->sendRootMessage(number, connection_->atoms().closeWindow, {XCB_CURRENT_TIME, kSourcePager, 0, 0, 0});
  xcb_flush(connection_->get());
}

std::vector<ClientWindow> X11WindowSystem::clientWindows() {
  std::lock_guard guard(lock_);
  if (!tracker_.refresh()) return {};
  const Connection& c = *connection_;
  xcb_connection_t* x = c.get();
  const std::vector<xcb_window_t> windows = tracker_.clientList();
  std::vector<xcb_get_property_cookie_t> classes, applicationIds;
  for (const xcb_window_t w : windows) {
    classes.push_back(requestProperty(x, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 256));
    applicationIds.push_back(requestProperty(x, w, c.atoms().gtkApplicationId, c.atoms().utf8String, 256));
  }
  std::vector<ClientWindow> result;
  for (std::size_t i = 0; i < windows.size(); ++i) {
    auto wmClass = fetch<xcb_get_property_reply_t>(x, xcb_get_property_reply, classes[i]);
    auto applicationId = fetch<xcb_get_property_reply_t>(x, xcb_get_property_reply, applicationIds[i]);
    const WindowState* s = tracker_.find(windows[i]);
    if (!s || !s->exists) continue;
    ClientWindow client;
    client.number = windows[i];
    client.pid = s->pid;
    client.isOnscreen = isOnScreen(*s, tracker_.currentDesktop());
    // WM_CLASS: two NUL-terminated strings, instance then class.
    if (const auto value = text(wmClass.get())) {
      const std::size_t nul = value->find('\0');
      client.wmInstance = value->substr(0, nul);
      if (nul != std::string::npos) client.wmClass = value->substr(nul + 1);
    }
    client.gtkApplicationId = text(applicationId.get()).value_or(std::string());
    result.push_back(std::move(client));
  }
  return result;
}

std::unique_ptr<Observation> X11WindowSystem::observeClientList(QueuePtr queue, std::function<void()> changed) {
  auto watcher = ClientListWatcher::start(connection_->displayName(), std::move(queue), std::move(changed));
  if (!watcher) {
    log("windows: can't watch the window list: " + watcher.error().text);
    return std::make_unique<Observation>();
  }
  return std::move(watcher.value());
}

std::vector<Screen> X11WindowSystem::screens() {
  std::lock_guard guard(lock_);
  const Connection& c = *connection_;
  xcb_connection_t* x = c.get();
  const Atoms& a = c.atoms();

  xcb_randr_get_monitors_cookie_t monitorsCookie{};
  if (c.hasRandr()) monitorsCookie = xcb_randr_get_monitors(x, c.root(), 1);
  const auto resourcesCookie = requestProperty(x, c.root(), XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 16384);
  const auto clientsCookie = requestProperty(x, c.root(), a.clientList, XCB_ATOM_WINDOW, 4096);
  const auto desktopCookie = requestProperty(x, c.root(), a.currentDesktop, XCB_ATOM_CARDINAL, 1);

  std::vector<Screen> result;
  std::vector<xcb_get_atom_name_cookie_t> nameCookies;  // parallel to result
  if (c.hasRandr()) {
    auto monitors = fetch<xcb_randr_get_monitors_reply_t>(x, xcb_randr_get_monitors_reply, monitorsCookie);
    if (monitors) {
      for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem;
           xcb_randr_monitor_info_next(&it)) {
        const xcb_randr_monitor_info_t* m = it.data;
        Screen screen;
        // A display ID is the monitor's first output: stable while the
        // output is connected.
        const xcb_randr_output_t* outputs = xcb_randr_monitor_info_outputs(m);
        screen.displayID = m->nOutput > 0 ? outputs[0] : m->name;
        screen.frame = {static_cast<double>(m->x), static_cast<double>(m->y), static_cast<double>(m->width),
                        static_cast<double>(m->height)};
        screen.visibleFrame = screen.frame;
        // The monitor's name ("HDMI-1", "screen") is an atom: ask for all of
        // them before waiting for any.
        const auto nameCookie = xcb_get_atom_name(x, m->name);
        if (m->primary) {
          result.insert(result.begin(), screen);
          nameCookies.insert(nameCookies.begin(), nameCookie);
        } else {
          result.push_back(screen);
          nameCookies.push_back(nameCookie);
        }
      }
    }
  }
  for (std::size_t i = 0; i < nameCookies.size(); ++i) {
    auto name = fetch<xcb_get_atom_name_reply_t>(x, xcb_get_atom_name_reply, nameCookies[i]);
    if (name) result[i].name.assign(xcb_get_atom_name_name(name.get()), xcb_get_atom_name_name_length(name.get()));
  }
  auto resources = fetch<xcb_get_property_reply_t>(x, xcb_get_property_reply, resourcesCookie);
  auto clients = fetch<xcb_get_property_reply_t>(x, xcb_get_property_reply, clientsCookie);
  auto desktop = fetch<xcb_get_property_reply_t>(x, xcb_get_property_reply, desktopCookie);
  const double width = c.screen().width_in_pixels, height = c.screen().height_in_pixels;
  if (result.empty()) result.push_back(Screen{1, {0, 0, width, height}, {0, 0, width, height}, 1, "screen"});

  const double scale = xftDpi(text(resources.get()).value_or(std::string())).value_or(96) >= 192 ? 2 : 1;
  for (Screen& screen : result) screen.backingScale = scale;

  // Docks and panels reserve strips along the root's edges
  // (_NET_WM_STRUT_PARTIAL); each monitor loses what lies on it.
  struct StrutCookies {
    xcb_get_property_cookie_t partial, full, desktop;
  };
  std::vector<StrutCookies> cookies;
  const auto windows = cardinals(clients.get());
  for (const std::uint32_t w : windows) {
    cookies.push_back({requestProperty(x, w, a.strutPartial, XCB_ATOM_CARDINAL, 12),
                       requestProperty(x, w, a.strut, XCB_ATOM_CARDINAL, 4),
                       requestProperty(x, w, a.wmDesktop, XCB_ATOM_CARDINAL, 1)});
  }
  const auto current = cardinals(desktop.get());
  for (const StrutCookies& k : cookies) {
    auto partial = fetch<xcb_get_property_reply_t>(x, xcb_get_property_reply, k.partial);
    auto full = fetch<xcb_get_property_reply_t>(x, xcb_get_property_reply, k.full);
    auto onDesktop = fetch<xcb_get_property_reply_t>(x, xcb_get_property_reply, k.desktop);
    const auto d = cardinals(onDesktop.get());
    if (!d.empty() && !current.empty() && d[0] != 0xFFFFFFFF && d[0] != current[0]) continue;
    const auto strut =
        reservedStrut(partial.get(), full.get(), static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    if (!strut) continue;
    const Strut& s = *strut;
    const auto overlaps = [](double a0, double a1, double b0, double b1) { return a0 < b1 && b0 < a1; };
    for (Screen& screen : result) {
      Rect& v = screen.visibleFrame;
      const Rect& f = screen.frame;
      double left = v.minX(), right = v.maxX(), top = v.minY(), bottom = v.maxY();
      if (s[0] > 0 && f.minX() < s[0] && overlaps(f.minY(), f.maxY(), s[4], s[5] + 1.0))
        left = std::max(left, double(s[0]));
      if (s[1] > 0 && f.maxX() > width - s[1] && overlaps(f.minY(), f.maxY(), s[6], s[7] + 1.0)) {
        right = std::min(right, width - s[1]);
      }
      if (s[2] > 0 && f.minY() < s[2] && overlaps(f.minX(), f.maxX(), s[8], s[9] + 1.0))
        top = std::max(top, double(s[2]));
      if (s[3] > 0 && f.maxY() > height - s[3] && overlaps(f.minX(), f.maxX(), s[10], s[11] + 1.0)) {
        bottom = std::min(bottom, height - s[3]);
      }
      if (right > left && bottom > top) v = {left, top, right - left, bottom - top};
    }
  }
  return result;
}

}  // namespace corvalin
