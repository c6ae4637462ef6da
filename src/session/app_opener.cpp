#include "session/app_opener.h"

#include <algorithm>
#include <utility>

#include "placement/window_placement.h"
#include "support/dispatch/queue_check.h"
#include "support/log.h"

namespace corvalin {

std::shared_ptr<AppOpener> AppOpener::run(Services services, std::string bundleID, Completion completion) {
  auto opener = std::make_shared<AppOpener>(std::move(services), std::move(bundleID), std::move(completion));
  opener->queue_->post([opener] { opener->launch(); });
  return opener;
}

AppOpener::AppOpener(Services services, std::string bundleID, Completion completion)
    : services_(std::move(services)),
      bundleID_(std::move(bundleID)),
      completion_(std::move(completion)),
      queue_(services_.queue ? services_.queue : services_.runtime.queues->makeSerialQueue("corvalin.open")) {}

void AppOpener::cancel() {
  if (cancelled_->exchange(true)) return;
  queue_->post([self = shared_from_this()] {
    self->timer_.cancel();
    self->lookTimer_.cancel();
    self->watch_.reset();
    self->completion_ = nullptr;
  });
}

Duration AppOpener::elapsed() const {
  return services_.runtime.scheduler->now() - start_;
}

void AppOpener::after(Duration delay, void (AppOpener::*step)()) {
  // A strong hold: the opener lives until it has reported or is cancelled.
  timer_ = services_.runtime.scheduler->after(queue_, delay, [self = shared_from_this(), step] {
    if (!*self->cancelled_) (self.get()->*step)();
  });
}

void AppOpener::finish(Result<OpenedApp> result) {
  CORVALIN_DCHECK_ON(queue_);
  timer_.cancel();
  lookTimer_.cancel();
  watch_.reset();
  if (auto completion = std::exchange(completion_, nullptr)) completion(std::move(result));
}

void AppOpener::launch() {
  CORVALIN_DCHECK_ON(queue_);
  if (*cancelled_) return;
  if (services_.workspace) app_ = services_.workspace->findApp(bundleID_);
  if (!app_) return finish(Error{"Corvalin", open_error::kAppNotFound, open_text::kAppNotFound});
  auto opened = services_.workspace->open(*app_);
  if (!opened) return finish(opened.error());
  running_ = std::move(opened.value());
  instances_.push_back(running_);
  start_ = services_.runtime.scheduler->now();
  watch();
  round();
}

void AppOpener::watch() {
  if (!services_.windows) return;
  // Watching starts before the first look: a window that appears in
  // between is seen by that look or reported after it.
  std::weak_ptr<AppOpener> weak = weak_from_this();
  watch_ = services_.windows->observeClientList(queue_, [weak] {
    if (auto self = weak.lock()) self->listChanged();
  });
}

void AppOpener::listChanged() {
  CORVALIN_DCHECK_ON(queue_);
  if (*cancelled_ || !completion_ || settling_) return;
  lookAgain_ = kLookAgainRounds;
  lookTimer_.cancel();
  look();
}

void AppOpener::look() {
  CORVALIN_DCHECK_ON(queue_);
  if (*cancelled_ || !completion_ || settling_) return;
  if (auto window = mainWindowIn(services_.windows->onScreenWindows(), owners())) return found(*window);
  if (lookAgain_ <= 0) return;
  --lookAgain_;
  lookTimer_ = services_.runtime.scheduler->after(queue_, kLookAgainInterval, [self = shared_from_this()] {
    if (!*self->cancelled_) self->look();
  });
}

void AppOpener::found(WindowTarget window) {
  if (!nudged_) return finish(OpenedApp{running_, window});
  settle(window);
}

std::vector<int> AppOpener::owners() const {
  std::vector<int> pids;
  for (const auto& instance : instances_) {
    std::vector<int> more = services_.workspace->windowOwners(instance);
    if (more.empty()) more.push_back(instance.pid);
    for (int pid : more) {
      if (std::find(pids.begin(), pids.end(), pid) == pids.end()) pids.push_back(pid);
    }
  }
  return pids;
}

void AppOpener::round() {
  CORVALIN_DCHECK_ON(queue_);
  if (*cancelled_) return;
  if (elapsed() >= kWindowWait) {
    log("open " + bundleID_ + ": still no window on screen after 15 s");
    return finish(Error{"Corvalin", open_error::kNoWindow, open_text::kNoWindow});
  }
  const std::vector<int> pids = owners();
  std::optional<WindowTarget> window;
  if (services_.windows) window = mainWindowIn(services_.windows->onScreenWindows(), pids);
  if (window) return found(*window);
  if (!nudged_) nudge(pids);
  if (!reopened_ && elapsed() > kUnminimizeAfter) reopen(pids);
  // The next round: soon while an activation is under way, else as a
  // fallback to the list's changes; never later than the reopen or the
  // end.
  Duration next = nudged_ ? kRoundInterval : kFallbackInterval;
  if (!reopened_) next = std::min(next, kUnminimizeAfter - elapsed() + std::chrono::milliseconds(1));
  next = std::min(next, kWindowWait - elapsed());
  after(std::max(next, Duration{std::chrono::milliseconds(1)}), &AppOpener::round);
}

void AppOpener::nudge(const std::vector<int>& owners) {
  // Only an application with windows somewhere else (minimized, on another
  // desktop) is brought forward: one that is still starting maps its window
  // by itself, and an activation round and a settle would only delay it.
  std::vector<int> hidden;
  if (services_.windows) {
    for (int pid : owners) {
      auto elements = services_.windows->windowElements(pid);
      if (elements && !elements->empty()) hidden.push_back(pid);
    }
  }
  if (hidden.empty()) return;
  nudged_ = true;
  // Nothing here to click that would show the app's windows: it is
  // activated instead.
  services_.runtime.main->post([windows = services_.windows, workspace = services_.workspace, hidden,
                                bundleID = bundleID_, cancelled = cancelled_] {
    if (*cancelled) return;
    log("open " + bundleID + ": no window on this desktop, activating the application");
    for (int pid : hidden) {
      if (windows && windows->windowControlAvailable()) windows->setFrontmost(pid);
      workspace->activate(pid);
    }
  });
}

void AppOpener::reopen(const std::vector<int>& owners) {
  reopened_ = true;
  UnminimizeResult result;
  if (services_.windows) {
    for (int pid : owners) {
      const auto one = unminimizeWindows(*services_.windows, pid);
      result.seen += one.seen;
      result.restored += one.restored;
    }
  }
  log("open " + bundleID_ + ": no window on screen; AX sees " + std::to_string(result.seen) + " window(s), restored " +
      std::to_string(result.restored) + " minimized");
  // Its failure changes nothing; what it returns is looked at from now on
  // (a program still starting is returned again, not started twice).
  if (auto again = services_.workspace->open(*app_)) {
    if (std::find(instances_.begin(), instances_.end(), again.value()) == instances_.end()) {
      instances_.push_back(std::move(again.value()));
    }
  }
}

void AppOpener::settle(WindowTarget window) {
  CORVALIN_DCHECK_ON(queue_);
  settling_ = true;
  lookTimer_.cancel();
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
