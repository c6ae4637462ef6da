#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "media/stream_timings.h"
#include "media/video_packet.h"
#include "picture/nv12_frame.h"
#include "placement/window_target.h"
#include "platform/capture_source.h"
#include "platform/geometry.h"
#include "platform/window_system.h"
#include "support/dispatch/runtime.h"
#include "support/dispatch/scheduler.h"
#include "support/result.h"

namespace corvalin {

// Errors of the capture and the opening of applications.
inline constexpr const char* kCorvalinErrorDomain = "Corvalin";

namespace capture_error {
inline constexpr int kAppNotFound = 1;
inline constexpr int kWindowOffScreen = 4;
inline constexpr int kDisplayGone = 5;
inline constexpr int kNoDisplay = 6;
}  // namespace capture_error

namespace capture_text {
inline constexpr const char* kAppNotFound = "App not found for capture";
// On X11 a window can only be moved on screen through the window manager's
// EWMH requests; without them the host cannot bring it back.
inline constexpr const char* kWindowOffScreen =
    "The window is off screen. Corvalin Host needs a window manager that lets it move windows so it can move the "
    "window.";
inline constexpr const char* kDisplayGone = "That display isn't connected any more";
inline constexpr const char* kNoDisplay = "No display to capture on this computer";
inline constexpr const char* kWindowGoneReason =
    "The window was closed, minimized, or moved to another desktop or full screen on this computer";
inline constexpr const char* kDisplayDisconnectedReason = "The display was disconnected";
inline constexpr const char* kStoppedPrefix = "Capture stopped: ";
}  // namespace capture_text

// What the streamer asks of an encoder; VideoEncoder in production, a
// recording double in tests.
class FrameEncoder {
 public:
  virtual ~FrameEncoder() = default;
  virtual int width() const = 0;
  virtual int height() const = 0;
  virtual void encode(Nv12Frame frame, std::chrono::microseconds presentationTime, bool forceKeyframe) = 0;
  // The most it uses (0: its rate cannot be steered), and the target for
  // the pictures from now on.
  virtual std::int64_t maxBitRate() const { return 0; }
  virtual void setBitRate(std::int64_t bitRate) { (void)bitRate; }
};

using PacketCallback = std::function<void(VideoPacket packet)>;
using EncoderFactory =
    std::function<Result<std::unique_ptr<FrameEncoder>>(int width, int height, PacketCallback onPacket)>;

// Makes VideoEncoders (libavcodec).
EncoderFactory videoEncoderFactory();

// The display sharing most area with `rect`; the earlier one on a tie. None
// only when `displays` is empty.
std::optional<CaptureDisplay> chooseDisplay(const std::vector<CaptureDisplay>& displays, const Rect& rect);

// The capture of `rect` on `display` at `scale` pixels per point: clipped
// to the display (a 2 × 2 square at its origin when too little is left),
// at most the pixel count of 3840 × 2160 and 8192 pixels a side, never
// enlarged, even sides of at least 2.
CaptureConfiguration makeConfiguration(const CaptureDisplay& display, const Rect& rect, double scale);

// Captures one application's windows (cropped to one window's frame) or one
// whole display and feeds each new picture to an encoder, following the
// window while it moves, skipping frames while the network is behind.
//
// Queue: its own serial capture queue "corvalin.capture". Frame arrival,
// encoding, the 250 ms poll, reconfiguration, the queued part of `stop`,
// `forceKeyframe` and the end of a stream run there; `start` too (the
// source's calls are short). `frame`, `scale` and `windowID` may be read
// from any thread. `onPacket` runs on the encoder's thread, `isCongested`
// `bitRateFor` and `onStop` on the capture queue; set them before `start`.
//
// Lifetime: tasks and timers hold the streamer weakly, except `stop`, which
// finishes its teardown even when the owner lets go at once.
class CaptureStreamer : public std::enable_shared_from_this<CaptureStreamer> {
 public:
  using Ptr = std::shared_ptr<CaptureStreamer>;
  using StartCompletion = std::function<void(Result<void>)>;

  static constexpr Duration kPollInterval = std::chrono::milliseconds(250);
  static constexpr int kMaxMissingPolls = 8;
  static constexpr std::size_t kMaxReportedFailures = 16;

  struct Services {
    std::shared_ptr<CaptureSource> source;
    std::shared_ptr<WindowSystem> windows;
    Runtime runtime;
    EncoderFactory encoders;
  };

  static Ptr forWindow(const WindowTarget& window, Services services);
  static Ptr forDisplay(std::uint32_t displayID, Services services);
  ~CaptureStreamer();

  CaptureStreamer(const CaptureStreamer&) = delete;
  CaptureStreamer& operator=(const CaptureStreamer&) = delete;

  PacketCallback onPacket;
  std::function<bool()> isCongested;
  // The bit rate for the next picture, given the encoder's maximum; unset:
  // the maximum. Runs on the capture queue.
  std::function<std::int64_t(std::int64_t maxBitRate)> bitRateFor;
  std::function<void(std::string reason)> onStop;

  // Sets up the capture; `completion` runs on the capture queue with the
  // outcome. Frames flow and the poll runs once it succeeded.
  void start(StartCompletion completion);
  // Ends capture without calling onStop. Safe in any state, any thread.
  void stop();
  // The next encoded frame is a key frame; the last frame is encoded again
  // at once.
  void forceKeyframe();

  Rect frame() const;
  double scale() const;
  std::int32_t pid() const { return pid_; }
  std::uint32_t windowID() const { return windowID_.load(); }
  const std::optional<std::uint32_t>& displayID() const { return displayID_; }
  bool isDisplayMode() const { return displayID_.has_value(); }
  const QueuePtr& queue() const { return queue_; }
  // Where this stream's time went so far (thread-safe).
  const std::shared_ptr<StreamTimings>& timings() const { return timings_; }

 private:
  CaptureStreamer(std::int32_t pid, std::uint32_t windowID, std::optional<std::uint32_t> displayID, Rect frame,
                  Services services);

  void setFrame(const Rect& frame);
  void setScale(double scale);

  Result<void> startWindow();
  Result<void> startDisplay();
  Result<void> openStream(const CaptureFilter& filter, const CaptureConfiguration& configuration);
  void startPolling();
  void handle(CaptureResult result);
  // An encoder for pictures of this size (a new one, and a key frame, when
  // the size changed); none when it cannot be created.
  void ensureEncoder(int width, int height);
  void encodeBuffer(const Nv12Frame& buffer);
  void resendIfIdle();
  void poll();
  void pollDisplay();
  // `displayChanged`: the display captured on is gone or moved; choose again.
  void reconfigure(const Rect& rect, bool displayChanged = false);
  bool displayStillThere(const CaptureDisplay& display);
  void refreshDisplay();
  void end(const std::string& reason);
  CaptureConfiguration configurationFor(const CaptureDisplay& display, const Rect& rect);

  const std::int32_t pid_;
  std::atomic<std::uint32_t> windowID_;
  const std::optional<std::uint32_t> displayID_;
  Services services_;
  const QueuePtr queue_;
  const std::shared_ptr<StreamTimings> timings_ = std::make_shared<StreamTimings>();

  mutable std::mutex lock_;  // guards frame_ and scale_ only
  Rect frame_;
  double scale_ = 2.0;

  // Capture queue only.
  std::unique_ptr<CaptureStream> stream_;
  std::optional<CaptureDisplay> display_;
  std::optional<std::int32_t> app_;
  std::unique_ptr<FrameEncoder> encoder_;
  std::optional<Nv12Frame> lastBuffer_;
  bool wantsKeyframe_ = true;
  bool hasUnsentFrame_ = false;
  Timer pollTimer_;
  bool stopped_ = false;
  int missingPolls_ = 0;
  std::set<std::string> reportedFailures_;
};

}  // namespace corvalin
