#include "platform/gnome/gnome_window_system.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "platform/gnome/gnome_error.h"
#include "support/log.h"

namespace corvalin {

using namespace gnome;

namespace {

// A change the extension did not report (it cannot see every client-side
// change) is picked up at most this late.
constexpr auto kMaxCacheAge = std::chrono::seconds(1);
// GNOME Shell runs the extension on its main thread, between frames it
// composites (on the CPU where there is no GPU).
constexpr int kCallTimeoutMs = 5000;

std::string withoutDesktopSuffix(const std::string& id) {
  constexpr std::string_view suffix = ".desktop";
  if (id.size() > suffix.size() && id.compare(id.size() - suffix.size(), suffix.size(), suffix) == 0) {
    return id.substr(0, id.size() - suffix.size());
  }
  return id;
}

class CallbackObservation final : public Observation {
 public:
  explicit CallbackObservation(std::shared_ptr<std::function<void()>> callback) : callback_(std::move(callback)) {}

 private:
  std::shared_ptr<std::function<void()>> callback_;
};

}  // namespace

Result<std::shared_ptr<GnomeWindowSystem>> GnomeWindowSystem::connect() {
  auto bus = Bus::connect("corvalin.gnome");
  if (!bus) return bus.error();
  auto system = std::make_shared<GnomeWindowSystem>(std::move(bus.value()));
  std::weak_ptr<GnomeWindowSystem> weak = system;
  system->changedSubscription_ = system->bus_->subscribe(nullptr, kWindowControlInterface, "WindowsChanged",
                                                         kWindowControlPath, [weak](GVariant*) {
                                                           if (auto self = weak.lock()) self->onWindowsChanged();
                                                         });
  system->shellWatch_ = system->bus_->watchName(kWindowControlName, [weak](bool up) {
    if (auto self = weak.lock()) self->onShellChanged(up);
  });
  return system;
}

GnomeWindowSystem::GnomeWindowSystem(std::unique_ptr<Bus> bus) : bus_(std::move(bus)) {}

GnomeWindowSystem::~GnomeWindowSystem() {
  bus_->unwatchName(shellWatch_);
  bus_->unsubscribe(changedSubscription_);
}

void GnomeWindowSystem::onWindowsChanged() {
  invalidate();
  // Observers hear of windows coming and going, not of every move.
  const auto windows = shellWindows();
  std::set<std::uint64_t> now;
  if (windows) {
    for (const auto& w : *windows) now.insert(w.id);
  }
  if (now == known_) return;
  known_ = std::move(now);
  std::vector<std::shared_ptr<std::function<void()>>> callbacks;
  {
    std::lock_guard guard(lock_);
    std::erase_if(observers_, [](const auto& o) { return o.expired(); });
    for (const auto& o : observers_) {
      if (auto callback = o.lock()) callbacks.push_back(callback);
    }
  }
  for (const auto& callback : callbacks) (*callback)();
}

void GnomeWindowSystem::onShellChanged(bool up) {
  if (!up) {
    log("window control: GNOME Shell's extension left the bus");
    // Ids of the old shell may come back as other windows.
    std::lock_guard guard(lock_);
    numbers_.clear();
    ids_.clear();
  }
  onWindowsChanged();
}

void GnomeWindowSystem::invalidate() {
  std::lock_guard guard(lock_);
  cache_.reset();
  ++generation_;
}

std::optional<std::vector<ShellWindow>> GnomeWindowSystem::shellWindows() {
  std::uint64_t generation;
  {
    std::lock_guard guard(lock_);
    if (cache_ && std::chrono::steady_clock::now() - cachedAt_ < kMaxCacheAge) return cache_;
    generation = generation_;
  }
  auto reply = bus_->call(kWindowControlName, kWindowControlPath, kWindowControlInterface, "List", nullptr, "(aa{sv})",
                          kCallTimeoutMs);
  if (!reply) return std::nullopt;
  auto windows = parseWindowList(reply->get());
  std::lock_guard guard(lock_);
  for (const auto& w : windows) {
    if (!numbers_.contains(w.id)) {
      numbers_[w.id] = nextNumber_;
      ids_[nextNumber_] = w.id;
      ++nextNumber_;
    }
  }
  // A change reported during the call may not be in this answer: keep it
  // only when none came.
  if (generation == generation_) {
    cache_ = windows;
    cachedAt_ = std::chrono::steady_clock::now();
  }
  return windows;
}

std::vector<ShellMonitor> GnomeWindowSystem::shellMonitors() {
  auto reply = bus_->call(kWindowControlName, kWindowControlPath, kWindowControlInterface, "Monitors", nullptr,
                          "(a(iiiiiiiidb))", kCallTimeoutMs);
  if (!reply) return {};
  auto monitors = parseMonitors(reply->get());
  // The primary first, as the port wants.
  std::stable_partition(monitors.begin(), monitors.end(), [](const ShellMonitor& m) { return m.primary; });
  return monitors;
}

std::uint32_t GnomeWindowSystem::numberOf(std::uint64_t id) {
  std::lock_guard guard(lock_);
  if (auto it = numbers_.find(id); it != numbers_.end()) return it->second;
  numbers_[id] = nextNumber_;
  ids_[nextNumber_] = id;
  return nextNumber_++;
}

std::optional<std::uint64_t> GnomeWindowSystem::idOf(std::uint32_t number) {
  std::lock_guard guard(lock_);
  if (auto it = ids_.find(number); it != ids_.end()) return it->second;
  return std::nullopt;
}

std::optional<ShellWindow> GnomeWindowSystem::find(std::uint32_t number) {
  const auto id = idOf(number);
  if (!id) return std::nullopt;
  const auto windows = shellWindows();
  if (!windows) return std::nullopt;
  for (const auto& w : *windows) {
    if (w.id == *id) return w;
  }
  return std::nullopt;
}

WindowInfo GnomeWindowSystem::infoOf(const ShellWindow& w) {
  WindowInfo info;
  info.number = numberOf(w.id);
  if (w.pid > 0) info.ownerPid = w.pid;
  info.layer = layer::kNormal;
  info.bounds = w.frame;
  info.name = w.title;
  info.alpha = 1.0;
  info.isOnscreen = w.showing;
  return info;
}

bool GnomeWindowSystem::callBool(const char* method, GVariant* parameters) {
  auto reply = bus_->call(kWindowControlName, kWindowControlPath, kWindowControlInterface, method, parameters, "(b)",
                          kCallTimeoutMs);
  invalidate();
  if (!reply) {
    log("window control: " + reply.error().text);
    return false;
  }
  gboolean ok = FALSE;
  g_variant_get(reply->get(), "(b)", &ok);
  return ok;
}

bool GnomeWindowSystem::windowControlAvailable() {
  return shellWindows().has_value();
}

std::vector<WindowInfo> GnomeWindowSystem::onScreenWindows() {
  std::vector<WindowInfo> out;
  if (const auto windows = shellWindows()) {
    for (const auto& w : *windows) {
      if (w.showing) out.push_back(infoOf(w));
    }
  }
  return out;
}

std::vector<WindowInfo> GnomeWindowSystem::onScreenWindowsAt(Point point) {
  std::vector<WindowInfo> out;
  if (const auto windows = shellWindows()) {
    for (const auto& w : *windows) {
      if (!w.showing || !w.frame.contains(point)) continue;
      WindowInfo info = infoOf(w);
      info.name.reset();
      out.push_back(std::move(info));
    }
  }
  return out;
}

std::optional<WindowInfo> GnomeWindowSystem::windowInfo(std::uint32_t number) {
  const auto w = find(number);
  if (!w) return std::nullopt;
  return infoOf(*w);
}

std::optional<std::vector<WindowElement>> GnomeWindowSystem::windowElements(std::int32_t pid) {
  const auto windows = shellWindows();
  if (!windows) return std::nullopt;
  std::vector<WindowElement> out;
  for (const auto& w : *windows) {
    if (w.pid == pid) out.push_back(WindowElement{numberOf(w.id), pid});
  }
  return out;
}

std::optional<Rect> GnomeWindowSystem::elementFrame(const WindowElement& element) {
  const auto w = find(element.window);
  if (!w) return std::nullopt;
  return w->frame;
}

void GnomeWindowSystem::setElementPosition(const WindowElement& element, Point origin) {
  const auto w = find(element.window);
  if (!w) return;
  callBool("MoveResize", g_variant_new("(tiiii)", w->id, int(std::lround(origin.x)), int(std::lround(origin.y)),
                                       int(std::lround(w->frame.width)), int(std::lround(w->frame.height))));
}

void GnomeWindowSystem::setElementSize(const WindowElement& element, Size size) {
  const auto w = find(element.window);
  if (!w) return;
  callBool("MoveResize", g_variant_new("(tiiii)", w->id, int(std::lround(w->frame.x)), int(std::lround(w->frame.y)),
                                       int(std::lround(size.width)), int(std::lround(size.height))));
}

std::optional<bool> GnomeWindowSystem::elementMinimized(const WindowElement& element) {
  const auto w = find(element.window);
  if (!w) return std::nullopt;
  return w->minimized;
}

void GnomeWindowSystem::setElementMinimized(const WindowElement& element, bool minimized) {
  if (const auto id = idOf(element.window)) callBool("SetMinimized", g_variant_new("(tb)", *id, minimized));
}

void GnomeWindowSystem::activate(std::uint64_t id) {
  callBool("Activate", g_variant_new("(t)", id));
}

void GnomeWindowSystem::raiseElement(const WindowElement& element) {
  if (const auto id = idOf(element.window)) activate(*id);
}

void GnomeWindowSystem::setFrontmost(std::int32_t pid) {
  const auto windows = shellWindows();
  if (!windows) return;
  // The application's front window, preferring one on this workspace.
  const ShellWindow* chosen = nullptr;
  for (const auto& w : *windows) {
    if (w.pid != pid) continue;
    if (!chosen || (w.showing && !chosen->showing)) chosen = &w;
    if (chosen->showing) break;
  }
  if (chosen) activate(chosen->id);
}

std::optional<std::int32_t> GnomeWindowSystem::frontmostPid() {
  const auto windows = shellWindows();
  if (!windows) return std::nullopt;
  for (const auto& w : *windows) {
    if (w.focus && w.pid > 0) return w.pid;
  }
  return std::nullopt;
}

void GnomeWindowSystem::closeWindow(std::uint32_t number) {
  if (const auto id = idOf(number)) callBool("Close", g_variant_new("(t)", *id));
}

std::vector<ClientWindow> GnomeWindowSystem::clientWindows() {
  std::vector<ClientWindow> out;
  const auto windows = shellWindows();
  if (!windows) return out;
  // The port's order is the client list's (oldest first); the extension's
  // is front to back. Only the grouping by process matters to its users.
  for (auto it = windows->rbegin(); it != windows->rend(); ++it) {
    ClientWindow c;
    c.number = numberOf(it->id);
    if (it->pid > 0) c.pid = it->pid;
    c.wmInstance = it->wmInstance.empty() ? it->wmClass : it->wmInstance;
    c.wmClass = it->wmClass;
    c.gtkApplicationId = withoutDesktopSuffix(it->appID);
    c.isOnscreen = it->showing;
    out.push_back(std::move(c));
  }
  return out;
}

std::unique_ptr<Observation> GnomeWindowSystem::observeClientList(QueuePtr queue, std::function<void()> changed) {
  auto callback = std::make_shared<std::function<void()>>(
      [queue = std::move(queue), changed = std::move(changed)] { queue->post(changed); });
  {
    std::lock_guard guard(lock_);
    observers_.push_back(callback);
  }
  return std::make_unique<CallbackObservation>(std::move(callback));
}

std::vector<Screen> GnomeWindowSystem::screens() {
  std::vector<Screen> out;
  const auto monitors = shellMonitors();
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    Screen s;
    s.displayID = static_cast<std::uint32_t>(i + 1);
    s.frame = monitors[i].frame;
    s.visibleFrame = monitors[i].workArea;
    s.backingScale = monitors[i].scale;
    s.name = monitors[i].primary ? "Primary monitor" : "Monitor " + std::to_string(i + 1);
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace corvalin
