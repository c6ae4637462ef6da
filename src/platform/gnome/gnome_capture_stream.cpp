#include "platform/gnome/gnome_capture_stream.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "platform/gnome/gnome_error.h"
#include "platform/gnome/gnome_window_system.h"
#include "support/log.h"

namespace corvalin::gnome {

namespace {

constexpr const char* kScreenCast = "org.gnome.Mutter.ScreenCast";
constexpr const char* kScreenCastPath = "/org/gnome/Mutter/ScreenCast";
constexpr const char* kSessionInterface = "org.gnome.Mutter.ScreenCast.Session";
constexpr const char* kStreamInterface = "org.gnome.Mutter.ScreenCast.Stream";
constexpr std::uint32_t kCursorHidden = 0;
// Mutter sometimes records a still window's first picture before the
// consumer's buffers are ready, and it is lost; pausing and resuming makes
// it record a fresh one.
constexpr int kFirstFrameKickMs = 300;
constexpr int kMaxKicks = 3;
constexpr auto kNodeTimeout = std::chrono::seconds(5);
// A window listed a moment ago may not have its first buffer yet.
constexpr auto kCapturableWait = std::chrono::seconds(2);

Result<void> validate(const CaptureConfiguration& c) {
  const Rect& r = c.sourceRect;
  if (!std::isfinite(r.x) || !std::isfinite(r.y) || !std::isfinite(r.width) || !std::isfinite(r.height) ||
      r.width < 1 || r.height < 1) {
    return gnomeError(GnomeError::badConfiguration, "The capture rectangle must be finite and not empty");
  }
  if (c.width < 2 || c.height < 2 || c.width % 2 || c.height % 2 || c.width > 8192 || c.height > 8192) {
    return gnomeError(GnomeError::badConfiguration, "The capture size must be even, from 2 to 8192 pixels a side");
  }
  if (c.maxFramesPerSecond < 1) {
    return gnomeError(GnomeError::badConfiguration, "The frame rate must be at least 1 per second");
  }
  return {};
}

void initPipeWire() {
  static std::once_flag once;
  std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

// The monitors as capture and the window system number them: 1 for the
// primary, then the others in the shell's order.
std::optional<ShellMonitor> monitorFor(GnomeWindowSystem& windows, std::uint32_t displayID, bool* primary) {
  const auto monitors = windows.shellMonitors();
  if (displayID < 1 || displayID > monitors.size()) return std::nullopt;
  *primary = monitors[displayID - 1].primary;
  return monitors[displayID - 1];
}

int rounded(double v) {
  return static_cast<int>(std::lround(v));
}

}  // namespace

struct CaptureStream::Listener {
  spa_hook hook{};
  pw_stream_events events{};
};

CaptureGeometry windowGeometry(const Rect& source, const Rect& buffer, int outWidth, int outHeight) {
  CaptureGeometry g;
  g.x = rounded(source.x - buffer.x);
  g.y = rounded(source.y - buffer.y);
  g.width = std::max(1, rounded(source.width));
  g.height = std::max(1, rounded(source.height));
  g.outWidth = outWidth;
  g.outHeight = outHeight;
  return g;
}

void copyRegion(const std::uint8_t* image, int stride, int imageWidth, int imageHeight, const CaptureGeometry& g,
                std::vector<std::uint8_t>& out) {
  out.assign(static_cast<std::size_t>(g.width) * g.height * 4, 0);
  const int x0 = std::max(0, g.x), y0 = std::max(0, g.y);
  const int x1 = std::min(imageWidth, g.x + g.width), y1 = std::min(imageHeight, g.y + g.height);
  if (x1 <= x0 || y1 <= y0) return;
  for (int y = y0; y < y1; ++y) {
    std::memcpy(out.data() + (static_cast<std::size_t>(y - g.y) * g.width + (x0 - g.x)) * 4,
                image + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x0) * 4,
                static_cast<std::size_t>(x1 - x0) * 4);
  }
}

Result<std::unique_ptr<CaptureStream>> CaptureStream::start(std::shared_ptr<GnomeWindowSystem> windows,
                                                            const CaptureFilter& filter,
                                                            const CaptureConfiguration& configuration, QueuePtr queue,
                                                            CaptureSource::ResultHandler onResult) {
  if (auto valid = validate(configuration); !valid) return valid.error();
  std::unique_ptr<CaptureStream> stream(new CaptureStream(std::move(windows), std::move(queue)));
  stream->mailbox_->onResult = std::move(onResult);
  stream->filter_ = filter;
  auto geometry = stream->geometryFor(filter, configuration);
  if (!geometry) return geometry.error();
  stream->geometry_ = *geometry;
  auto bus = Bus::connect("corvalin.cast");
  if (!bus) return bus.error();
  stream->bus_ = std::move(bus.value());
  stream->shellWatch_ = stream->bus_->watchName(kScreenCast, [raw = stream.get()](bool owned) {
    if (!owned) raw->onShellGone();
  });
  if (auto recorded = stream->record(filter); !recorded) return recorded.error();
  std::uint32_t node = 0;
  {
    std::unique_lock guard(stream->nodeLock_);
    if (!stream->nodeArrived_.wait_for(guard, kNodeTimeout,
                                       [&] { return stream->node_.has_value() || stream->sessionClosed_; }) ||
        !stream->node_) {
      return gnomeError(GnomeError::streamFailed, "GNOME did not start the recording");
    }
    node = *stream->node_;
  }
  if (auto connected = stream->connectPipeWire(node, configuration.maxFramesPerSecond); !connected) {
    return connected.error();
  }
  return stream;
}

CaptureStream::CaptureStream(std::shared_ptr<GnomeWindowSystem> windows, QueuePtr queue)
    : windows_(std::move(windows)), queue_(std::move(queue)), mailbox_(std::make_shared<Mailbox>()) {}

CaptureStream::~CaptureStream() {
  {
    std::lock_guard guard(mailbox_->lock);
    mailbox_->open = false;
    mailbox_->waiting.reset();
  }
  if (loop_) pw_thread_loop_stop(loop_);
  if (stream_) pw_stream_destroy(stream_);
  if (core_) pw_core_disconnect(core_);
  if (context_) pw_context_destroy(context_);
  if (loop_) pw_thread_loop_destroy(loop_);
  if (bus_) {
    bus_->unwatchName(shellWatch_);
    for (const unsigned id : subscriptions_) bus_->unsubscribe(id);
    if (!session_.empty()) {
      static_cast<void>(bus_->call(kScreenCast, session_.c_str(), kSessionInterface, "Stop", nullptr, nullptr, 1000));
    }
    // Closing the connection ends whatever the call above did not.
    bus_.reset();
  }
}

Result<CaptureGeometry> CaptureStream::geometryFor(const CaptureFilter& filter,
                                                   const CaptureConfiguration& configuration) {
  bool primary = false;
  const auto monitor = monitorFor(*windows_, filter.displayID, &primary);
  if (!monitor)
    return gnomeError(GnomeError::noDisplay, "No display " + std::to_string(filter.displayID) + " to capture");
  const Rect& s = configuration.sourceRect;
  if (!filter.applicationPid) {
    CaptureGeometry g;
    g.x = rounded(s.x * monitor->scale);
    g.y = rounded(s.y * monitor->scale);
    g.width = std::max(1, rounded(s.width * monitor->scale));
    g.height = std::max(1, rounded(s.height * monitor->scale));
    g.outWidth = configuration.width;
    g.outHeight = configuration.height;
    return g;
  }
  const Rect source{monitor->frame.x + s.x, monitor->frame.y + s.y, s.width, s.height};
  const auto deadline = std::chrono::steady_clock::now() + kCapturableWait;
  for (;;) {
    const auto list = windows_->shellWindows();
    if (!list) return gnomeError(GnomeError::noExtension, "GNOME Shell's window list is not available");
    const ShellWindow* best = nullptr;
    double bestArea = -1;
    bool waiting = false;
    for (const auto& w : *list) {
      if (w.pid != *filter.applicationPid) continue;
      if (windowID_ && w.id != *windowID_) continue;
      if (!w.capturable) {
        waiting = true;
        continue;
      }
      const double area = intersectionArea(w.frame, source);
      if (area > bestArea) {
        best = &w;
        bestArea = area;
      }
    }
    if (best) {
      windowID_ = best->id;
      return windowGeometry(source, best->buffer, configuration.width, configuration.height);
    }
    if (!waiting || std::chrono::steady_clock::now() >= deadline) {
      return gnomeError(GnomeError::noWindow,
                        windowID_ ? "The window is gone" : "The application has no window to record");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

Result<void> CaptureStream::record(const CaptureFilter& filter) {
  auto session = bus_->call(kScreenCast, kScreenCastPath, kScreenCast, "CreateSession",
                            g_variant_new_parsed("(@a{sv} {},)"), "(o)");
  if (!session) return session.error();
  const char* sessionPath = nullptr;
  g_variant_get(session->get(), "(&o)", &sessionPath);
  session_ = sessionPath;
  subscriptions_.push_back(bus_->subscribe(kScreenCast, kSessionInterface, "Closed", session_.c_str(),
                                           [this](GVariant*) { onSessionClosed(); }));

  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "cursor-mode", g_variant_new_uint32(kCursorHidden));
  Result<Variant> recorded = gnomeError(GnomeError::callFailed, "");
  if (windowID_) {
    g_variant_builder_add(&options, "{sv}", "window-id", g_variant_new_uint64(*windowID_));
    recorded = bus_->call(kScreenCast, session_.c_str(), kSessionInterface, "RecordWindow",
                          g_variant_new("(a{sv})", &options), "(o)");
  } else {
    bool primary = false;
    const auto monitor = monitorFor(*windows_, filter.displayID, &primary);
    if (!monitor) {
      g_variant_builder_clear(&options);
      return gnomeError(GnomeError::noDisplay, "No display " + std::to_string(filter.displayID) + " to capture");
    }
    if (primary) {
      recorded = bus_->call(kScreenCast, session_.c_str(), kSessionInterface, "RecordMonitor",
                            g_variant_new("(sa{sv})", "", &options), "(o)");
    } else {
      const Rect& f = monitor->frame;
      recorded = bus_->call(
          kScreenCast, session_.c_str(), kSessionInterface, "RecordArea",
          g_variant_new("(iiiia{sv})", rounded(f.x), rounded(f.y), rounded(f.width), rounded(f.height), &options),
          "(o)");
    }
  }
  if (!recorded) return recorded.error();
  const char* streamPath = nullptr;
  g_variant_get(recorded->get(), "(&o)", &streamPath);
  streamPath_ = streamPath;
  subscriptions_.push_back(
      bus_->subscribe(kScreenCast, kStreamInterface, "PipeWireStreamAdded", streamPath_.c_str(), [this](GVariant* p) {
        guint32 node = 0;
        g_variant_get(p, "(u)", &node);
        std::lock_guard guard(nodeLock_);
        node_ = node;
        nodeArrived_.notify_all();
      }));
  auto started = bus_->call(kScreenCast, session_.c_str(), kSessionInterface, "Start", nullptr, nullptr);
  if (!started) return started.error();
  return {};
}

void CaptureStream::onSessionClosed() {
  {
    std::lock_guard guard(nodeLock_);
    sessionClosed_ = true;
    nodeArrived_.notify_all();
  }
  std::string reason = "GNOME ended the screen sharing";
  if (windowID_) {
    // Read anew: the extension's report of the close may not have come yet.
    windows_->invalidate();
    const auto list = windows_->shellWindows();
    const bool present =
        list && std::any_of(list->begin(), list->end(), [&](const ShellWindow& w) { return w.id == *windowID_; });
    if (!present) reason = "The window was closed";
  }
  deliver(capture::Gone{gnomeError(GnomeError::sessionClosed, reason)});
}

void CaptureStream::onShellGone() {
  {
    std::lock_guard guard(nodeLock_);
    sessionClosed_ = true;
    nodeArrived_.notify_all();
  }
  deliver(capture::Gone{gnomeError(GnomeError::sessionClosed, "GNOME Shell stopped")});
}

Result<void> CaptureStream::connectPipeWire(std::uint32_t node, int maxFramesPerSecond) {
  initPipeWire();
  loop_ = pw_thread_loop_new("corvalin.pw", nullptr);
  if (!loop_) return gnomeError(GnomeError::noPipeWire, "Can't start PipeWire's thread");
  context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
  if (!context_) return gnomeError(GnomeError::noPipeWire, "Can't create a PipeWire context");
  if (pw_thread_loop_start(loop_) < 0) return gnomeError(GnomeError::noPipeWire, "Can't start PipeWire's thread");
  pw_thread_loop_lock(loop_);
  core_ = pw_context_connect(context_, nullptr, 0);
  if (!core_) {
    pw_thread_loop_unlock(loop_);
    return gnomeError(GnomeError::noPipeWire, "Can't connect to PipeWire");
  }
  stream_ = pw_stream_new(core_, "corvalin-capture",
                          pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                            PW_KEY_MEDIA_ROLE, "Screen", nullptr));
  if (!stream_) {
    pw_thread_loop_unlock(loop_);
    return gnomeError(GnomeError::noPipeWire, "Can't create a PipeWire stream");
  }
  listener_ = std::make_unique<Listener>();
  listener_->events.version = PW_VERSION_STREAM_EVENTS;
  listener_->events.state_changed = [](void* data, pw_stream_state, pw_stream_state state, const char* error) {
    static_cast<CaptureStream*>(data)->onStateChanged(state, error);
  };
  listener_->events.param_changed = [](void* data, std::uint32_t id, const spa_pod* param) {
    static_cast<CaptureStream*>(data)->onParamChanged(id, param);
  };
  listener_->events.process = [](void* data) { static_cast<CaptureStream*>(data)->onProcess(); };
  pw_stream_add_listener(stream_, &listener_->hook, &listener_->events, this);
  kickTimer_ = pw_loop_add_timer(
      pw_thread_loop_get_loop(loop_),
      [](void* data, std::uint64_t) { static_cast<CaptureStream*>(data)->onKickTimer(); }, this);

  // Raw BGRx/BGRA in shared memory, any size (a window stream is as large as
  // its monitor), variable rate (damage) capped at the configured rate.
  std::uint8_t buffer[1024];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  spa_rectangle defaultSize{1920, 1080}, minSize{1, 1}, maxSize{8192, 8192};
  spa_fraction variable{0, 1}, fastest{1000, 1};
  const auto cap = static_cast<std::uint32_t>(maxFramesPerSecond);
  spa_fraction maxDefault{cap, 1}, maxMin{1, 1}, maxMax{cap, 1};
  const spa_pod* params[1];
  params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
      SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
      SPA_POD_CHOICE_ENUM_Id(3, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA),
      SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&defaultSize, &minSize, &maxSize),
      SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&variable, &variable, &fastest),
      SPA_FORMAT_VIDEO_maxFramerate, SPA_POD_CHOICE_RANGE_Fraction(&maxDefault, &maxMin, &maxMax)));
  const int connected = pw_stream_connect(
      stream_, PW_DIRECTION_INPUT, node,
      static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
  pw_thread_loop_unlock(loop_);
  if (connected < 0) {
    return gnomeError(GnomeError::noPipeWire,
                      std::string("Can't connect to the recording: ") + spa_strerror(connected));
  }
  return {};
}

void CaptureStream::onParamChanged(std::uint32_t id, const void* raw) {
  const auto* param = static_cast<const spa_pod*>(raw);
  if (!param || id != SPA_PARAM_Format) return;
  std::uint32_t mediaType = 0, mediaSubtype = 0;
  if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_video ||
      mediaSubtype != SPA_MEDIA_SUBTYPE_raw) {
    return;
  }
  spa_video_info_raw info{};
  if (spa_format_video_raw_parse(param, &info) < 0) return;
  imageWidth_ = static_cast<int>(info.size.width);
  imageHeight_ = static_cast<int>(info.size.height);
  std::uint8_t buffer[512];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  const spa_pod* params[3];
  params[0] = static_cast<const spa_pod*>(
      spa_pod_builder_add_object(&builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
                                 SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_dataType,
                                 SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
  params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
      SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
  params[2] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_VideoCrop),
      SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_region))));
  pw_stream_update_params(stream_, params, 3);
}

void CaptureStream::onStateChanged(int state, const char* error) {
  if (state == PW_STREAM_STATE_STREAMING && !streaming_) {
    streaming_ = true;
    if (frames_ == 0) {
      timespec due{0, kFirstFrameKickMs * 1'000'000L};
      pw_loop_update_timer(pw_thread_loop_get_loop(loop_), kickTimer_, &due, nullptr, false);
    }
    return;
  }
  if (state == PW_STREAM_STATE_ERROR || (state == PW_STREAM_STATE_UNCONNECTED && streaming_)) {
    if (gone_) return;
    gone_ = true;
    std::string text = "The recording stopped";
    if (error) text += std::string(": ") + error;
    deliver(capture::Gone{gnomeError(GnomeError::sessionClosed, text)});
  }
}

void CaptureStream::onKickTimer() {
  if (frames_ > 0 || kicks_ >= kMaxKicks || gone_) return;
  ++kicks_;
  log("capture: no picture " + std::to_string(kFirstFrameKickMs) + " ms after the start; asking GNOME for one");
  pw_stream_set_active(stream_, false);
  pw_stream_set_active(stream_, true);
  timespec due{0, kFirstFrameKickMs * 1'000'000L};
  pw_loop_update_timer(pw_thread_loop_get_loop(loop_), kickTimer_, &due, nullptr, false);
}

void CaptureStream::kick() {
  if (!loop_) return;
  pw_thread_loop_lock(loop_);
  if (stream_ && streaming_) {
    pw_stream_set_active(stream_, false);
    pw_stream_set_active(stream_, true);
  }
  pw_thread_loop_unlock(loop_);
}

void CaptureStream::onProcess() {
  // Only the newest picture matters.
  pw_buffer* newest = nullptr;
  while (pw_buffer* b = pw_stream_dequeue_buffer(stream_)) {
    if (newest) pw_stream_queue_buffer(stream_, newest);
    newest = b;
  }
  if (!newest) return;
  const std::int64_t seen = FrameTimes::now();
  spa_buffer* buffer = newest->buffer;
  spa_data& data = buffer->datas[0];
  const auto* header =
      static_cast<spa_meta_header*>(spa_buffer_find_meta_data(buffer, SPA_META_Header, sizeof(spa_meta_header)));
  // Empty buffers carry only cursor updates.
  if (!data.data || !data.chunk || data.chunk->size == 0 || (data.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) ||
      (header && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED)) || imageWidth_ <= 0) {
    pw_stream_queue_buffer(stream_, newest);
    return;
  }
  const int stride = data.chunk->stride > 0 ? data.chunk->stride : imageWidth_ * 4;
  int cropX = 0, cropY = 0, cropWidth = imageWidth_, cropHeight = imageHeight_;
  if (const auto* crop =
          static_cast<spa_meta_region*>(spa_buffer_find_meta_data(buffer, SPA_META_VideoCrop, sizeof(spa_meta_region)));
      crop && crop->region.size.width > 0 && crop->region.size.height > 0) {
    cropX = std::clamp(crop->region.position.x, 0, imageWidth_ - 1);
    cropY = std::clamp(crop->region.position.y, 0, imageHeight_ - 1);
    cropWidth = std::min(static_cast<int>(crop->region.size.width), imageWidth_ - cropX);
    cropHeight = std::min(static_cast<int>(crop->region.size.height), imageHeight_ - cropY);
  }
  const auto* image = static_cast<const std::uint8_t*>(data.data) + data.chunk->offset +
                      static_cast<std::size_t>(cropY) * stride + static_cast<std::size_t>(cropX) * 4;
  CaptureGeometry g;
  {
    std::lock_guard guard(geometryLock_);
    g = geometry_;
  }
  const std::uint8_t* pixels = nullptr;
  int pixelStride = 0;
  if (g.x >= 0 && g.y >= 0 && g.x + g.width <= cropWidth && g.y + g.height <= cropHeight) {
    pixels = image + static_cast<std::size_t>(g.y) * stride + static_cast<std::size_t>(g.x) * 4;
    pixelStride = stride;
  } else {
    copyRegion(image, stride, cropWidth, cropHeight, g, scratch_);
    pixels = scratch_.data();
    pixelStride = g.width * 4;
  }
  const std::int64_t captured = FrameTimes::now();
  auto picture = converter_.convert(pixels, pixelStride, g.width, g.height, g.outWidth, g.outHeight);
  pw_stream_queue_buffer(stream_, newest);
  ++frames_;
  if (!picture) {
    deliver(capture::TemporaryFailure{"Can't convert the picture: " + picture.error().text});
    return;
  }
  picture->times() = FrameTimes{seen, captured, FrameTimes::now()};
  deliver(capture::Frame{std::move(picture.value())});
}

void CaptureStream::deliver(CaptureResult result) {
  {
    std::lock_guard guard(mailbox_->lock);
    if (!mailbox_->open) return;
    const bool posted = mailbox_->waiting.has_value();
    // A Gone is never replaced; a newer picture replaces an older one.
    if (posted && std::holds_alternative<capture::Gone>(*mailbox_->waiting)) return;
    mailbox_->waiting = std::move(result);
    if (posted) return;
  }
  queue_->post([weak = std::weak_ptr(mailbox_)] {
    const auto mailbox = weak.lock();
    if (!mailbox) return;
    std::optional<CaptureResult> taken;
    CaptureSource::ResultHandler handler;
    {
      std::lock_guard guard(mailbox->lock);
      if (!mailbox->open || !mailbox->waiting) return;
      taken = std::exchange(mailbox->waiting, std::nullopt);
      handler = mailbox->onResult;
    }
    if (handler) handler(std::move(*taken));
  });
}

Result<void> CaptureStream::updateConfiguration(const CaptureConfiguration& configuration) {
  if (auto valid = validate(configuration); !valid) return valid;
  auto geometry = geometryFor(filter_, configuration);
  if (!geometry) return geometry.error();
  bool changed = false;
  {
    std::lock_guard guard(geometryLock_);
    changed = geometry_ != *geometry;
    geometry_ = *geometry;
  }
  // A still window sends no picture by itself: ask for one in the new shape.
  if (changed) kick();
  return {};
}

Result<void> CaptureStream::updateFilter(const CaptureFilter& filter, const CaptureConfiguration& configuration) {
  if (filter.applicationPid != filter_.applicationPid) {
    return gnomeError(GnomeError::badConfiguration, "A recording can't change to another application");
  }
  if (!filter.applicationPid && filter.displayID != filter_.displayID) {
    return gnomeError(GnomeError::badConfiguration, "A recording can't change to another display");
  }
  // Checked before anything changes, so a refused pair leaves both as they were.
  if (auto valid = validate(configuration); !valid) return valid;
  if (auto geometry = geometryFor(filter, configuration); !geometry) return geometry.error();
  // A window stream follows its window to any display; only the origin of
  // the source rectangle changes.
  filter_ = filter;
  return updateConfiguration(configuration);
}

}  // namespace corvalin::gnome
