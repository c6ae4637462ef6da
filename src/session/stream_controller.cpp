#include "session/stream_controller.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "media/video_sender.h"
#include "placement/window_placement.h"
#include "protocol/display_prefix.h"
#include "session/client_session.h"
#include "support/dispatch/queue_check.h"
#include "support/log.h"

namespace corvalin {

StreamController::Ptr StreamController::create(Runtime runtime, QueuePtr queue, SessionPlatform platform,
                                               SessionEnvironmentPtr environment, SessionHooks hooks) {
  return std::make_shared<StreamController>(std::move(runtime), std::move(queue), std::move(platform),
                                            std::move(environment), std::move(hooks));
}

StreamController::StreamController(Runtime runtime, QueuePtr queue, SessionPlatform platform,
                                   SessionEnvironmentPtr environment, SessionHooks hooks)
    : runtime_(std::move(runtime)),
      queue_(std::move(queue)),
      platform_(std::move(platform)),
      environment_(std::move(environment)),
      hooks_(std::move(hooks)) {}

bool StreamController::isUsableViewport(const Viewport& viewport) {
  return std::isfinite(viewport.width) && std::isfinite(viewport.height);
}

Viewport StreamController::boundedViewport(const Viewport& viewport) {
  // Fitting never makes a window smaller than 200 x 150, so nothing below 0
  // matters; a side far beyond any screen would scale the other side down
  // to nothing.
  auto bounded = [](double side) { return std::clamp(side, 0.0, kMaxViewportSide); };
  return Viewport{bounded(viewport.width), bounded(viewport.height)};
}

void StreamController::setVideo(std::shared_ptr<VideoSender> video) {
  CORVALIN_DCHECK_ON(queue_);
  video_ = std::move(video);
}

void StreamController::after(Duration delay, Step step) {
  const auto id = nextTimer_++;
  timers_[id] = runtime_.scheduler->after(queue_, delay, [weak = weak_from_this(), id, step = std::move(step)] {
    auto self = weak.lock();
    if (!self) return;
    self->timers_.erase(id);
    step(*self);
  });
}

void StreamController::onQueue(Step step) {
  queue_->post([weak = weak_from_this(), step = std::move(step)] {
    if (auto self = weak.lock()) step(*self);
  });
}

CaptureStreamer::Services StreamController::streamerServices() const {
  return CaptureStreamer::Services{platform_.capture, platform_.windows, runtime_,
                                   platform_.encoders ? platform_.encoders : videoEncoderFactory()};
}

// ---- Wiring a streamer to the video sender ----------------------------------

void StreamController::wireStreamer(const CaptureStreamer::Ptr& streamer) {
  const std::weak_ptr<StreamController> weak = weak_from_this();
  // The sender is set before any streamer exists and never changes, so the
  // packet path reads it without the session queue.
  auto video = video_;
  streamer->onPacket = [weak, video](VideoPacket packet) {
    if (!weak.expired() && video) video->send(packet);
  };
  streamer->isCongested = [weak, video] { return weak.expired() || !video || video->isCongested(); };
  streamer->bitRateFor = [video](std::int64_t most) { return video ? video->bitRateFor(most) : most; };
  streamer->onStop = [weak, weakStreamer = std::weak_ptr<CaptureStreamer>(streamer),
                      queue = queue_](std::string reason) {
    queue->post([weak, weakStreamer, reason = std::move(reason)] {
      auto self = weak.lock();
      if (!self) return;
      const auto current = weakStreamer.lock();
      // Only the current streamer speaks for the session: one that has been
      // replaced, or was never announced, must not end an open under way.
      if (!current || self->streamer_ != current) return;
      self->stopStream(StopOptions{false, reason, true});
    });
  };
}

// ---- Opening ----------------------------------------------------------------

void StreamController::open(const std::string& bundleID, std::optional<Viewport> viewport) {
  CORVALIN_DCHECK_ON(queue_);
  const bool usable = !viewport || isUsableViewport(*viewport);
  viewport_ = usable && viewport ? std::optional<Viewport>(boundedViewport(*viewport)) : std::nullopt;
  const auto generation = ++openGeneration_;
  // The older open stops launching, nudging and waiting.
  if (auto older = std::exchange(opener_, nullptr)) older->cancel();
  stopStream(StopOptions{true, std::nullopt, false});
  streamingApp_ = bundleID;
  hooks_.publishUpdate();
  hooks_.send(ServerMessage::Opening{bundleID});
  if (platform_.awake) platform_.awake->hold();
  if (!usable) {
    stopStream(StopOptions{true, std::string(kInvalidViewportReason), true});
    return;
  }
  if (auto displayID = displayIDFromBundleID(bundleID)) {
    startDisplayStream(*displayID, bundleID, generation);
    return;
  }
  // One work queue for all of this session's opens: a burst of opens costs
  // one thread, and each newer one cancels the one before.
  if (!openQueue_) openQueue_ = runtime_.queues->makeSerialQueue("corvalin.open");
  opener_ = AppOpener::run(AppOpener::Services{platform_.workspace, platform_.windows, runtime_, openQueue_}, bundleID,
                           [weak = weak_from_this(), queue = queue_, generation, bundleID](Result<OpenedApp> result) {
                             queue->post([weak, generation, bundleID, result = std::move(result)]() mutable {
                               auto self = weak.lock();
                               if (!self) return;
                               if (!result) {
                                 self->streamFailed(generation, result.error(), true);
                               } else {
                                 self->opened(generation, bundleID, std::move(result.value()));
                               }
                             });
                           });
}

void StreamController::opened(std::uint64_t generation, const std::string& bundleID, OpenedApp app) {
  CORVALIN_DCHECK_ON(queue_);
  // A stale open leaves its window alone: no staging, no fit, no restore
  // record (the current open's record would be taken or its window moved).
  if (!isCurrent(generation)) return;
  if (!platform_.stage) {
    stageResult(generation, bundleID, std::move(app), std::nullopt);
    return;
  }
  auto window = app.window;
  platform_.stage->stage(window, [weak = weak_from_this(), queue = queue_, generation, bundleID,
                                  app = std::move(app)](std::optional<VirtualStage::Staged> staged) {
    queue->post([weak, generation, bundleID, app, staged] {
      if (auto self = weak.lock()) self->stageResult(generation, bundleID, app, staged);
    });
  });
}

void StreamController::stageResult(std::uint64_t generation, const std::string& bundleID, OpenedApp app,
                                   std::optional<VirtualStage::Staged> staged) {
  CORVALIN_DCHECK_ON(queue_);
  if (!isCurrent(generation)) {
    if (staged) platform_.stage->unstage(*staged);
    return;
  }
  auto window = app.window;
  if (staged) {
    staged_ = staged;
    window = staged->window;
  }
  fit(generation, window, [generation, bundleID, app = std::move(app)](StreamController& self, WindowTarget fitted) {
    self.handOver(generation, bundleID, app, std::move(fitted));
  });
}

void StreamController::fit(std::uint64_t generation, WindowTarget window,
                           std::function<void(StreamController&, WindowTarget)> done) {
  auto& windows = platform_.windows;
  if (!windows) return done(*this, std::move(window));
  const Rect target = viewport_ ? fitFrame(*windows, window.frame, viewport_->width, viewport_->height)
                                : clampFrame(*windows, window.frame);
  if (target == window.frame) return done(*this, std::move(window));
  if (!windows->windowControlAvailable()) {
    log("fit: Accessibility not granted, keeping window frame " + formatRect(window.frame));
    return done(*this, std::move(window));
  }
  fitWithElement(generation, std::move(window), target, 1, std::move(done));
}

void StreamController::fitWithElement(std::uint64_t generation, WindowTarget window, Rect target, int attempt,
                                      std::function<void(StreamController&, WindowTarget)> done) {
  // Superseded or closed while it waited: the window is not touched.
  if (!isCurrent(generation)) return;
  auto& windows = *platform_.windows;
  const auto element = findWindowElement(windows, window.pid, window.frame);
  if (!element) {
    if (attempt < kFitAttempts) {
      after(kFitRetryInterval, [generation, window, target, attempt, done](StreamController& self) {
        self.fitWithElement(generation, window, target, attempt + 1, done);
      });
      return;
    }
    log("fit: no controllable window for pid " + std::to_string(window.pid));
    return done(*this, std::move(window));
  }
  // Only the first fit to a viewport is remembered: it holds the frame the
  // window had before the device touched it.
  if (!restore_ && viewport_) restore_ = Restore{*element, window.frame};
  setWindowFrame(windows, *element, target);
  after(kFitSettle, [generation, window, target, done](StreamController& self) {
    if (!self.isCurrent(generation)) return;
    auto now = lookUpWindow(*self.platform_.windows, window.windowID);
    WindowTarget result = now ? *now : window;
    log("fit: " + formatRect(window.frame) + " \u2192 asked " + formatRect(target) + ", got " +
        formatRect(result.frame));
    done(self, std::move(result));
  });
}

void StreamController::handOver(std::uint64_t generation, const std::string& bundleID, OpenedApp app,
                                WindowTarget window) {
  CORVALIN_DCHECK_ON(queue_);
  if (platform_.windows) {
    raiseWindow(*platform_.windows, window.pid, window.frame,
                [workspace = platform_.workspace, bundleID](std::int32_t) {
                  if (!workspace) return;
                  if (auto found = workspace->findApp(bundleID)) (void)workspace->open(*found);
                });
  }
  if (!platform_.capture) {
    streamFailed(generation, Error{kCorvalinErrorDomain, 0, kNoCaptureReason}, true);
    return;
  }
  auto streamer = CaptureStreamer::forWindow(window, streamerServices());
  wireStreamer(streamer);
  streamer->start(
      [weak = weak_from_this(), queue = queue_, streamer, generation, bundleID, app, window](Result<void> result) {
        queue->post([weak, streamer, generation, bundleID, app, window, result] {
          auto self = weak.lock();
          if (!self) {
            streamer->stop();
            return;
          }
          if (!result) {
            self->streamFailed(generation, result.error(), true);
          } else {
            self->windowStarted(streamer, bundleID, generation, app, window);
          }
        });
      });
}

void StreamController::windowStarted(const CaptureStreamer::Ptr& streamer, const std::string& bundleID,
                                     std::uint64_t generation, const OpenedApp& app, const WindowTarget& window) {
  CORVALIN_DCHECK_ON(queue_);
  if (!isCurrent(generation)) {
    streamer->stop();
    return;
  }
  streamer_ = streamer;
  streamingAppName_ = app.app.app.name;
  hooks_.publishUpdate();
  const std::string title = window.title.empty() ? app.app.app.name : window.title;
  hooks_.send(ServerMessage::StreamStarted{bundleID, title, streamer->scale()});
  log("streaming " + bundleID + ": " + std::to_string(static_cast<long long>(std::trunc(window.frame.width))) + "x" +
      std::to_string(static_cast<long long>(std::trunc(window.frame.height))) + " pt, scale " +
      formatNumber(streamer->scale()) + ", video flow " + (video_ ? "ok" : "MISSING"));
}

// ---- Display streams --------------------------------------------------------

void StreamController::startDisplayStream(std::uint32_t displayID, const std::string& bundleID,
                                          std::uint64_t generation) {
  CORVALIN_DCHECK_ON(queue_);
  // A display stream never uses the 2x stage.
  environment_->removeVirtualDisplay();
  if (!platform_.capture) {
    streamFailed(generation, Error{kCorvalinErrorDomain, 0, kNoCaptureReason}, false);
    return;
  }
  auto streamer = CaptureStreamer::forDisplay(displayID, streamerServices());
  wireStreamer(streamer);
  streamer->start([weak = weak_from_this(), queue = queue_, main = runtime_.main, environment = environment_, streamer,
                   displayID, bundleID, generation](Result<void> result) {
    if (!result) {
      queue->post([weak, generation, error = result.error()] {
        if (auto self = weak.lock()) self->streamFailed(generation, error, false);
      });
      return;
    }
    main->post([weak, queue, environment, streamer, displayID, bundleID, generation] {
      std::string name = kDisplayFallbackName;
      for (const auto& display : deviceDisplayList(*environment)) {
        if (display.id == displayID) {
          name = display.name;
          break;
        }
      }
      queue->post([weak, streamer, bundleID, generation, name] {
        auto self = weak.lock();
        if (!self) {
          streamer->stop();
          return;
        }
        self->displayStarted(streamer, bundleID, generation, name);
      });
    });
  });
}

void StreamController::displayStarted(const CaptureStreamer::Ptr& streamer, const std::string& bundleID,
                                      std::uint64_t generation, const std::string& name) {
  CORVALIN_DCHECK_ON(queue_);
  if (!isCurrent(generation)) {
    streamer->stop();
    return;
  }
  streamer_ = streamer;
  streamingAppName_ = name;
  hooks_.publishUpdate();
  hooks_.send(ServerMessage::StreamStarted{bundleID, name, streamer->scale()});
  log("streaming display " + std::to_string(*streamer->displayID()) + " (" + name +
      "): " + formatRect(streamer->frame()) + ", scale " + formatNumber(streamer->scale()));
}

// ---- Failing and stopping ---------------------------------------------------

void StreamController::streamFailed(std::uint64_t generation, const Error& error, bool restoreWindow) {
  CORVALIN_DCHECK_ON(queue_);
  if (generation != openGeneration_) return;
  stopStream(StopOptions{restoreWindow, error.text, true});
}

void StreamController::stopStream(const StopOptions& options) {
  CORVALIN_DCHECK_ON(queue_);
  std::shared_ptr<StreamTimings> timings;
  if (streamer_) {
    timings = streamer_->timings();
    streamer_->stop();
    streamer_.reset();
  }
  if (hooks_.streamStopped) hooks_.streamStopped();
  if (staged_) {
    if (platform_.stage) platform_.stage->unstage(*staged_);
  } else if (options.restoreWindow && restore_ && platform_.windows) {
    setWindowFrame(*platform_.windows, restore_->window, restore_->frame);
  }
  restore_.reset();
  staged_.reset();
  if (platform_.awake) platform_.awake->release();
  if (options.notify && streamingApp_) {
    log("stream of " + *streamingApp_ + " stopped: " + options.reason.value_or("by the device") + "; " +
        (video_ ? video_->statsText() : std::string("no video flow")));
    hooks_.send(ServerMessage::StreamStopped{*streamingApp_, options.reason});
  }
  // Where the stream's time went: one line per stream, none per frame.
  if (timings && streamingApp_) log("stream of " + *streamingApp_ + ": " + timings->summary());
  if (streamingApp_ && video_) {
    const auto sent = video_->counters();
    log("stream of " + *streamingApp_ + ": " + std::to_string(sent.keyframeRequests) + " key frame requests (" +
        std::to_string(sent.keyframeRequestsCoalesced) + " coalesced); " + std::to_string(sent.keyframes) +
        " key frames, " + std::to_string(sent.keyframeBytes) + " bytes; " + std::to_string(sent.bytes) +
        " video bytes in all; bit rate lowered " + std::to_string(sent.bitRateDecreases) + " times, lowest " +
        std::to_string(sent.lowestBitRate / 1000) + " kbit/s, last " + std::to_string(sent.lastBitRate / 1000) +
        " kbit/s");
  }
  streamingApp_.reset();
  streamingAppName_.reset();
  hooks_.publishUpdate();
}

void StreamController::requestKeyframe() {
  CORVALIN_DCHECK_ON(queue_);
  if (!streamer_) return;
  // Requests that cross a key frame already on its way are not answered
  // again: each answer is the largest frame there is.
  if (video_ && !video_->answerKeyframeRequest()) return;
  streamer_->forceKeyframe();
}

void StreamController::close() {
  CORVALIN_DCHECK_ON(queue_);
  if (closed_) return;
  closed_ = true;
  ++openGeneration_;
  if (auto older = std::exchange(opener_, nullptr)) older->cancel();
  // No fit of this session may move a window after it ended.
  timers_.clear();
  stopStream(StopOptions{true, std::nullopt, false});
}

// ---- Viewport ---------------------------------------------------------------

void StreamController::setViewport(std::optional<Viewport> viewport) {
  CORVALIN_DCHECK_ON(queue_);
  if (viewport && !isUsableViewport(*viewport)) {
    log("viewport: ignored unusable size " + formatNumber(viewport->width) + "x" + formatNumber(viewport->height));
    return;
  }
  viewport_ = viewport ? std::optional<Viewport>(boundedViewport(*viewport)) : std::nullopt;
  applyViewport();
}

void StreamController::applyViewport() {
  CORVALIN_DCHECK_ON(queue_);
  auto& windows = platform_.windows;
  if (!streamer_ || streamer_->isDisplayMode() || !windows || !windows->windowControlAvailable()) return;
  const Rect frame = streamer_->frame();
  const auto element = findWindowElement(*windows, streamer_->pid(), frame);
  if (!element) return;
  if (viewport_) {
    if (!restore_) restore_ = Restore{*element, frame};
    setWindowFrame(*windows, *element, fitFrame(*windows, frame, viewport_->width, viewport_->height));
    return;
  }
  if (!restore_) return;
  if (staged_) {
    // Only the size comes back: the window keeps its place on the stage.
    setWindowFrame(*windows, restore_->window,
                   clampFrame(*windows, Rect{frame.x, frame.y, restore_->frame.width, restore_->frame.height}));
  } else {
    setWindowFrame(*windows, restore_->window, restore_->frame);
  }
  restore_.reset();
}

}  // namespace corvalin
