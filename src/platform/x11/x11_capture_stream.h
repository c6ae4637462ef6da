#pragma once

#include <xcb/damage.h>
#include <xcb/render.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "picture/nv12_converter.h"
#include "platform/capture_source.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_shared_image.h"
#include "platform/x11/x11_window_tracker.h"
#include "support/unique_fd.h"

namespace corvalin::x11 {

// The monitors as capture names them (RandR monitors, the primary first,
// a display ID being the monitor's first output as the window system has
// it); the whole root as display 1 when RandR offers none.
std::vector<CaptureDisplay> readCaptureDisplays(const Connection& connection);

// What a stream's owner and its thread share: the result waiting for the
// consumer, and whether the stream still delivers. Posted deliveries hold it
// weakly.
struct CaptureMailbox {
  std::mutex lock;
  bool open = true;  // false once the stream is destroyed
  std::optional<CaptureResult> waiting;
  // Tells the thread that the consumer took the result. The stream owns the
  // descriptor and sets this to -1, under the lock, before closing it.
  int wakeFd = -1;
  CaptureSource::ResultHandler onResult;
};

// One running capture: its own connection and thread (see X11CaptureSource).
class X11CaptureStream final : public CaptureStream {
 public:
  // Connects and starts the thread; fails when the display is unknown or
  // the server lacks what capture needs.
  static Result<std::unique_ptr<X11CaptureStream>> start(const std::string& display, const CaptureFilter& filter,
                                                         const CaptureConfiguration& configuration, QueuePtr queue,
                                                         CaptureSource::ResultHandler onResult);
  ~X11CaptureStream() override;

  Result<void> updateConfiguration(const CaptureConfiguration& configuration) override;
  Result<void> updateFilter(const CaptureFilter& filter, const CaptureConfiguration& configuration) override;

 private:
  using Clock = std::chrono::steady_clock;

  X11CaptureStream(std::unique_ptr<Connection> connection, QueuePtr queue);

  // ---- the capture thread ---------------------------------------------------
  void run();
  void applyPending();
  // The root's size and the display's frame as they are now.
  void readDisplays();
  // Logs `problem` the first time this stream meets it.
  void report(const std::string& problem);
  void observe(const xcb_generic_event_t& event);
  // Takes one picture of the changes, the newest seen at `changeSeen` (steady
  // clock, ns); false when the stream can deliver no more.
  bool capture(std::int64_t changeSeen);
  // The picture of the region `region` (root pixels) into the shared image.
  std::optional<std::string> readDisplay(const xcb_rectangle_t& region);
  std::optional<std::string> composeWindows(const xcb_rectangle_t& region, std::int32_t pid);
  // `region`'s size from `window`'s pixmap at `x`, `y` (window pixels).
  std::optional<std::string> readWindow(xcb_window_t window, std::int16_t x, std::int16_t y,
                                        const xcb_rectangle_t& region);
  // The top-level windows of `pid` bottom to top, watched for damage.
  Result<std::vector<xcb_window_t>> members(std::int32_t pid);
  void watchDamage(const std::vector<xcb_window_t>& drawables);
  void deliver(CaptureResult result);
  std::optional<std::string> ensureSharedImage(std::size_t bytes);
  std::optional<std::string> ensureScratch(std::uint16_t width, std::uint16_t height);
  // The XRender picture formats of the screen's visuals; false without RENDER.
  bool readPictureFormats();
  void wake();

  std::unique_ptr<Connection> connection_;
  WindowTracker tracker_;
  QueuePtr queue_;
  std::shared_ptr<CaptureMailbox> mailbox_;
  UniqueFd wakeFd_;  // tells the thread to look at its pending changes
  std::thread thread_;

  std::mutex lock_;  // guards the pending changes and `stopping_`
  std::optional<CaptureConfiguration> pendingConfiguration_;
  std::optional<CaptureFilter> pendingFilter_;
  bool stopping_ = false;

  // The thread's own.
  CaptureFilter filter_;
  CaptureConfiguration configuration_;
  Rect displayFrame_;
  std::uint16_t rootWidth_ = 0, rootHeight_ = 0;  // follows RandR changes
  bool dirty_ = false;
  bool redirected_ = false;
  bool tracking_ = false;
  std::uint8_t damageEvent_ = 0;
  std::uint8_t randrEvent_ = 0;
  std::uint8_t randrNotifyEvent_ = 0;
  bool displaysChanged_ = false;
  std::map<xcb_window_t, xcb_damage_damage_t> damage_;
  std::unique_ptr<SharedImage> image_;
  xcb_pixmap_t scratch_ = XCB_NONE;
  xcb_gcontext_t gc_ = XCB_NONE;
  // Windows are composed with XRender, each read in its own picture format:
  // a 32-bit (ARGB) window cannot be copied into a 24-bit picture.
  std::map<xcb_visualid_t, xcb_render_pictformat_t> formats_;
  xcb_render_pictformat_t scratchFormat_ = XCB_NONE;
  xcb_render_picture_t scratchPicture_ = XCB_NONE;
  std::set<std::string> reported_;
  std::uint16_t scratchWidth_ = 0, scratchHeight_ = 0;
  Nv12Converter converter_;
};

}  // namespace corvalin::x11
