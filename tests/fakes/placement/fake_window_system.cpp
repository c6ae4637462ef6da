#include "fake_window_system.h"

#include <algorithm>

namespace corvalin::testing {

void FakeWindowSystem::removeWindow(std::uint32_t number) {
  std::erase_if(windows_, [number](const FakeWindow& w) { return w.number == number; });
}

FakeWindow* FakeWindowSystem::window(std::uint32_t number) {
  for (FakeWindow& w : windows_) {
    if (w.number == number) return &w;
  }
  return nullptr;
}

std::vector<FakeWindowSystem::Call> FakeWindowSystem::callsOf(Kind kind) const {
  std::vector<Call> result;
  for (const Call& call : calls_) {
    if (call.kind == kind) result.push_back(call);
  }
  return result;
}

WindowInfo FakeWindowSystem::infoOf(const FakeWindow& w) {
  WindowInfo info;
  info.number = w.number;
  info.ownerPid = w.pid;
  info.layer = w.layer;
  info.bounds = w.frame;
  if (!w.title.empty()) info.name = w.title;
  info.alpha = w.alpha;
  info.isOnscreen = w.onScreen && !w.minimized;
  return info;
}

std::vector<WindowInfo> FakeWindowSystem::onScreenWindows() {
  std::vector<WindowInfo> result;
  for (const FakeWindow& w : windows_) {
    if (w.onScreen && !w.minimized) result.push_back(infoOf(w));
  }
  return result;
}

std::vector<WindowInfo> FakeWindowSystem::onScreenWindowsAt(Point point) {
  auto all = onScreenWindows();
  std::erase_if(all, [point](const WindowInfo& info) { return !info.bounds->contains(point); });
  return all;
}

std::optional<WindowInfo> FakeWindowSystem::windowInfo(std::uint32_t number) {
  if (const FakeWindow* w = window(number)) return infoOf(*w);
  return std::nullopt;
}

std::optional<std::vector<WindowElement>> FakeWindowSystem::windowElements(std::int32_t pid) {
  if (!windowControl_ || !elementsReadable_) return std::nullopt;
  std::vector<WindowElement> result;
  for (const FakeWindow& w : windows_) {
    if (w.pid == pid) result.push_back({w.number, w.pid});
  }
  return result;
}

std::optional<Rect> FakeWindowSystem::elementFrame(const WindowElement& element) {
  if (const FakeWindow* w = window(element.window)) return w->frame;
  return std::nullopt;
}

void FakeWindowSystem::applyFrameWrite(FakeWindow& w, const Call& call) {
  if (call.kind == Kind::position) {
    w.frame.x = call.origin.x;
    w.frame.y = call.origin.y;
  } else if (call.kind == Kind::size) {
    w.frame.width = call.size.width;
    w.frame.height = call.size.height;
  }
}

void FakeWindowSystem::setElementPosition(const WindowElement& element, Point origin) {
  Call call{Kind::position, element.window, element.pid, origin, {}, false};
  calls_.push_back(call);
  if (FakeWindow* w = window(element.window)) {
    if (onFrameWrite) {
      onFrameWrite(*w, call);
    } else {
      applyFrameWrite(*w, call);
    }
  }
}

void FakeWindowSystem::setElementSize(const WindowElement& element, Size size) {
  Call call{Kind::size, element.window, element.pid, {}, size, false};
  calls_.push_back(call);
  if (FakeWindow* w = window(element.window)) {
    if (onFrameWrite) {
      onFrameWrite(*w, call);
    } else {
      applyFrameWrite(*w, call);
    }
  }
}

std::optional<bool> FakeWindowSystem::elementMinimized(const WindowElement& element) {
  if (const FakeWindow* w = window(element.window)) return w->minimized;
  return std::nullopt;
}

void FakeWindowSystem::setElementMinimized(const WindowElement& element, bool minimized) {
  calls_.push_back({Kind::minimize, element.window, element.pid, {}, {}, minimized});
  if (FakeWindow* w = window(element.window)) w->minimized = minimized;
}

void FakeWindowSystem::raiseElement(const WindowElement& element) {
  calls_.push_back({Kind::raise, element.window, element.pid, {}, {}, false});
  auto it =
      std::find_if(windows_.begin(), windows_.end(), [&](const FakeWindow& w) { return w.number == element.window; });
  if (it != windows_.end()) std::rotate(windows_.begin(), it, it + 1);
}

void FakeWindowSystem::setFrontmost(std::int32_t pid) {
  calls_.push_back({Kind::frontmost, 0, pid, {}, {}, false});
  frontmost_ = pid;
}

void FakeWindowSystem::closeWindow(std::uint32_t number) {
  calls_.push_back({Kind::close, number, 0, {}, {}, false});
}

std::vector<ClientWindow> FakeWindowSystem::clientWindows() {
  std::vector<ClientWindow> result;
  for (const FakeWindow& w : windows_) {
    result.push_back({w.number, w.pid, w.wmInstance, w.wmClass, w.gtkApplicationId, w.onScreen && !w.minimized});
  }
  return result;
}

namespace {
class FakeObservation final : public Observation {
 public:
  explicit FakeObservation(std::shared_ptr<bool> alive) : alive_(std::move(alive)) {}
  ~FakeObservation() override { *alive_ = false; }

 private:
  std::shared_ptr<bool> alive_;
};
}  // namespace

std::unique_ptr<Observation> FakeWindowSystem::observeClientList(QueuePtr queue, std::function<void()> changed) {
  auto alive = std::make_shared<bool>(true);
  observers_.push_back({std::move(queue), std::move(changed), alive});
  return std::make_unique<FakeObservation>(alive);
}

void FakeWindowSystem::notifyClientListChanged() {
  std::erase_if(observers_, [](const Observer& o) { return !*o.alive; });
  for (const Observer& o : observers_) {
    o.queue->post([alive = o.alive, changed = o.changed] {
      if (*alive) changed();
    });
  }
}

}  // namespace corvalin::testing
