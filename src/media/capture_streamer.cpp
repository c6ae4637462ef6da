#include "media/capture_streamer.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "media/video_encoder.h"
#include "support/dispatch/queue_check.h"
#include "support/dispatch/weak.h"
#include "support/log.h"

namespace corvalin {

namespace {

constexpr double kMaxPixels = 3840.0 * 2160.0;
constexpr double kMaxSide = 8192;
constexpr double kMinSourceSide = 2;

Error captureError(int code, const char* text) {
  return Error{kCorvalinErrorDomain, code, text};
}

class VideoEncoderAdapter final : public FrameEncoder {
 public:
  explicit VideoEncoderAdapter(std::unique_ptr<VideoEncoder> encoder) : encoder_(std::move(encoder)) {}
  int width() const override { return encoder_->width(); }
  int height() const override { return encoder_->height(); }
  void encode(Nv12Frame frame, std::chrono::microseconds time, bool forceKeyframe) override {
    encoder_->encode(std::move(frame), time, forceKeyframe);
  }
  std::int64_t maxBitRate() const override { return encoder_->bitRate(); }
  void setBitRate(std::int64_t bitRate) override { encoder_->setBitRate(bitRate); }

 private:
  std::unique_ptr<VideoEncoder> encoder_;
};

int outputSide(double value) {
  const auto whole = static_cast<long long>(std::floor(value));
  if (whole < 3) return 2;
  return static_cast<int>(whole - whole % 2);
}

std::string sizeText(const CaptureConfiguration& c) {
  return std::to_string(c.width) + "x" + std::to_string(c.height);
}

}  // namespace

EncoderFactory videoEncoderFactory() {
  return [](int width, int height, PacketCallback onPacket) -> Result<std::unique_ptr<FrameEncoder>> {
    auto encoder = VideoEncoder::create(width, height, std::move(onPacket));
    if (!encoder) return encoder.error();
    return std::unique_ptr<FrameEncoder>(std::make_unique<VideoEncoderAdapter>(std::move(encoder.value())));
  };
}

std::optional<CaptureDisplay> chooseDisplay(const std::vector<CaptureDisplay>& displays, const Rect& rect) {
  if (displays.empty()) return std::nullopt;
  const CaptureDisplay* best = &displays.front();
  double bestArea = intersectionArea(best->frame, rect);
  for (std::size_t i = 1; i < displays.size(); ++i) {
    const double area = intersectionArea(displays[i].frame, rect);
    if (area > bestArea) {
      best = &displays[i];
      bestArea = area;
    }
  }
  return *best;
}

CaptureConfiguration makeConfiguration(const CaptureDisplay& display, const Rect& rect, double scale) {
  const Rect& d = display.frame;
  Rect clipped{std::max(rect.minX(), d.minX()), std::max(rect.minY(), d.minY()), 0, 0};
  clipped.width = std::min(rect.maxX(), d.maxX()) - clipped.x;
  clipped.height = std::min(rect.maxY(), d.maxY()) - clipped.y;
  // NaN sides fail these comparisons too and fall back to the square.
  if (!(clipped.width >= kMinSourceSide) || !(clipped.height >= kMinSourceSide)) {
    clipped = Rect{d.x, d.y, kMinSourceSide, kMinSourceSide};
  }
  const double pw = clipped.width * scale;
  const double ph = clipped.height * scale;
  const double f = std::min({std::sqrt(kMaxPixels / (pw * ph)), kMaxSide / std::max(pw, ph), 1.0});
  CaptureConfiguration configuration;
  configuration.sourceRect = Rect{clipped.x - d.x, clipped.y - d.y, clipped.width, clipped.height};
  configuration.width = outputSide(pw * f);
  configuration.height = outputSide(ph * f);
  configuration.maxFramesPerSecond = 60;
  return configuration;
}

// ---- Creation ---------------------------------------------------------------

CaptureStreamer::Ptr CaptureStreamer::forWindow(const WindowTarget& window, Services services) {
  return Ptr(new CaptureStreamer(window.pid, window.windowID, std::nullopt, window.frame, std::move(services)));
}

CaptureStreamer::Ptr CaptureStreamer::forDisplay(std::uint32_t displayID, Services services) {
  Rect bounds;
  if (services.windows) {
    for (const auto& screen : services.windows->screens()) {
      if (screen.displayID == displayID) bounds = screen.frame;
    }
  }
  return Ptr(new CaptureStreamer(0, 0, displayID, bounds, std::move(services)));
}

CaptureStreamer::CaptureStreamer(std::int32_t pid, std::uint32_t windowID, std::optional<std::uint32_t> displayID,
                                 Rect frame, Services services)
    : pid_(pid),
      windowID_(windowID),
      displayID_(displayID),
      services_(std::move(services)),
      queue_(services_.runtime.queues->makeSerialQueue("corvalin.capture")),
      frame_(frame) {}

CaptureStreamer::~CaptureStreamer() = default;

Rect CaptureStreamer::frame() const {
  std::lock_guard guard(lock_);
  return frame_;
}

double CaptureStreamer::scale() const {
  std::lock_guard guard(lock_);
  return scale_;
}

void CaptureStreamer::setFrame(const Rect& frame) {
  std::lock_guard guard(lock_);
  frame_ = frame;
}

void CaptureStreamer::setScale(double scale) {
  std::lock_guard guard(lock_);
  scale_ = scale;
}

// The capture display's own pixels per point, not the desktop's backing
// scale: on X11 root coordinates are already device pixels, and a scale of 2
// read from Xft.dpi would only upscale the picture.
CaptureConfiguration CaptureStreamer::configurationFor(const CaptureDisplay& display, const Rect& rect) {
  return makeConfiguration(display, rect, display.scale);
}

// ---- Start ------------------------------------------------------------------

void CaptureStreamer::start(StartCompletion completion) {
  queue_->post([weak = weak_from_this(), completion = std::move(completion)] {
    auto self = weak.lock();
    if (!self) return;
    if (self->stopped_) {
      completion(Error{kCorvalinErrorDomain, 0, "Capture stopped"});
      return;
    }
    auto result = self->isDisplayMode() ? self->startDisplay() : self->startWindow();
    if (result) self->startPolling();
    completion(std::move(result));
  });
}

Result<void> CaptureStreamer::startWindow() {
  CORVALIN_DCHECK_ON(queue_);
  auto content = services_.source->shareableContent();
  if (!content) return content.error();
  const bool hasApp = std::any_of(content->applications.begin(), content->applications.end(),
                                  [this](const CaptureApplication& app) { return app.pid == pid_; });
  if (!hasApp) return captureError(capture_error::kAppNotFound, capture_text::kAppNotFound);
  const Rect rect = frame();
  auto display = chooseDisplay(content->displays, rect);
  if (!display) return captureError(capture_error::kNoDisplay, capture_text::kNoDisplay);
  if (intersectionArea(display->frame, rect) <= 0) {
    return captureError(capture_error::kWindowOffScreen, capture_text::kWindowOffScreen);
  }
  app_ = pid_;
  display_ = display;
  setScale(display->scale);
  const auto configuration = configurationFor(*display, rect);
  log("capture window " + std::to_string(windowID()) + " frame " + formatRect(rect) + " display " +
      std::to_string(display->displayID) + " " + formatRect(display->frame) + " sourceRect " +
      formatRect(configuration.sourceRect) + " size " + sizeText(configuration));
  return openStream(CaptureFilter{display->displayID, pid_}, configuration);
}

Result<void> CaptureStreamer::startDisplay() {
  CORVALIN_DCHECK_ON(queue_);
  auto content = services_.source->shareableContent();
  if (!content) return content.error();
  const auto found = std::find_if(content->displays.begin(), content->displays.end(),
                                  [this](const CaptureDisplay& d) { return d.displayID == *displayID_; });
  if (found == content->displays.end()) {
    return captureError(capture_error::kDisplayGone, capture_text::kDisplayGone);
  }
  display_ = *found;
  setScale(found->scale);
  setFrame(found->frame);
  const auto configuration = configurationFor(*found, found->frame);
  log("capture display " + std::to_string(found->displayID) + " " + formatRect(found->frame) + " size " +
      sizeText(configuration));
  return openStream(CaptureFilter{found->displayID, std::nullopt}, configuration);
}

Result<void> CaptureStreamer::openStream(const CaptureFilter& filter, const CaptureConfiguration& configuration) {
  CORVALIN_DCHECK_ON(queue_);
  auto stream = services_.source->start(
      filter, configuration, queue_,
      weakly(shared_from_this(), [](CaptureStreamer& self, CaptureResult result) { self.handle(std::move(result)); }));
  if (!stream) return stream.error();
  stream_ = std::move(stream.value());
  // The size is known: the encoder starts (and warms up) while the first
  // picture is being taken, not after it arrived.
  ensureEncoder(configuration.width, configuration.height);
  return {};
}

void CaptureStreamer::startPolling() {
  CORVALIN_DCHECK_ON(queue_);
  pollTimer_ = services_.runtime.scheduler->every(
      queue_, kPollInterval, weakly(shared_from_this(), [](CaptureStreamer& self) { self.poll(); }));
}

// ---- Frames -----------------------------------------------------------------

void CaptureStreamer::handle(CaptureResult result) {
  CORVALIN_DCHECK_ON(queue_);
  if (stopped_) return;
  if (auto* frame = std::get_if<capture::Frame>(&result)) {
    lastBuffer_ = frame->picture;
    if (isCongested && isCongested()) {
      hasUnsentFrame_ = true;
      return;
    }
    encodeBuffer(frame->picture);
  } else if (auto* gone = std::get_if<capture::Gone>(&result)) {
    end(capture_text::kStoppedPrefix + gone->error.text);
  } else if (auto* failed = std::get_if<capture::TemporaryFailure>(&result)) {
    // Nothing to send, but a picture that keeps failing must leave a trace:
    // once per reason (bounded, as a reason may carry sizes).
    if (reportedFailures_.size() < kMaxReportedFailures && reportedFailures_.insert(failed->description).second) {
      log("capture: no picture: " + failed->description);
    }
  }
  // Unchanged pictures carry nothing to send.
}

void CaptureStreamer::ensureEncoder(int width, int height) {
  CORVALIN_DCHECK_ON(queue_);
  if (encoder_ && encoder_->width() == width && encoder_->height() == height) return;
  // The old encoder goes first: its thread may still deliver a packet.
  encoder_.reset();
  auto created = services_.encoders(width, height, [weak = weak_from_this()](VideoPacket packet) {
    if (auto self = weak.lock()) {
      if (!self->onPacket) return;
      const FrameTimes times = packet.times;
      self->onPacket(std::move(packet));
      self->timings_->record(times, FrameTimes::now());
    }
  });
  if (created) encoder_ = std::move(created.value());
  wantsKeyframe_ = true;
}

void CaptureStreamer::encodeBuffer(const Nv12Frame& buffer) {
  CORVALIN_DCHECK_ON(queue_);
  const int width = buffer.width();
  const int height = buffer.height();
  if (!encoder_ || encoder_->width() != width || encoder_->height() != height) ensureEncoder(width, height);
  hasUnsentFrame_ = false;
  const auto time =
      std::chrono::duration_cast<std::chrono::microseconds>(services_.runtime.scheduler->now().time_since_epoch());
  Nv12Frame picture = buffer;
  // A picture encoded again (a resend, a key frame) starts its encode now;
  // its capture was counted the first time.
  if (!picture.times().converted) picture.times().converted = FrameTimes::now();
  if (lastBuffer_) lastBuffer_->times() = FrameTimes{};
  if (encoder_ && bitRateFor) {
    if (const auto most = encoder_->maxBitRate(); most > 0) encoder_->setBitRate(bitRateFor(most));
  }
  if (encoder_) encoder_->encode(std::move(picture), time, wantsKeyframe_);
  wantsKeyframe_ = false;
}

void CaptureStreamer::resendIfIdle() {
  CORVALIN_DCHECK_ON(queue_);
  if (hasUnsentFrame_ && (!isCongested || !isCongested()) && lastBuffer_) encodeBuffer(*lastBuffer_);
}

// ---- Poll -------------------------------------------------------------------

void CaptureStreamer::poll() {
  CORVALIN_DCHECK_ON(queue_);
  if (stopped_) return;
  if (isDisplayMode()) {
    pollDisplay();
    return;
  }
  auto& windows = *services_.windows;
  auto found = lookUpWindow(windows, windowID());
  if (!found) found = mainWindow(windows, pid_);
  if (!found) {
    if (missingPolls_++ == 0) {
      log("capture: window " + std::to_string(windowID()) + " of " + std::to_string(pid_) + " is off screen");
    }
    if (missingPolls_ >= kMaxMissingPolls) end(capture_text::kWindowGoneReason);
    return;
  }
  if (missingPolls_ > 0) {
    const auto away = std::chrono::duration_cast<std::chrono::milliseconds>(kPollInterval).count() * missingPolls_;
    log("capture: window back after " + std::to_string(away) + " ms");
  }
  missingPolls_ = 0;
  windowID_ = found->windowID;
  // A monitor removed or rearranged: the window (moved by the window
  // manager or not) is captured on a display that is there now.
  const bool displayChanged = display_ && !displayStillThere(*display_);
  if (found->frame == frame() && !displayChanged) {
    resendIfIdle();
    return;
  }
  setFrame(found->frame);
  reconfigure(found->frame, displayChanged);
}

bool CaptureStreamer::displayStillThere(const CaptureDisplay& display) {
  const auto screens = services_.windows->screens();
  return std::any_of(screens.begin(), screens.end(), [&](const Screen& screen) {
    return screen.displayID == display.displayID && screen.frame == display.frame;
  });
}

void CaptureStreamer::pollDisplay() {
  CORVALIN_DCHECK_ON(queue_);
  std::optional<Rect> bounds;
  for (const auto& screen : services_.windows->screens()) {
    if (screen.displayID == *displayID_) bounds = screen.frame;
  }
  if (bounds && bounds->width > 0 && bounds->height > 0) {
    missingPolls_ = 0;
    if (*bounds == frame()) {
      resendIfIdle();
      return;
    }
    setFrame(*bounds);
    refreshDisplay();
    return;
  }
  if (++missingPolls_ >= kMaxMissingPolls) end(capture_text::kDisplayDisconnectedReason);
}

void CaptureStreamer::reconfigure(const Rect& rect, bool displayChanged) {
  CORVALIN_DCHECK_ON(queue_);
  if (!stream_ || !app_) return;
  auto fail = [](const Error& error) {
    log("updating capture failed: " + error.domain + " " + std::to_string(error.code) + ": " + error.text);
  };
  if (!displayChanged && display_ && display_->frame.contains(rect.center())) {
    if (auto updated = stream_->updateConfiguration(configurationFor(*display_, rect)); !updated) fail(updated.error());
    return;
  }
  auto content = services_.source->shareableContent();
  if (!content) return fail(content.error());
  auto display = chooseDisplay(content->displays, rect);
  if (!display) return fail(captureError(capture_error::kNoDisplay, capture_text::kNoDisplay));
  // The filter and the configuration for its display together: a picture
  // of the new display cropped with the old display's rectangle is wrong.
  if (auto filtered = stream_->updateFilter(CaptureFilter{display->displayID, *app_}, configurationFor(*display, rect));
      !filtered) {
    return fail(filtered.error());
  }
  display_ = display;
}

void CaptureStreamer::refreshDisplay() {
  CORVALIN_DCHECK_ON(queue_);
  if (!stream_) return;
  auto content = services_.source->shareableContent();
  if (!content) return;
  const auto found = std::find_if(content->displays.begin(), content->displays.end(),
                                  [this](const CaptureDisplay& d) { return d.displayID == *displayID_; });
  if (found == content->displays.end()) return;
  display_ = *found;
  setScale(found->scale);
  (void)stream_->updateConfiguration(configurationFor(*found, found->frame));
}

// ---- Ending -----------------------------------------------------------------

void CaptureStreamer::end(const std::string& reason) {
  CORVALIN_DCHECK_ON(queue_);
  // Every path to onStop passes here, so it is called at most once.
  if (stopped_) return;
  stopped_ = true;
  pollTimer_.cancel();
  if (onStop) onStop(reason);
}

void CaptureStreamer::stop() {
  // A strong hold: the teardown finishes even when the owner lets go now.
  queue_->post([self = shared_from_this()] {
    self->stopped_ = true;
    self->pollTimer_.cancel();
    self->encoder_.reset();
    self->lastBuffer_.reset();
    self->stream_.reset();
  });
}

void CaptureStreamer::forceKeyframe() {
  queue_->post(weakly(shared_from_this(), [](CaptureStreamer& self) {
    if (self.stopped_) return;
    self.wantsKeyframe_ = true;
    if (self.lastBuffer_) self.encodeBuffer(*self.lastBuffer_);
  }));
}

}  // namespace corvalin
