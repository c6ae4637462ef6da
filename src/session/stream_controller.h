#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "media/capture_streamer.h"
#include "placement/virtual_stage.h"
#include "protocol/message_types.h"
#include "protocol/server_message.h"
#include "session/app_opener.h"
#include "session/session_environment.h"
#include "session/session_platform.h"
#include "support/dispatch/runtime.h"
#include "support/dispatch/scheduler.h"

namespace corvalin {

class VideoSender;

// How a stream ends: every end of a stream goes through one stop routine,
// and its callers differ only in these three choices.
struct StopOptions {
  // Give a fitted window its frame from before the first fit back.
  bool restoreWindow = true;
  // Why the stream ended, for the device and the log; none when the device
  // asked for it.
  std::optional<std::string> reason;
  // Tell the device (`streamStopped`) and log the stop.
  bool notify = false;
};

// Opening, streaming and stopping for one session: launches or activates the
// application a device asks for, waits for its window, fits it to the
// device's view, captures it (or a whole display) into the session's video
// sender, and puts everything back when the stream ends.
//
// Queue: the session's queue; every public operation is called there, and
// every wait is a scheduler timer on it. Opens run partly on their own work
// queue (AppOpener), capture on the streamer's queue; results come back
// here and are discarded when a newer open or the session's close has
// moved `openGeneration` on. Callbacks into the session are called on the
// session queue and must not outlive it (the session owns this object).
class StreamController : public std::enable_shared_from_this<StreamController> {
 public:
  using Ptr = std::shared_ptr<StreamController>;

  // What the controller asks of its session (session queue).
  struct SessionHooks {
    // Sends a message on the control stream; false when there is none.
    std::function<bool(const ServerMessage&)> send;
    // The device's name or streamed application changed.
    std::function<void()> publishUpdate;
    // The stream stopped (or the stop routine ran with none): nothing the
    // device pressed may stay held.
    std::function<void()> streamStopped;
  };

  struct Restore {
    WindowElement window;
    Rect frame;
  };

  static constexpr double kMaxViewportSide = 16384;
  static constexpr const char* kDisplayFallbackName = "Display";
  static constexpr const char* kInvalidViewportReason = "The view size is not usable";
  static constexpr const char* kNoCaptureReason = "Screen capture is not available on this computer";
  static constexpr Duration kFitRetryInterval = std::chrono::milliseconds(100);
  static constexpr int kFitAttempts = 10;
  static constexpr Duration kFitSettle = std::chrono::milliseconds(100);

  static Ptr create(Runtime runtime, QueuePtr queue, SessionPlatform platform, SessionEnvironmentPtr environment,
                    SessionHooks hooks);

  // The session's video sender, set once before any stream starts.
  void setVideo(std::shared_ptr<VideoSender> video);

  // The `open` request: `viewport` is stored first.
  void open(const std::string& bundleID, std::optional<Viewport> viewport);
  // The `viewport` request: stores it and refits the streamed window.
  void setViewport(std::optional<Viewport> viewport);
  // Ends the current stream (see StopOptions).
  void stopStream(const StopOptions& options);
  // The `requestKeyframe` request.
  void requestKeyframe();
  // The session ends: pending opens become stale, the stream stops quietly.
  void close();

  // Session queue only.
  std::uint64_t openGeneration() const { return openGeneration_; }
  const std::optional<Viewport>& viewport() const { return viewport_; }
  const std::optional<std::string>& streamingApp() const { return streamingApp_; }
  // The streamed application's (or display's) name, once its stream started.
  const std::optional<std::string>& streamingAppName() const { return streamingAppName_; }
  const CaptureStreamer::Ptr& streamer() const { return streamer_; }
  const std::optional<Restore>& restore() const { return restore_; }

  // A viewport the window can be fitted to: finite sides. Zero and negative
  // sides are fitted like any small one (to the smallest window size).
  static bool isUsableViewport(const Viewport& viewport);
  // A usable viewport with each side brought into 0 … 16384 points.
  static Viewport boundedViewport(const Viewport& viewport);

  StreamController(Runtime runtime, QueuePtr queue, SessionPlatform platform, SessionEnvironmentPtr environment,
                   SessionHooks hooks);  // use create()

 private:
  using Step = std::function<void(StreamController&)>;

  bool isCurrent(std::uint64_t generation) const { return generation == openGeneration_ && !closed_; }
  void after(Duration delay, Step step);
  void onQueue(Step step);
  CaptureStreamer::Services streamerServices() const;

  void wireStreamer(const CaptureStreamer::Ptr& streamer);
  void startDisplayStream(std::uint32_t displayID, const std::string& bundleID, std::uint64_t generation);
  void displayStarted(const CaptureStreamer::Ptr& streamer, const std::string& bundleID, std::uint64_t generation,
                      const std::string& name);
  void streamFailed(std::uint64_t generation, const Error& error, bool restoreWindow);

  void opened(std::uint64_t generation, const std::string& bundleID, OpenedApp app);
  void stageResult(std::uint64_t generation, const std::string& bundleID, OpenedApp app,
                   std::optional<VirtualStage::Staged> staged);
  void fit(std::uint64_t generation, WindowTarget window, std::function<void(StreamController&, WindowTarget)> done);
  void fitWithElement(std::uint64_t generation, WindowTarget window, Rect target, int attempt,
                      std::function<void(StreamController&, WindowTarget)> done);
  void handOver(std::uint64_t generation, const std::string& bundleID, OpenedApp app, WindowTarget window);
  void windowStarted(const CaptureStreamer::Ptr& streamer, const std::string& bundleID, std::uint64_t generation,
                     const OpenedApp& app, const WindowTarget& window);
  void applyViewport();

  const Runtime runtime_;
  const QueuePtr queue_;
  const SessionPlatform platform_;
  const SessionEnvironmentPtr environment_;
  const SessionHooks hooks_;

  // Session queue only.
  std::shared_ptr<VideoSender> video_;
  std::uint64_t openGeneration_ = 0;
  bool closed_ = false;
  std::optional<Viewport> viewport_;
  std::optional<std::string> streamingApp_;
  std::optional<std::string> streamingAppName_;
  CaptureStreamer::Ptr streamer_;
  std::optional<Restore> restore_;
  std::optional<VirtualStage::Staged> staged_;
  QueuePtr openQueue_;                 // created at the first open
  std::shared_ptr<AppOpener> opener_;  // the current open's, until the next open or close
  std::uint64_t nextTimer_ = 0;
  std::map<std::uint64_t, Timer> timers_;
};

}  // namespace corvalin
