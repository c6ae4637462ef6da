#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "placement/window_target.h"
#include "platform/window_system.h"
#include "platform/workspace.h"
#include "support/dispatch/runtime.h"
#include "support/dispatch/scheduler.h"
#include "support/result.h"

namespace corvalin {

namespace open_error {
inline constexpr int kAppNotFound = 2;
inline constexpr int kNoWindow = 3;
}  // namespace open_error

namespace open_text {
inline constexpr const char* kAppNotFound = "App not found";
inline constexpr const char* kNoWindow =
    "The app has no window on this desktop. If it's in full screen or on another desktop on this computer, move it to "
    "the main desktop.";
}  // namespace open_text

// An application that runs and shows a usable window.
struct OpenedApp {
  RunningApp app;
  WindowTarget window;
};

// Launches or activates an application and waits until it shows a usable
// window on the current desktop, coaxing it there when it has windows
// elsewhere (activation, un-minimizing, opening it again) and letting a
// window that arrived after such a nudge settle. Gives up after 15 seconds.
// It looks whenever the window system says its list of windows changed
// (and a few times shortly after, for a window listed before it is shown),
// and otherwise every 500 ms, or every 150 ms while an activation it asked
// for is under way (those changes move windows, not the list).
// The window may belong to another process than the one launched (wrapper
// launchers): every process the workspace counts as the application's
// (`Workspace::windowOwners`) is looked at.
//
// Queue: a work queue the caller gives (one per session, shared by its
// openers, so a burst of opens costs one thread); every wait is a scheduler
// timer there, and the workspace's blocking calls run there too. Nudges run
// on the main queue. It keeps itself alive until it has reported or been
// cancelled.
class AppOpener : public std::enable_shared_from_this<AppOpener> {
 public:
  using Completion = std::function<void(Result<OpenedApp>)>;

  static constexpr Duration kWindowWait = std::chrono::seconds(15);
  static constexpr Duration kUnminimizeAfter = std::chrono::milliseconds(1500);
  static constexpr Duration kRoundInterval = std::chrono::milliseconds(150);
  static constexpr Duration kFallbackInterval = std::chrono::milliseconds(500);
  static constexpr Duration kLookAgainInterval = std::chrono::milliseconds(50);
  static constexpr int kLookAgainRounds = 4;
  static constexpr Duration kSettleInterval = std::chrono::milliseconds(100);
  static constexpr int kSettleRounds = 20;

  struct Services {
    std::shared_ptr<Workspace> workspace;   // null: no application can be found
    std::shared_ptr<WindowSystem> windows;  // null: no window ever shows up
    Runtime runtime;
    QueuePtr queue;  // the work queue; null: one of its own
  };

  // `completion` runs on the work queue, unless the opener was cancelled
  // first.
  static std::shared_ptr<AppOpener> run(Services services, std::string bundleID, Completion completion);

  AppOpener(Services services, std::string bundleID, Completion completion);  // use run()

  // A newer open or the session's end: nothing more is launched, nudged or
  // waited for, and the completion is never called. Any thread.
  void cancel();

 private:
  void launch();
  void watch();
  void listChanged();
  // Only looks for a window on screen, without nudging: after a change of
  // the list, which a window just appearing also makes.
  void look();
  void found(WindowTarget window);
  void round();
  void nudge(const std::vector<int>& owners);
  void reopen(const std::vector<int>& owners);
  std::vector<int> owners() const;
  void settle(WindowTarget window);
  void settleRound();
  void finish(Result<OpenedApp> result);
  void after(Duration delay, void (AppOpener::*step)());
  Duration elapsed() const;

  Services services_;
  const std::string bundleID_;
  Completion completion_;
  const QueuePtr queue_;
  const std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);

  // Work queue only.
  std::optional<WorkspaceApp> app_;
  RunningApp running_;
  // What the launch and the reopen returned: the window may be any of theirs.
  std::vector<RunningApp> instances_;
  TimePoint start_{};
  bool nudged_ = false;
  bool reopened_ = false;
  bool settling_ = false;
  int lookAgain_ = 0;
  std::unique_ptr<Observation> watch_;
  Timer lookTimer_;
  WindowTarget settleTarget_;
  Rect settlePrevious_;
  int settleIndex_ = 0;
  Timer timer_;
};

}  // namespace corvalin
