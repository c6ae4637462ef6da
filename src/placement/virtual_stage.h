#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "placement/window_target.h"
#include "platform/geometry.h"
#include "platform/virtual_displays.h"
#include "platform/window_system.h"
#include "support/dispatch/runtime.h"
#include "support/dispatch/scheduler.h"

namespace corvalin {

// Sharper windows: moves a streamed window onto an invisible 2x virtual
// display while it streams and back afterwards. One stage per process.
//
// Queue: the main queue. Every operation, wait and platform call runs there
// (waits are scheduler timers, never sleeps); public calls may come from any
// queue and hop to it. `displayID` alone is read under a lock from any
// thread. Operations that move windows back (`unstage`, `removeDisplay`)
// run one after another in the order they were enqueued.
//
// On X11 the virtual-display backend reports why the feature is unavailable,
// so `stage` returns none at once and logs nothing.
class VirtualStage : public std::enable_shared_from_this<VirtualStage> {
 public:
  struct Staged {
    WindowTarget window;  // on the virtual display, with its frame there
    WindowElement ax;     // used to move it back
    Rect original;        // its frame before the move
    friend bool operator==(const Staged&, const Staged&) = default;
  };

  using Done = std::function<void()>;
  using Operation = std::function<void(Done finished)>;
  using LogSink = std::function<void(const std::string&)>;

  // `sharperWindows` is read on every `stage` (the user's setting).
  static std::shared_ptr<VirtualStage> create(Runtime runtime, std::shared_ptr<WindowSystem> windows,
                                              std::shared_ptr<VirtualDisplays> displays,
                                              std::function<bool()> sharperWindows, LogSink log = {});

  // Moves `window` onto the 2x display; `completion` gets the staged record
  // or none (feature off or unavailable, no access to windows, window already
  // on a 2x screen, or any failure). The completion runs on the main queue;
  // it never runs if the stage is destroyed first (the stage lives as long
  // as the process).
  void stage(WindowTarget window, std::function<void(std::optional<Staged>)> completion);

  // Runs `operation` after every operation enqueued before it has finished;
  // `finished` (optional) runs on the main queue once it is done.
  void enqueue(Operation operation, Done finished = {});
  // Moves the window back to its original frame and removes the display.
  void unstage(Staged staged, Done finished = {});
  // Removes the virtual display, if there is one.
  void removeDisplay(Done finished = {});

  // The current virtual display's number; any thread.
  std::optional<std::uint32_t> displayID() const;

  // Why the feature cannot work here (asked once at creation, then kept);
  // none when it can. Any thread.
  const std::optional<std::string>& unavailableReason() const { return unavailableReason_; }

  // Fixed properties of the display the stage creates.
  static constexpr const char* kDisplayName = "Corvalin";
  static constexpr std::uint32_t kDisplayWidth = 2560;
  static constexpr std::uint32_t kDisplayHeight = 1440;

  VirtualStage(Runtime runtime, std::shared_ptr<WindowSystem> windows, std::shared_ptr<VirtualDisplays> displays,
               std::function<bool()> sharperWindows, LogSink log);  // use create()

 private:
  using IdCallback = std::function<void(std::optional<std::uint32_t>)>;

  // Main-queue helpers. Continuations capture `this`: they only run through
  // these, which do nothing once the stage is gone.
  void post(Task task);
  void after(Duration delay, Task task);
  // Runs check(0) … check(count - 1), `interval` apart (the first after
  // `firstDelay`), until one returns true; then done(true/false).
  void poll(int count, Duration firstDelay, Duration interval, std::function<bool(int)> check,
            std::function<void(bool)> done);

  void runNext();
  void stageOnMain(WindowTarget window, std::function<void(std::optional<Staged>)> completion);
  void ensureDisplay(int attempt, IdCallback done);
  void waitForTwoX(std::uint32_t id, IdCallback done);
  void verifyMove(WindowTarget window, WindowElement ax, Rect target, std::uint32_t id,
                  std::function<void(std::optional<Staged>)> completion);
  void unstageOnMain(Staged staged, Done finished);
  void waitForReturn(std::shared_ptr<Staged> staged, int attempts, Done finished);
  void putBack(std::shared_ptr<Staged> staged, Done finished);
  void removeDisplayOnMain();
  void onTerminated(const VirtualDisplay* which);
  Rect displayBounds(std::uint32_t id);
  void setDisplayID(std::optional<std::uint32_t> id);
  void say(const std::string& line);

  Runtime runtime_;
  std::shared_ptr<WindowSystem> windows_;
  std::shared_ptr<VirtualDisplays> displays_;
  std::function<bool()> sharperWindows_;
  LogSink log_;
  const std::optional<std::string> unavailableReason_;

  mutable std::mutex lock_;  // guards displayID_ only
  std::optional<std::uint32_t> displayID_;

  // Main queue only.
  std::unique_ptr<VirtualDisplay> display_;
  std::optional<std::uint32_t> removedID_;
  std::deque<std::pair<Operation, Done>> pending_;
  bool running_ = false;
  std::uint64_t nextTimer_ = 0;
  std::map<std::uint64_t, Timer> timers_;
};

}  // namespace corvalin
