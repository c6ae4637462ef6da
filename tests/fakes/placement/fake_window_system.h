#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/window_system.h"

namespace corvalin::testing {

// A scripted window in the fake window system.
struct FakeWindow {
  std::uint32_t number = 0;
  std::int32_t pid = 0;
  Rect frame;
  std::string title;
  int layer = 0;
  std::optional<double> alpha;
  bool onScreen = true;
  bool minimized = false;
  std::string wmInstance, wmClass, gtkApplicationId;
};

inline FakeWindow fakeWindow(std::uint32_t number, std::int32_t pid, Rect frame, std::string title = {}) {
  FakeWindow w;
  w.number = number;
  w.pid = pid;
  w.frame = frame;
  w.title = std::move(title);
  return w;
}

// A window system for unit tests: windows (front to back) and screens set by
// the test; moves, raises and activations are recorded and, by default,
// carried out at once. Single-threaded: it belongs to the test's thread.
class FakeWindowSystem final : public WindowSystem {
 public:
  enum class Kind { position, size, minimize, raise, frontmost, close };
  struct Call {
    Kind kind;
    std::uint32_t window = 0;  // 0 for frontmost
    std::int32_t pid = 0;
    Point origin;
    Size size;
    bool flag = false;
    friend bool operator==(const Call&, const Call&) = default;
  };

  // ---- scripting ------------------------------------------------------------
  void addWindow(FakeWindow window) { windows_.push_back(std::move(window)); }  // behind the others
  void addWindowInFront(FakeWindow window) { windows_.insert(windows_.begin(), std::move(window)); }
  void removeWindow(std::uint32_t number);
  FakeWindow* window(std::uint32_t number);
  std::vector<FakeWindow>& windows() { return windows_; }
  void setScreens(std::vector<Screen> screens) { screens_ = std::move(screens); }
  std::vector<Screen>& screenList() { return screens_; }
  void setWindowControl(bool granted) { windowControl_ = granted; }
  void setElementsReadable(bool readable) { elementsReadable_ = readable; }
  // Called for every position or size write instead of applying it; the
  // default applies it to the window's frame.
  std::function<void(FakeWindow&, const Call&)> onFrameWrite;
  void applyFrameWrite(FakeWindow& window, const Call& call);

  // ---- records --------------------------------------------------------------
  const std::vector<Call>& calls() const { return calls_; }
  std::vector<Call> callsOf(Kind kind) const;
  void clearCalls() { calls_.clear(); }
  int screensReads() const { return screensReads_; }

  // ---- WindowSystem ---------------------------------------------------------
  bool windowControlAvailable() override { return windowControl_; }
  std::vector<WindowInfo> onScreenWindows() override;
  std::vector<WindowInfo> onScreenWindowsAt(Point point) override;
  std::optional<WindowInfo> windowInfo(std::uint32_t number) override;
  std::optional<std::vector<WindowElement>> windowElements(std::int32_t pid) override;
  std::optional<Rect> elementFrame(const WindowElement& element) override;
  void setElementPosition(const WindowElement& element, Point origin) override;
  void setElementSize(const WindowElement& element, Size size) override;
  std::optional<bool> elementMinimized(const WindowElement& element) override;
  void setElementMinimized(const WindowElement& element, bool minimized) override;
  void raiseElement(const WindowElement& element) override;
  void setFrontmost(std::int32_t pid) override;
  std::optional<std::int32_t> frontmostPid() override { return frontmost_; }
  void closeWindow(std::uint32_t number) override;
  std::vector<ClientWindow> clientWindows() override;
  std::unique_ptr<Observation> observeClientList(QueuePtr queue, std::function<void()> changed) override;
  std::vector<Screen> screens() override {
    ++screensReads_;
    return screens_;
  }

  // Fires the client-list observers (as if a window appeared or went).
  void notifyClientListChanged();

 private:
  static WindowInfo infoOf(const FakeWindow& window);

  std::vector<FakeWindow> windows_;
  std::vector<Screen> screens_;
  std::vector<Call> calls_;
  bool windowControl_ = true;
  bool elementsReadable_ = true;
  std::optional<std::int32_t> frontmost_;
  int screensReads_ = 0;
  struct Observer {
    QueuePtr queue;
    std::function<void()> changed;
    std::shared_ptr<bool> alive;
  };
  std::vector<Observer> observers_;
};

}  // namespace corvalin::testing
