#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/capture_source.h"
#include "platform/x11/x11_connection.h"

namespace corvalin {

// Screen capture on X11: Composite, MIT-SHM, DAMAGE and RENDER through xcb.
//
// Each stream has an X connection and a thread of its own; the thread
// sleeps until the server reports damage to what the stream shows (or a
// window of it moves, maps or unmaps), then takes one picture, at most
// `maxFramesPerSecond` times a second. A still source costs nothing. A
// picture goes from the server into shared memory and from there through
// one swscale pass (crop, scale, BGR0 → NV12) into the encoder's picture.
//
// A display stream reads the root window: the screen as it is. A window
// stream composes, in the server, only the target process's top-level
// windows (their frames, dialogs, and its override-redirect menus, popups
// and tooltips, matched by the X-Resource client pid) in stacking order
// over black, from their Composite pixmaps, each in its own picture format
// (32-bit ARGB menus and client-decorated windows included): another application's window on
// top never shows, an occluded part of the target still does.
//
// A picture is not queued behind another: while the consumer has not taken
// the last result, no new picture is taken; once it has, the next one is
// taken at once if the source changed meanwhile. So a consumer that falls
// behind always gets the newest picture.
//
// Root coordinates are X pixels, so a display's `scale` is 1: a source
// rectangle in points is the same rectangle in pixels.
//
// Thread-safe. X errors are trapped per request and never fatal.
class X11CaptureSource final : public CaptureSource {
 public:
  // `display` as in $DISPLAY; none uses $DISPLAY.
  static Result<std::shared_ptr<X11CaptureSource>> connect(const std::optional<std::string>& display = std::nullopt);
  explicit X11CaptureSource(std::unique_ptr<x11::Connection> connection);  // use connect()
  ~X11CaptureSource() override;

  bool available() override;
  Result<ShareableContent> shareableContent() override;
  Result<std::unique_ptr<CaptureStream>> start(const CaptureFilter& filter, const CaptureConfiguration& configuration,
                                               QueuePtr queue, ResultHandler onResult) override;

 private:
  std::mutex lock_;  // guards connection_
  std::unique_ptr<x11::Connection> connection_;
  std::string displayName_;
};

}  // namespace corvalin
