#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/geometry.h"
#include "support/dispatch/queue.h"

namespace corvalin {

// Window layers, as the window list reports them. Ordinary application
// windows (normal, dialog, utility, and those the user pinned "always on
// top") are on 0; the desktop's own furniture from 20 up, so hit testing can
// look through it.
namespace layer {
inline constexpr int kNormal = 0;
inline constexpr int kDock = 20;
inline constexpr int kNotification = 21;
inline constexpr int kMenu = 24;
inline constexpr int kTooltip = 25;
inline constexpr int kDragAndDrop = 26;
}  // namespace layer

// One entry of the window list. Fields are optional because a window may
// lack any of them (or vanish half-way through being read); the window logic
// decides what a missing field means.
struct WindowInfo {
  std::optional<std::uint32_t> number;  // the client's X window id
  std::optional<std::int32_t> ownerPid;
  std::optional<int> layer;
  std::optional<Rect> bounds;  // outer frame, root coordinates
  std::optional<std::string> name;
  std::optional<double> alpha;  // 0 … 1
  bool isOnscreen = false;

  friend bool operator==(const WindowInfo&, const WindowInfo&) = default;
};

// A handle on one window for reading and changing it. A plain value: it
// names the window and its owner.
struct WindowElement {
  std::uint32_t window = 0;
  std::int32_t pid = 0;
  friend bool operator==(const WindowElement&, const WindowElement&) = default;
};

// One monitor. `frame` and `visibleFrame` are in root coordinates; the
// visible frame leaves out docks and panels. The first screen is the primary.
struct Screen {
  std::uint32_t displayID = 0;
  Rect frame;
  Rect visibleFrame;
  double backingScale = 1;
  std::string name;
  friend bool operator==(const Screen&, const Screen&) = default;
};

// A managed top-level window with what identifies its application.
struct ClientWindow {
  std::uint32_t number = 0;
  std::optional<std::int32_t> pid;
  std::string wmInstance;  // WM_CLASS, first string
  std::string wmClass;     // WM_CLASS, second string
  std::string gtkApplicationId;
  bool isOnscreen = false;
  friend bool operator==(const ClientWindow&, const ClientWindow&) = default;
};

// Ends an observation when destroyed.
class Observation {
 public:
  virtual ~Observation() = default;
};

// The display server and window manager as the host sees them: the window
// list, per-window reads and changes, the screens. Implementations are
// thread-safe: every call may come from any queue and returns when done
// (requests the window manager carries out later, like moves, are sent).
class WindowSystem {
 public:
  virtual ~WindowSystem() = default;

  // True when windows can be read and changed at all.
  virtual bool windowControlAvailable() = 0;

  // On-screen windows front to back, desktop background windows excluded.
  virtual std::vector<WindowInfo> onScreenWindows() = 0;
  // The same list restricted to windows whose bounds contain `point`, front
  // to back, names left out. Cheaper, for hit testing.
  virtual std::vector<WindowInfo> onScreenWindowsAt(Point point) = 0;
  // One window, on screen or not; none when it does not exist.
  virtual std::optional<WindowInfo> windowInfo(std::uint32_t number) = 0;

  // Every managed window of `pid`, front to back, including minimized ones
  // and those on other desktops. None when the list cannot be read.
  virtual std::optional<std::vector<WindowElement>> windowElements(std::int32_t pid) = 0;
  // Outer frame of the window; none when it cannot be read.
  virtual std::optional<Rect> elementFrame(const WindowElement& element) = 0;
  // Move the outer frame's top-left corner; fire and forget.
  virtual void setElementPosition(const WindowElement& element, Point origin) = 0;
  // Resize the outer frame, keeping its top-left corner; fire and forget.
  virtual void setElementSize(const WindowElement& element, Size size) = 0;
  virtual std::optional<bool> elementMinimized(const WindowElement& element) = 0;
  virtual void setElementMinimized(const WindowElement& element, bool minimized) = 0;
  // Brings the window to the top of its layer (and focuses it if it takes focus).
  virtual void raiseElement(const WindowElement& element) = 0;
  // Makes the application the active one (its front window is activated).
  virtual void setFrontmost(std::int32_t pid) = 0;
  // Process owning the active window.
  virtual std::optional<std::int32_t> frontmostPid() = 0;
  // Asks the window's client to close it.
  virtual void closeWindow(std::uint32_t number) = 0;

  // Managed windows on any desktop, in client-list order.
  virtual std::vector<ClientWindow> clientWindows() = 0;
  // Calls `changed` on `queue` whenever the set of managed windows changes,
  // until the observation is destroyed.
  virtual std::unique_ptr<Observation> observeClientList(QueuePtr queue, std::function<void()> changed) = 0;

  // Monitors, the primary first.
  virtual std::vector<Screen> screens() = 0;
};

}  // namespace corvalin
