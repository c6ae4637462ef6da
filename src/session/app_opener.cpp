#include "session/app_opener.h"

#include <utility>

#include "placement/window_placement.h"
#include "support/dispatch/queue_check.h"
#include "support/log.h"

namespace corvalin {

void AppOpener::run(Services services, std::string bundleID, Completion completion) {
  auto opener = std::make_shared<AppOpener>(std::move(services), std::move(bundleID), std::move(completion));
  opener->queue_->post([opener] { opener->launch(); });
}

AppOpener::AppOpener(Services services, std::string bundleID, Completion completion)
    : services_(std::move(services)),
      bundleID_(std::move(bundleID)),
      completion_(std::move(completion)),
      queue_(services_.runtime.queues->makeSerialQueue("corvalin.open")) {}

Duration AppOpener::elapsed() const {
  return services_.runtime.scheduler->now() - start_;
}

void AppOpener::after(Duration delay, void (AppOpener::*step)()) {
  // A strong hold: the opener lives until it has reported.
  timer_ =
      services_.runtime.scheduler->after(queue_, delay, [self = shared_from_this(), step] { (self.get()->*step)(); });
}

void AppOpener::finish(Result<OpenedApp> result) {
  CORVALIN_DCHECK_ON(queue_);
  timer_.cancel();
  if (auto completion = std::exchange(completion_, nullptr)) completion(std::move(result));
}

void AppOpener::launch() {
  CORVALIN_DCHECK_ON(queue_);
  if (services_.workspace) app_ = services_.workspace->findApp(bundleID_);
  if (!app_) return finish(Error{"Corvalin", open_error::kAppNotFound, open_text::kAppNotFound});
  auto opened = services_.workspace->open(*app_);
  if (!opened) return finish(opened.error());
  running_ = std::move(opened.value());
  start_ = services_.runtime.scheduler->now();
  round();
}

void AppOpener::round() {
  CORVALIN_DCHECK_ON(queue_);
  if (elapsed() >= kWindowWait) {
    log("open " + bundleID_ + ": still no window on screen after 15 s");
    return finish(Error{"Corvalin", open_error::kNoWindow, open_text::kNoWindow});
  }
  const int pid = running_.pid;
  std::optional<WindowTarget> window;
  if (services_.windows) window = mainWindow(*services_.windows, pid);
  if (window && !nudged_) return finish(OpenedApp{running_, *window});
  if (window) return settle(*window);
  if (!nudged_) {
    nudged_ = true;
    // Nothing here to click that would show the app's windows: it is
    // activated instead.
    services_.runtime.main->post(
        [windows = services_.windows, workspace = services_.workspace, pid, bundleID = bundleID_] {
          log("open " + bundleID + ": no window on this desktop, activating the application");
          if (windows && windows->windowControlAvailable()) windows->setFrontmost(pid);
          workspace->activate(pid);
        });
  }
  if (!reopened_ && elapsed() > kUnminimizeAfter) {
    reopened_ = true;
    UnminimizeResult result;
    if (services_.windows) result = unminimizeWindows(*services_.windows, pid);
    log("open " + bundleID_ + ": no window on screen; AX sees " + std::to_string(result.seen) +
        " window(s), restored " + std::to_string(result.restored) + " minimized");
    (void)services_.workspace->open(*app_);  // only a nudge: its failure changes nothing
  }
  after(kRoundInterval, &AppOpener::round);
}

void AppOpener::settle(WindowTarget window) {
  CORVALIN_DCHECK_ON(queue_);
  settleTarget_ = window;
  settlePrevious_ = window.frame;
  settleIndex_ = 0;
  after(kSettleInterval, &AppOpener::settleRound);
}

void AppOpener::settleRound() {
  CORVALIN_DCHECK_ON(queue_);
  ++settleIndex_;
  bool still = false;
  if (auto seen = lookUpWindow(*services_.windows, settleTarget_.windowID)) {
    if (seen->frame == settlePrevious_) {
      still = true;
    } else {
      settleTarget_ = *seen;
      settlePrevious_ = seen->frame;
    }
  }
  if (!still && settleIndex_ < kSettleRounds) return after(kSettleInterval, &AppOpener::settleRound);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed()).count();
  log("open " + bundleID_ + ": switched desktop, window at " + formatRect(settlePrevious_) + " after " +
      std::to_string(ms) + " ms");
  finish(OpenedApp{running_, settleTarget_});
}

}  // namespace corvalin
