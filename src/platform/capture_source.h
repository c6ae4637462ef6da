#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "picture/nv12_frame.h"
#include "platform/geometry.h"
#include "support/dispatch/queue.h"
#include "support/result.h"

namespace corvalin {

// What can be captured right now.
struct CaptureDisplay {
  std::uint32_t displayID = 0;
  Rect frame;  // root coordinates, points
  double scale = 1;
  friend bool operator==(const CaptureDisplay&, const CaptureDisplay&) = default;
};

// An application is a process that owns at least one managed window.
struct CaptureApplication {
  std::int32_t pid = 0;
  friend bool operator==(const CaptureApplication&, const CaptureApplication&) = default;
};

struct ShareableContent {
  std::vector<CaptureDisplay> displays;  // the primary first
  std::vector<CaptureApplication> applications;
};

// Which pixels a stream composes: one display, and either everything on it
// or only the windows of one application (its menus, popups and dialogs
// included) over black.
struct CaptureFilter {
  std::uint32_t displayID = 0;
  std::optional<std::int32_t> applicationPid;  // none: the whole display as it is
  friend bool operator==(const CaptureFilter&, const CaptureFilter&) = default;
};

// How a stream samples its display: `sourceRect` in points relative to the
// display's origin, scaled to `width` × `height` pixels (even, ≥ 2), no
// faster than `maxFramesPerSecond`. Output is NV12, BT.601 limited range,
// without the cursor.
struct CaptureConfiguration {
  Rect sourceRect;
  int width = 2;
  int height = 2;
  int maxFramesPerSecond = 60;
  friend bool operator==(const CaptureConfiguration&, const CaptureConfiguration&) = default;
};

// What a stream delivers. A still source delivers nothing at all; `Unchanged`
// is for sources that cannot tell in advance (a caller ignores it).
namespace capture {
struct Frame {
  Nv12Frame picture;  // configuration.width × height; not written after delivery
};
struct Unchanged {};
// The picture could not be taken this time (a window mid-resize, a pixmap
// not yet named); a later one may succeed.
struct TemporaryFailure {
  std::string description;
};
// The stream can deliver no more (X connection lost, display gone). Delivered
// once, then nothing.
struct Gone {
  Error error;
};
}  // namespace capture

using CaptureResult = std::variant<capture::Frame, capture::Unchanged, capture::TemporaryFailure, capture::Gone>;

// A running capture. Destroying it stops capture; no delivery starts after
// the destructor returned.
class CaptureStream {
 public:
  virtual ~CaptureStream() = default;
  // Change what is captured; the next delivered frame has the new shape.
  virtual Result<void> updateConfiguration(const CaptureConfiguration& configuration) = 0;
  // A new filter comes with the configuration for its display, and both take
  // effect together: no picture is cropped with the old display's rectangle.
  virtual Result<void> updateFilter(const CaptureFilter& filter, const CaptureConfiguration& configuration) = 0;
};

// The screen capture service. Thread-safe; each stream delivers its results
// on the queue given to `start`, in order.
class CaptureSource {
 public:
  using ResultHandler = std::function<void(CaptureResult result)>;

  virtual ~CaptureSource() = default;

  // True when the display server offers what capture needs.
  virtual bool available() = 0;

  virtual Result<ShareableContent> shareableContent() = 0;

  // Starts delivering results to `onResult` on `queue`. Fails with a clear
  // description when the filter names no display or the capture cannot be
  // set up.
  virtual Result<std::unique_ptr<CaptureStream>> start(const CaptureFilter& filter,
                                                       const CaptureConfiguration& configuration, QueuePtr queue,
                                                       ResultHandler onResult) = 0;
};

}  // namespace corvalin
