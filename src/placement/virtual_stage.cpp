#include "placement/virtual_stage.h"

#include <chrono>
#include <cmath>

#include "placement/window_placement.h"
#include "support/dispatch/queue_check.h"
#include "support/log.h"

namespace corvalin {

using namespace std::chrono_literals;

namespace {

constexpr int kDisplayAttempts = 4;
constexpr auto kAttemptPause = 700ms;
constexpr int kOnlineChecks = 40;
constexpr auto kOnlineInterval = 75ms;
constexpr int kModeSwitchEvery = 6;
constexpr int kMoveChecks = 40;
constexpr auto kMoveInterval = 100ms;
constexpr int kMoveRetryAfterCheck = 14;
constexpr int kReturnChecks = 20;
constexpr auto kReturnInterval = 100ms;
constexpr int kReAddCycles = 2;
constexpr auto kReAddedSettle = 300ms;
constexpr auto kBackSettle = 150ms;

std::string windowFrameText(const std::optional<WindowTarget>& window) {
  return formatRect(window ? window->frame : Rect::null());
}

}  // namespace

std::shared_ptr<VirtualStage> VirtualStage::create(Runtime runtime, std::shared_ptr<WindowSystem> windows,
                                                   std::shared_ptr<VirtualDisplays> displays,
                                                   std::function<bool()> sharperWindows, LogSink log) {
  return std::make_shared<VirtualStage>(std::move(runtime), std::move(windows), std::move(displays),
                                        std::move(sharperWindows), std::move(log));
}

VirtualStage::VirtualStage(Runtime runtime, std::shared_ptr<WindowSystem> windows,
                           std::shared_ptr<VirtualDisplays> displays, std::function<bool()> sharperWindows, LogSink log)
    : runtime_(std::move(runtime)),
      windows_(std::move(windows)),
      displays_(std::move(displays)),
      sharperWindows_(std::move(sharperWindows)),
      log_(std::move(log)),
      unavailableReason_(displays_->unavailableReason()) {}

void VirtualStage::say(const std::string& line) {
  if (log_) {
    log_(line);
  } else {
    corvalin::log(line);
  }
}

void VirtualStage::post(Task task) {
  runtime_.main->post([weak = weak_from_this(), task = std::move(task)] {
    if (auto self = weak.lock()) task();
  });
}

void VirtualStage::after(Duration delay, Task task) {
  // Runs on the main queue; the timer lives in timers_ until it fires, so
  // destroying the stage cancels every pending wait.
  const std::uint64_t id = nextTimer_++;
  timers_.emplace(
      id, runtime_.scheduler->after(runtime_.main, delay, [weak = weak_from_this(), id, task = std::move(task)] {
        auto self = weak.lock();
        if (!self) return;
        self->timers_.erase(id);
        task();
      }));
}

void VirtualStage::poll(int count, Duration firstDelay, Duration interval, std::function<bool(int)> check,
                        std::function<void(bool)> done) {
  struct Poll {
    int count;
    Duration interval;
    std::function<bool(int)> check;
    std::function<void(bool)> done;
    std::function<void(int)> step;
  };
  auto state = std::make_shared<Poll>(Poll{count, interval, std::move(check), std::move(done), {}});
  // The step refers to its own state weakly, so the closure is not a cycle.
  state->step = [this, weak = std::weak_ptr<Poll>(state)](int i) {
    auto poll = weak.lock();
    if (!poll) return;
    if (poll->check(i)) return poll->done(true);
    if (i + 1 >= poll->count) return poll->done(false);
    after(poll->interval, [poll, i] { poll->step(i + 1); });
  };
  if (firstDelay == Duration::zero()) {
    state->step(0);
  } else {
    after(firstDelay, [state] { state->step(0); });
  }
}

std::optional<std::uint32_t> VirtualStage::displayID() const {
  std::lock_guard guard(lock_);
  return displayID_;
}

void VirtualStage::setDisplayID(std::optional<std::uint32_t> id) {
  std::lock_guard guard(lock_);
  displayID_ = id;
}

Rect VirtualStage::displayBounds(std::uint32_t id) {
  for (const Screen& screen : windows_->screens()) {
    if (screen.displayID == id) return screen.frame;
  }
  return Rect{};  // a display that is gone has no area
}

// ---- the chain of operations ------------------------------------------------

void VirtualStage::enqueue(Operation operation, Done finished) {
  post([this, operation = std::move(operation), finished = std::move(finished)]() mutable {
    pending_.emplace_back(std::move(operation), std::move(finished));
    if (!running_) runNext();
  });
}

void VirtualStage::runNext() {
  CORVALIN_DCHECK_ON(runtime_.main);
  if (pending_.empty()) {
    running_ = false;
    return;
  }
  running_ = true;
  auto [operation, finished] = std::move(pending_.front());
  pending_.pop_front();
  auto once = std::make_shared<bool>(false);
  operation([this, once, finished = std::move(finished)] {
    if (*once) return;  // an operation reports its end once
    *once = true;
    // Hop through the queue so that a synchronous finish does not recurse.
    post([this, finished] {
      if (finished) finished();
      runNext();
    });
  });
}

void VirtualStage::unstage(Staged staged, Done finished) {
  enqueue([this, staged = std::move(staged)](Done done) { unstageOnMain(staged, std::move(done)); },
          std::move(finished));
}

void VirtualStage::removeDisplay(Done finished) {
  enqueue(
      [this](Done done) {
        removeDisplayOnMain();
        done();
      },
      std::move(finished));
}

// ---- stage ------------------------------------------------------------------

void VirtualStage::stage(WindowTarget window, std::function<void(std::optional<Staged>)> completion) {
  post([this, window = std::move(window), completion = std::move(completion)]() mutable {
    const bool enabled = !sharperWindows_ || sharperWindows_();  // the setting defaults to on
    if (!enabled || unavailableReason_ || !windows_->windowControlAvailable()) {
      completion(std::nullopt);
      return;
    }
    // Wait for every earlier operation (a window still on its way back).
    enqueue([](Done done) { done(); },
            [this, window = std::move(window), completion = std::move(completion)]() mutable {
              stageOnMain(std::move(window), std::move(completion));
            });
  });
}

void VirtualStage::stageOnMain(WindowTarget window, std::function<void(std::optional<Staged>)> completion) {
  CORVALIN_DCHECK_ON(runtime_.main);
  // The window's screen: the one holding the larger part of it.
  const auto screens = windows_->screens();
  double scale = 2;  // no screens: nothing to gain
  if (!screens.empty()) {
    const Screen* best = &screens.front();
    double bestArea = 0;
    for (const Screen& screen : screens) {
      const double area = intersectionArea(screen.frame, window.frame);
      if (area > bestArea) {
        best = &screen;
        bestArea = area;
      }
    }
    scale = best->backingScale;
  }
  if (scale >= 2) {
    completion(std::nullopt);
    return;
  }

  ensureDisplay(1, [this, window, completion](std::optional<std::uint32_t> id) mutable {
    if (!id) return completion(std::nullopt);
    const auto ax = findWindowElement(*windows_, window.pid, window.frame);
    if (!ax) {
      say("sharper: no controllable window for " + std::to_string(window.pid));
      removeDisplayOnMain();
      return completion(std::nullopt);
    }
    const Rect visible = screenVisibleFrame(*windows_, displayBounds(*id));
    Rect target;
    target.width = std::min(window.frame.width, visible.width);
    target.height = std::min(window.frame.height, visible.height);
    target.x = std::round(visible.midX() - target.width / 2);
    target.y = visible.minY();
    setWindowFrame(*windows_, *ax, target);
    verifyMove(std::move(window), *ax, target, *id, std::move(completion));
  });
}

void VirtualStage::verifyMove(WindowTarget window, WindowElement ax, Rect target, std::uint32_t id,
                              std::function<void(std::optional<Staged>)> completion) {
  CORVALIN_DCHECK_ON(runtime_.main);
  auto found = std::make_shared<std::optional<WindowTarget>>();
  poll(
      kMoveChecks, kMoveInterval, kMoveInterval,
      [this, window, ax, target, id, found](int k) {
        auto now = lookUpWindow(*windows_, window.windowID);
        if (now && displayBounds(id).contains(now->frame.center())) {
          *found = std::move(now);
          return true;
        }
        if (k == kMoveRetryAfterCheck) setWindowFrame(*windows_, ax, target);
        return false;
      },
      [this, window, ax, target, id, found, completion](bool moved) {
        if (moved) {
          say("sharper: moved window " + std::to_string(window.windowID) + " " + formatRect(window.frame) + " → " +
              formatRect((*found)->frame) + " on 2x display " + std::to_string(id));
          return completion(Staged{**found, ax, window.frame});
        }
        const auto axFrame = readWindowFrame(*windows_, ax);
        const auto listed = lookUpWindow(*windows_, window.windowID);
        say("sharper: window " + std::to_string(window.windowID) + " didn't move to the virtual display (asked " +
            formatRect(target) + ", AX says " + formatRect(axFrame.value_or(Rect::null())) + ", window server says " +
            windowFrameText(listed) + "); streaming it at 1x");
        unstage(Staged{window, ax, window.frame}, [completion] { completion(std::nullopt); });
      });
}

// ---- the display ------------------------------------------------------------

void VirtualStage::ensureDisplay(int attempt, IdCallback done) {
  CORVALIN_DCHECK_ON(runtime_.main);
  auto next = [this, attempt, done](std::optional<std::uint32_t> id) {
    if (id || attempt >= kDisplayAttempts) return done(id);
    after(kAttemptPause, [this, attempt, done] { ensureDisplay(attempt + 1, done); });
  };
  if (!display_) {
    auto created = displays_->create(kDisplayName, kDisplayWidth, kDisplayHeight, true);
    if (!created) {
      say("sharper: " + created.error().text + (attempt < kDisplayAttempts ? ", retrying" : ""));
      return next(std::nullopt);
    }
    display_ = std::move(created.value());
    const VirtualDisplay* which = display_.get();
    // The platform may call this on any thread; the handling hops to main.
    display_->setOnTerminated([this, weak = weak_from_this(), which] {
      if (auto self = weak.lock()) post([this, which] { onTerminated(which); });
    });
    setDisplayID(display_->displayID());
  }
  waitForTwoX(display_->displayID(), next);
}

void VirtualStage::waitForTwoX(std::uint32_t id, IdCallback done) {
  CORVALIN_DCHECK_ON(runtime_.main);
  auto onlineAt = std::make_shared<int>(0);
  poll(
      kOnlineChecks, Duration::zero(), kOnlineInterval,
      [this, id, onlineAt](int i) {
        for (const Screen& screen : windows_->screens()) {
          if (screen.displayID != id) continue;
          if (screen.backingScale >= 2) {
            *onlineAt = i;
            return true;
          }
          if (i % kModeSwitchEvery == 0) displays_->switchMode(id, kDisplayWidth, kDisplayHeight, kDisplayWidth << 1);
          return false;
        }
        return false;
      },
      [this, id, onlineAt, done](bool online) {
        if (online) {
          say("sharper: virtual display " + std::to_string(id) + " online at 2x, " + formatRect(displayBounds(id)) +
              " after " + std::to_string(*onlineAt * 75) + " ms");
          return done(id);
        }
        say("sharper: virtual display " + std::to_string(id) + " didn't come online at 2x; removing it");
        removeDisplayOnMain();
        done(std::nullopt);
      });
}

void VirtualStage::removeDisplayOnMain() {
  CORVALIN_DCHECK_ON(runtime_.main);
  if (!display_) return;
  const std::uint32_t id = display_->displayID();
  say("sharper: removing virtual display " + std::to_string(id));
  display_->setOnTerminated({});
  removedID_ = id;
  display_.reset();
  setDisplayID(std::nullopt);
}

void VirtualStage::onTerminated(const VirtualDisplay* which) {
  CORVALIN_DCHECK_ON(runtime_.main);
  if (!display_ || display_.get() != which) return;
  say("sharper: the system removed the virtual display");
  display_.reset();
  setDisplayID(std::nullopt);
}

// ---- unstage ----------------------------------------------------------------

void VirtualStage::unstageOnMain(Staged staged, Done finished) {
  CORVALIN_DCHECK_ON(runtime_.main);
  removeDisplayOnMain();
  waitForReturn(std::make_shared<Staged>(std::move(staged)), 0, std::move(finished));
}

void VirtualStage::waitForReturn(std::shared_ptr<Staged> staged, int attempts, Done finished) {
  CORVALIN_DCHECK_ON(runtime_.main);
  const std::uint32_t windowID = staged->window.windowID;
  poll(
      kReturnChecks, Duration::zero(), kReturnInterval,
      [this, windowID](int) {
        const auto window = lookUpWindow(*windows_, windowID);
        if (!window) return false;
        for (const Screen& screen : windows_->screens()) {
          if (removedID_ && screen.displayID == *removedID_) continue;
          if (screen.frame.contains(window->frame.center())) return true;
        }
        return false;
      },
      [this, staged, attempts, finished, windowID](bool returned) {
        if (returned) return putBack(staged, finished);
        if (attempts >= kReAddCycles) {
          say("sharper: window " + std::to_string(windowID) + " didn't come back from the virtual display");
          return putBack(staged, finished);
        }
        say("sharper: window " + std::to_string(windowID) +
            " not back after removing the display; re-adding it (attempt " + std::to_string(attempts + 1) + ")");
        ensureDisplay(1, [this, staged, attempts, finished, windowID](std::optional<std::uint32_t> id) {
          if (!id) return putBack(staged, finished);
          poll(
              kReturnChecks, Duration::zero(), kReturnInterval,
              [this, windowID, id = *id](int) {
                const auto window = lookUpWindow(*windows_, windowID);
                return window && displayBounds(id).contains(window->frame.center());
              },
              [this, staged, attempts, finished](bool) {
                after(kReAddedSettle, [this, staged, attempts, finished] {
                  removeDisplayOnMain();
                  waitForReturn(staged, attempts + 1, finished);
                });
              });
        });
      });
}

void VirtualStage::putBack(std::shared_ptr<Staged> staged, Done finished) {
  CORVALIN_DCHECK_ON(runtime_.main);
  setWindowFrame(*windows_, staged->ax, staged->original);
  after(kBackSettle, [this, staged, finished] {
    const auto window = lookUpWindow(*windows_, staged->window.windowID);
    say("sharper: window " + std::to_string(staged->window.windowID) + " back at " +
        (window ? formatRect(window->frame) : formatRect(Rect::null()) + " (not on this desktop)"));
    finished();
  });
}

}  // namespace corvalin
