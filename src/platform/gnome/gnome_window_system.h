#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "platform/gnome/gnome_bus.h"
#include "platform/gnome/window_control.h"
#include "platform/window_system.h"

namespace corvalin {

// The window system of a GNOME Wayland session, through the window-control
// extension this project ships (data/gnome-shell): on Wayland GNOME Shell
// keeps the window list, positions, pids and activation to itself.
//
// Window numbers: mutter's window ids are 64-bit, the port's are 32; each
// window gets a number of its own here, the same for its whole life, never
// reused in this process. Windows are on layer 0 (the extension lists only
// normal windows and dialogs), fully opaque, in stage pixels (one point per
// pixel at scale 1).
//
// The list is read once and kept until the extension reports a change (or
// the host changed something itself), so the 250 ms polls of a stream cost
// no round trip while nothing moves.
//
// GNOME Shell restarting takes every window with it and numbers the new
// ones from the start again: when the extension's name leaves or comes back,
// the cache and every window's number are dropped (observers hear of it), so
// an old number never names a window of the new shell.
//
// Thread-safe: one lock around the cache; D-Bus calls are made outside it.
class GnomeWindowSystem final : public WindowSystem, public std::enable_shared_from_this<GnomeWindowSystem> {
 public:
  // Fails without a session bus. A missing extension is not a failure here:
  // `windowControlAvailable` says so, and the extension may come with the
  // next GNOME Shell start.
  static Result<std::shared_ptr<GnomeWindowSystem>> connect();
  ~GnomeWindowSystem() override;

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

  // The extension's windows front to back, with mutter's ids (for capture);
  // none when the extension does not answer.
  std::optional<std::vector<gnome::ShellWindow>> shellWindows();
  std::vector<gnome::ShellMonitor> shellMonitors();
  // The port's number of a mutter window and back.
  std::uint32_t numberOf(std::uint64_t id);
  std::optional<std::uint64_t> idOf(std::uint32_t number);
  // Raises and focuses the window with mutter's `id`.
  void activate(std::uint64_t id);
  // The next read asks the extension anew.
  void invalidate();

  explicit GnomeWindowSystem(std::unique_ptr<gnome::Bus> bus);  // use connect()

 private:
  std::optional<gnome::ShellWindow> find(std::uint32_t number);
  WindowInfo infoOf(const gnome::ShellWindow& window);
  bool callBool(const char* method, GVariant* parameters);
  // Bus thread: tells observers when windows came or went.
  void onWindowsChanged();
  void onShellChanged(bool up);

  std::unique_ptr<gnome::Bus> bus_;
  unsigned changedSubscription_ = 0;
  unsigned shellWatch_ = 0;
  std::set<std::uint64_t> known_;  // bus thread's: the ids observers last heard of

  std::mutex lock_;  // guards everything below
  std::optional<std::vector<gnome::ShellWindow>> cache_;
  std::chrono::steady_clock::time_point cachedAt_;
  std::uint64_t generation_ = 0;  // bumped by every change report
  std::map<std::uint64_t, std::uint32_t> numbers_;
  std::map<std::uint32_t, std::uint64_t> ids_;
  std::uint32_t nextNumber_ = 1;
  std::vector<std::weak_ptr<std::function<void()>>> observers_;
};

}  // namespace corvalin
