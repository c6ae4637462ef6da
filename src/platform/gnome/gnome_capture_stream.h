#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "picture/nv12_converter.h"
#include "platform/capture_source.h"
#include "platform/gnome/gnome_bus.h"
#include "platform/gnome/window_control.h"

struct pw_thread_loop;
struct pw_context;
struct pw_core;
struct pw_stream;
struct spa_source;

namespace corvalin {

class GnomeWindowSystem;

namespace gnome {

// Where the requested pixels lie in the recorded image: `region` relative
// to the window's buffer (window streams) or to the monitor (display
// streams), in image pixels, and the picture size it is scaled to. Parts of
// the region outside the image are black.
struct CaptureGeometry {
  int x = 0, y = 0, width = 2, height = 2;
  int outWidth = 2, outHeight = 2;
  friend bool operator==(const CaptureGeometry&, const CaptureGeometry&) = default;
};

// The geometry of a window stream: the requested rectangle `source` (root
// coordinates) inside the window's `buffer` (root coordinates).
CaptureGeometry windowGeometry(const Rect& source, const Rect& buffer, int outWidth, int outHeight);

// Copies the `geometry` region out of an image of `imageWidth` × `imageHeight`
// pixels (4 bytes each, rows `stride` apart) into `out` (geometry.width ×
// height, tightly packed), black where the region leaves the image.
void copyRegion(const std::uint8_t* image, int stride, int imageWidth, int imageHeight, const CaptureGeometry& geometry,
                std::vector<std::uint8_t>& out);

// One recording: a screen-cast session of its own (on its own bus
// connection) and a PipeWire stream read on PipeWire's thread. It ends by
// itself (a `Gone`) when GNOME closes the session (the screen-sharing
// indicator's stop), when GNOME Shell leaves the bus (it restarts or
// crashes: the session goes without a signal) or when the PipeWire stream
// fails.
class CaptureStream final : public corvalin::CaptureStream {
 public:
  static Result<std::unique_ptr<CaptureStream>> start(std::shared_ptr<GnomeWindowSystem> windows,
                                                      const CaptureFilter& filter,
                                                      const CaptureConfiguration& configuration, QueuePtr queue,
                                                      CaptureSource::ResultHandler onResult);
  ~CaptureStream() override;

  Result<void> updateConfiguration(const CaptureConfiguration& configuration) override;
  Result<void> updateFilter(const CaptureFilter& filter, const CaptureConfiguration& configuration) override;

  // PipeWire's callbacks (its thread).
  void onParamChanged(std::uint32_t id, const void* param);
  void onProcess();
  void onStateChanged(int state, const char* error);
  void onKickTimer();

 private:
  struct Mailbox {
    std::mutex lock;
    bool open = true;
    std::optional<CaptureResult> waiting;
    CaptureSource::ResultHandler onResult;
  };

  CaptureStream(std::shared_ptr<GnomeWindowSystem> windows, QueuePtr queue);
  Result<void> record(const CaptureFilter& filter);
  Result<void> connectPipeWire(std::uint32_t node, int maxFramesPerSecond);
  Result<CaptureGeometry> geometryFor(const CaptureFilter& filter, const CaptureConfiguration& configuration);
  void onSessionClosed();
  void onShellGone();
  void deliver(CaptureResult result);
  void kick();

  std::shared_ptr<GnomeWindowSystem> windows_;
  QueuePtr queue_;
  std::shared_ptr<Mailbox> mailbox_;
  std::unique_ptr<Bus> bus_;
  std::string session_;
  std::string streamPath_;
  std::optional<std::uint64_t> windowID_;  // mutter's, for window streams
  CaptureFilter filter_;
  std::vector<unsigned> subscriptions_;
  unsigned shellWatch_ = 0;

  std::mutex nodeLock_;
  std::condition_variable nodeArrived_;
  std::optional<std::uint32_t> node_;
  bool sessionClosed_ = false;

  pw_thread_loop* loop_ = nullptr;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
  pw_stream* stream_ = nullptr;
  spa_source* kickTimer_ = nullptr;
  struct Listener;
  std::unique_ptr<Listener> listener_;

  std::mutex geometryLock_;  // guards geometry_
  CaptureGeometry geometry_;

  // PipeWire's thread's own.
  int imageWidth_ = 0, imageHeight_ = 0;
  bool streaming_ = false;
  bool gone_ = false;
  int frames_ = 0;
  int kicks_ = 0;
  std::vector<std::uint8_t> scratch_;
  Nv12Converter converter_;
};

}  // namespace gnome
}  // namespace corvalin
