#pragma once

#include <memory>

#include "platform/capture_source.h"
#include "platform/gnome/gnome_bus.h"

namespace corvalin {

class GnomeWindowSystem;

// Screen capture in a GNOME Wayland session: mutter's ScreenCast service
// records into PipeWire, read here in shared memory (no GPU needed).
//
// A window stream records the one window of the application that covers the
// requested rectangle best (`RecordWindow`, no cursor): GNOME paints it
// off-screen, so another window on top never shows and a covered or
// minimized one still does; its menus and popups are separate surfaces and
// are not in the picture. Only windows that already have a buffer are
// recorded (mutter 43 crashes on one that has none). A display stream
// records the monitor (`RecordMonitor` for the primary, `RecordArea` for the
// others).
//
// Frames follow damage: a still window costs one picture, then nothing.
// PipeWire caps the rate at the configuration's frames per second. Each
// picture is cropped to the window's buffer (the stream's crop metadata),
// then to the requested rectangle, and converted to NV12 on the PipeWire
// thread; a consumer that falls behind gets the newest picture.
//
// Thread-safe. The window list, ids and geometry come from `windows` (the
// extension).
class GnomeCaptureSource final : public CaptureSource {
 public:
  static Result<std::shared_ptr<GnomeCaptureSource>> connect(std::shared_ptr<GnomeWindowSystem> windows);
  GnomeCaptureSource(std::shared_ptr<GnomeWindowSystem> windows, std::unique_ptr<gnome::Bus> bus);  // use connect()

  bool available() override;
  Result<ShareableContent> shareableContent() override;
  Result<std::unique_ptr<CaptureStream>> start(const CaptureFilter& filter, const CaptureConfiguration& configuration,
                                               QueuePtr queue, ResultHandler onResult) override;

 private:
  std::shared_ptr<GnomeWindowSystem> windows_;
  std::unique_ptr<gnome::Bus> bus_;
};

}  // namespace corvalin
