#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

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
// window on the current desktop, coaxing it there (activation, un-minimizing,
// opening it again) and letting a window that arrived after such a nudge
// settle. Gives up after 15 seconds.
//
// Queue: its own work queue; every wait is a scheduler timer there, and the
// workspace's blocking calls run there too. Nudges run on the main queue.
// It keeps itself alive until it has reported; it is never cancelled (the
// session discards results that come too late).
class AppOpener : public std::enable_shared_from_this<AppOpener> {
 public:
  using Completion = std::function<void(Result<OpenedApp>)>;

  static constexpr Duration kWindowWait = std::chrono::seconds(15);
  static constexpr Duration kUnminimizeAfter = std::chrono::milliseconds(1500);
  static constexpr Duration kRoundInterval = std::chrono::milliseconds(150);
  static constexpr Duration kSettleInterval = std::chrono::milliseconds(100);
  static constexpr int kSettleRounds = 20;

  struct Services {
    std::shared_ptr<Workspace> workspace;   // null: no application can be found
    std::shared_ptr<WindowSystem> windows;  // null: no window ever shows up
    Runtime runtime;
  };

  // `completion` runs on the opener's work queue.
  static void run(Services services, std::string bundleID, Completion completion);

  AppOpener(Services services, std::string bundleID, Completion completion);  // use run()

 private:
  void launch();
  void round();
  void settle(WindowTarget window);
  void settleRound();
  void finish(Result<OpenedApp> result);
  void after(Duration delay, void (AppOpener::*step)());
  Duration elapsed() const;

  Services services_;
  const std::string bundleID_;
  Completion completion_;
  const QueuePtr queue_;

  // Work queue only.
  std::optional<WorkspaceApp> app_;
  RunningApp running_;
  TimePoint start_{};
  bool nudged_ = false;
  bool reopened_ = false;
  WindowTarget settleTarget_;
  Rect settlePrevious_;
  int settleIndex_ = 0;
  Timer timer_;
};

}  // namespace corvalin
