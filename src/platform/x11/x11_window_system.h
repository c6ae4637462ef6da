#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/window_system.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_window_reader.h"
#include "support/result.h"

namespace corvalin {

// The window system on X11 with an EWMH window manager: xcb with the
// RandR and X-Resource extensions.
//
// Threading: one X connection used under one lock. Any queue may call; a
// call holds the lock for its few pipelined round trips (requests are all
// sent before the first reply is awaited; owners and types of listed windows
// are remembered, so a list read asks only for what can change). X errors are collected per
// request and read as "absent", never fatal. Client-list observations use a
// connection and thread of their own.
class X11WindowSystem final : public WindowSystem {
 public:
  static Result<std::shared_ptr<X11WindowSystem>> connect(const std::optional<std::string>& display = std::nullopt);
  explicit X11WindowSystem(std::unique_ptr<x11::Connection> connection);  // use connect()

  bool accessibilityGranted() override;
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
  x11::WindowCache* managedCache();
  void forgetOthers(const std::vector<std::uint32_t>& managed, const std::vector<std::uint32_t>& popups);

  std::mutex lock_;
  std::unique_ptr<x11::Connection> connection_;
  // Owners and types of listed windows; forgotten when they leave the list.
  x11::WindowCache cache_;
};

}  // namespace corvalin
