#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/window_system.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_window_reader.h"
#include "platform/x11/x11_window_tracker.h"
#include "support/result.h"
#include "support/unique_fd.h"

namespace corvalin {

// The window system on X11 with an EWMH window manager: xcb with the
// RandR and X-Resource extensions.
//
// Threading: one X connection used under one lock. Any queue may call. The
// window list is kept current from X events (WindowTracker): a list read
// holds the lock for one round trip plus whatever changed since the last
// one. A thread of its own takes events as they come, under the same lock,
// so they do not pile up while no one reads. Reads of single windows go to
// the server directly. X errors are collected per request and read as
// "absent", never fatal. Client-list observations use a connection and
// thread of their own.
class X11WindowSystem final : public WindowSystem {
 public:
  static Result<std::shared_ptr<X11WindowSystem>> connect(const std::optional<std::string>& display = std::nullopt);
  explicit X11WindowSystem(std::unique_ptr<x11::Connection> connection);  // use connect()
  ~X11WindowSystem() override;
  X11WindowSystem(const X11WindowSystem&) = delete;
  X11WindowSystem& operator=(const X11WindowSystem&) = delete;

  bool windowControlAvailable() override;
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
  std::optional<std::int32_t> frontmostPid() override;
  void closeWindow(std::uint32_t number) override;
  std::vector<ClientWindow> clientWindows() override;
  std::unique_ptr<Observation> observeClientList(QueuePtr queue, std::function<void()> changed) override;
  std::vector<Screen> screens() override;

  const std::string& displayName() const { return connection_->displayName(); }

 private:
  void activate(std::uint32_t window);
  // The on-screen list, front to back; only the windows containing `at`
  // when given.
  std::vector<WindowInfo> listed(const std::optional<Point>& at);
  void takeEventsUntilStopped();

  std::mutex lock_;
  std::unique_ptr<x11::Connection> connection_;
  x11::WindowTracker tracker_;
  UniqueFd wakeFd_;  // ends the event thread
  std::thread events_;
};

}  // namespace corvalin
