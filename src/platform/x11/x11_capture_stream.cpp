#include "platform/x11/x11_capture_stream.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/composite.h>
#include <xcb/randr.h>
#include <xcb/render.h>
#include <xcb/shm.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <set>

#include "picture/frame_pacer.h"
#include "platform/x11/x11_error.h"
#include "support/log.h"

namespace corvalin::x11 {

namespace {

constexpr const char* kDomain = "Capture";
constexpr std::uint32_t kAllPlanes = 0xFFFFFFFF;

Error lostServer() {
  return x11Error(X11Error::connectionLost, "Lost the connection to the X server");
}
Error noDisplay(std::uint32_t id) {
  return Error{kDomain, 5, "No display " + std::to_string(id) + " to capture"};
}

std::optional<CaptureDisplay> findDisplay(const std::vector<CaptureDisplay>& displays, std::uint32_t id) {
  for (const CaptureDisplay& display : displays) {
    if (display.displayID == id) return display;
  }
  return std::nullopt;
}

Result<void> validate(const CaptureConfiguration& c) {
  const Rect& r = c.sourceRect;
  if (!std::isfinite(r.x) || !std::isfinite(r.y) || !std::isfinite(r.width) || !std::isfinite(r.height) ||
      r.width <= 0 || r.height <= 0) {
    return Error{kDomain, 10, "The capture rectangle must be finite and not empty"};
  }
  if (c.width < 2 || c.height < 2 || c.width % 2 || c.height % 2 || c.width > 8192 || c.height > 8192) {
    return Error{kDomain, 11, "The capture size must be even, from 2 to 8192 pixels a side"};
  }
  if (c.maxFramesPerSecond < 1) return Error{kDomain, 12, "The frame rate must be at least 1 per second"};
  return {};
}

bool extensionPresent(xcb_connection_t* c, xcb_extension_t* extension) {
  const xcb_query_extension_reply_t* data = xcb_get_extension_data(c, extension);
  return data && data->present;
}

std::string describeError(const xcb_generic_error_t& error) {
  return "X error " + std::to_string(error.error_code) + " (request " + std::to_string(error.major_code) + "." +
         std::to_string(error.minor_code) + ")";
}

}  // namespace

std::vector<CaptureDisplay> readCaptureDisplays(const Connection& connection) {
  xcb_connection_t* c = connection.get();
  std::vector<CaptureDisplay> displays;
  if (connection.hasRandr()) {
    auto monitors = fetch<xcb_randr_get_monitors_reply_t>(c, xcb_randr_get_monitors_reply,
                                                          xcb_randr_get_monitors(c, connection.root(), 1));
    if (monitors) {
      for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem;
           xcb_randr_monitor_info_next(&it)) {
        const xcb_randr_monitor_info_t* m = it.data;
        const xcb_randr_output_t* outputs = xcb_randr_monitor_info_outputs(m);
        CaptureDisplay display;
        display.displayID = m->nOutput > 0 ? outputs[0] : m->name;
        display.frame = {static_cast<double>(m->x), static_cast<double>(m->y), static_cast<double>(m->width),
                         static_cast<double>(m->height)};
        display.scale = 1;
        if (m->primary) {
          displays.insert(displays.begin(), display);
        } else {
          displays.push_back(display);
        }
      }
    }
  }
  if (displays.empty()) {
    const xcb_screen_t& s = connection.screen();
    displays.push_back({1, {0, 0, static_cast<double>(s.width_in_pixels), static_cast<double>(s.height_in_pixels)}, 1});
  }
  return displays;
}

// ---- Owner side -------------------------------------------------------------

Result<std::unique_ptr<X11CaptureStream>> X11CaptureStream::start(const std::string& display,
                                                                  const CaptureFilter& filter,
                                                                  const CaptureConfiguration& configuration,
                                                                  QueuePtr queue,
                                                                  CaptureSource::ResultHandler onResult) {
  if (auto valid = validate(configuration); !valid) return valid.error();
  auto connection = Connection::open(display);
  if (!connection) return connection.error();
  xcb_connection_t* c = connection.value()->get();
  if (!extensionPresent(c, &xcb_composite_id) || !extensionPresent(c, &xcb_shm_id) ||
      !extensionPresent(c, &xcb_damage_id)) {
    return Error{kDomain, 2, "The X server lacks Composite, MIT-SHM or DAMAGE, which capture needs"};
  }
  // Both extensions want their version asked before any other request.
  auto composite = fetch<xcb_composite_query_version_reply_t>(c, xcb_composite_query_version_reply,
                                                              xcb_composite_query_version(c, 0, 4));
  auto damage =
      fetch<xcb_damage_query_version_reply_t>(c, xcb_damage_query_version_reply, xcb_damage_query_version(c, 1, 1));
  if (!composite || (composite->major_version == 0 && composite->minor_version < 2) || !damage) {
    return Error{kDomain, 2, "The X server's Composite or DAMAGE extension is too old for capture"};
  }
  if (!extensionPresent(c, &xcb_render_id)) return Error{kDomain, 2, "The X server lacks RENDER, which capture needs"};
  const auto displays = readCaptureDisplays(*connection.value());
  const auto chosen = findDisplay(displays, filter.displayID);
  if (!chosen) return noDisplay(filter.displayID);

  std::unique_ptr<X11CaptureStream> stream(new X11CaptureStream(std::move(connection.value()), std::move(queue)));
  stream->filter_ = filter;
  stream->configuration_ = configuration;
  stream->displayFrame_ = chosen->frame;
  stream->rootWidth_ = stream->connection_->screen().width_in_pixels;
  stream->rootHeight_ = stream->connection_->screen().height_in_pixels;
  if (!stream->readPictureFormats()) return Error{kDomain, 2, "The X server's RENDER extension is too old for capture"};
  stream->damageEvent_ = xcb_get_extension_data(c, &xcb_damage_id)->first_event + XCB_DAMAGE_NOTIFY;
  stream->wakeFd_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!stream->wakeFd_) return Error{kDomain, 3, "Can't create the capture thread's wake-up"};
  stream->mailbox_->wakeFd = stream->wakeFd_.get();
  stream->mailbox_->onResult = std::move(onResult);
  if (auto image = stream->ensureSharedImage(static_cast<std::size_t>(stream->connection_->screen().width_in_pixels) *
                                             stream->connection_->screen().height_in_pixels * 4)) {
    return Error{kDomain, 3, *image};
  }
  if (stream->connection_->hasRandr()) {
    const std::uint8_t first = xcb_get_extension_data(c, &xcb_randr_id)->first_event;
    stream->randrEvent_ = first + XCB_RANDR_SCREEN_CHANGE_NOTIFY;
    stream->randrNotifyEvent_ = first + XCB_RANDR_NOTIFY;
    // Monitors come and go with outputs and CRTCs as well as with the root's
    // size.
    xcb_randr_select_input(c, stream->connection_->root(),
                           XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                               XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE | XCB_RANDR_NOTIFY_MASK_RESOURCE_CHANGE);
  }
  stream->tracker_.setEventObserver([raw = stream.get()](const xcb_generic_event_t& event) { raw->observe(event); });
  stream->thread_ = std::thread([raw = stream.get()] { raw->run(); });
  return stream;
}

X11CaptureStream::X11CaptureStream(std::unique_ptr<Connection> connection, QueuePtr queue)
    : connection_(std::move(connection)),
      tracker_(*connection_),
      queue_(std::move(queue)),
      mailbox_(std::make_shared<CaptureMailbox>()) {}

X11CaptureStream::~X11CaptureStream() {
  {
    std::lock_guard guard(mailbox_->lock);
    mailbox_->open = false;
    mailbox_->waiting.reset();
    mailbox_->wakeFd = -1;
  }
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  wake();
  if (thread_.joinable()) thread_.join();
  xcb_connection_t* c = connection_->get();
  for (const auto& [drawable, damage] : damage_) xcb_damage_destroy(c, damage);
  if (scratchPicture_ != XCB_NONE) xcb_render_free_picture(c, scratchPicture_);
  if (scratch_ != XCB_NONE) xcb_free_pixmap(c, scratch_);
  if (gc_ != XCB_NONE) xcb_free_gc(c, gc_);
  image_.reset();
  xcb_flush(c);
  // Closing the connection ends the redirection of the windows.
}

void X11CaptureStream::wake() {
  if (!wakeFd_) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(wakeFd_.get(), &one, sizeof one);
}

Result<void> X11CaptureStream::updateConfiguration(const CaptureConfiguration& configuration) {
  if (auto valid = validate(configuration); !valid) return valid;
  {
    std::lock_guard guard(lock_);
    pendingConfiguration_ = configuration;
  }
  wake();
  return {};
}

Result<void> X11CaptureStream::updateFilter(const CaptureFilter& filter, const CaptureConfiguration& configuration) {
  if (auto valid = validate(configuration); !valid) return valid;
  // Checked on a connection of its own: this one belongs to the thread.
  auto connection = Connection::open(connection_->displayName());
  if (!connection) return connection.error();
  if (!findDisplay(readCaptureDisplays(*connection.value()), filter.displayID)) return noDisplay(filter.displayID);
  {
    // Under one lock: the thread takes both at once.
    std::lock_guard guard(lock_);
    pendingFilter_ = filter;
    pendingConfiguration_ = configuration;
  }
  wake();
  return {};
}

// ---- The capture thread -----------------------------------------------------

void X11CaptureStream::applyPending() {
  std::optional<CaptureConfiguration> configuration;
  std::optional<CaptureFilter> filter;
  {
    std::lock_guard guard(lock_);
    configuration = std::exchange(pendingConfiguration_, std::nullopt);
    filter = std::exchange(pendingFilter_, std::nullopt);
  }
  if (configuration && *configuration != configuration_) {
    configuration_ = *configuration;
    dirty_ = true;
  }
  if (filter && *filter != filter_) {
    filter_ = *filter;
    dirty_ = true;
  }
  // Monitors set with RandR 1.5 change without any event: an update from
  // the owner (who saw the change in its poll) reads them again too.
  if (configuration || filter || displaysChanged_) {
    if (displaysChanged_) dirty_ = true;
    displaysChanged_ = false;
    const Rect before = displayFrame_;
    readDisplays();
    if (displayFrame_ != before) dirty_ = true;
  }
}

void X11CaptureStream::readDisplays() {
  xcb_connection_t* c = connection_->get();
  const auto rootCookie = xcb_get_geometry(c, connection_->root());
  if (const auto display = findDisplay(readCaptureDisplays(*connection_), filter_.displayID)) {
    displayFrame_ = display->frame;
  } else {
    displayFrame_ = Rect{};
  }
  if (auto root = fetch<xcb_get_geometry_reply_t>(c, xcb_get_geometry_reply, rootCookie)) {
    rootWidth_ = root->width;
    rootHeight_ = root->height;
  }
}

void X11CaptureStream::report(const std::string& problem) {
  if (reported_.size() < 32 && reported_.insert(problem).second) log("capture: " + problem);
}

void X11CaptureStream::observe(const xcb_generic_event_t& event) {
  const std::uint8_t type = event.response_type & 0x7f;
  if (type == damageEvent_) {
    const auto& e = reinterpret_cast<const xcb_damage_notify_event_t&>(event);
    for (const auto& [drawable, damage] : damage_) {
      if (damage == e.damage) dirty_ = true;
    }
    return;
  }
  if (randrEvent_ && (type == randrEvent_ || type == randrNotifyEvent_)) {
    displaysChanged_ = true;
    return;
  }
  // In a window stream, windows that map, unmap, move or restack change the
  // composition even when their pixels do not.
  if (filter_.applicationPid && (type == XCB_CONFIGURE_NOTIFY || type == XCB_MAP_NOTIFY || type == XCB_UNMAP_NOTIFY ||
                                 type == XCB_DESTROY_NOTIFY || type == XCB_REPARENT_NOTIFY)) {
    dirty_ = true;
  }
}

void X11CaptureStream::run() {
  xcb_connection_t* c = connection_->get();
  if (filter_.applicationPid) {
    static_cast<void>(members(*filter_.applicationPid));
  } else {
    watchDamage({connection_->root()});
  }
  // The first picture is taken at once, without waiting for damage: a
  // window already on screen kept its pixels when it was redirected, and
  // whatever redirection left blank is repainted, damaged and sent a moment
  // later.
  dirty_ = true;
  FramePacer pacer(configuration_.maxFramesPerSecond);
  std::int64_t changeSeen = 0;  // the newest change, the one the next picture shows
  for (;;) {
    {
      std::lock_guard guard(lock_);
      if (stopping_) return;
    }
    if (!connection_->healthy()) {
      deliver(capture::Gone{lostServer()});
      return;
    }
    tracker_.takeEvents(false);
    applyPending();
    pacer.setRate(configuration_.maxFramesPerSecond);
    const auto now = Clock::now();
    if (dirty_) {
      dirty_ = false;
      changeSeen = FrameTimes::now();
      pacer.changed(now);
    }
    bool consumerBusy;
    {
      std::lock_guard guard(mailbox_->lock);
      consumerBusy = mailbox_->waiting.has_value();
    }
    if (pacer.pending() && !consumerBusy && pacer.due() <= now) {
      pacer.took(now);
      if (!capture(changeSeen)) return;
      continue;
    }
    timespec wait{};
    timespec* timeout = nullptr;  // until an event or a wake-up
    if (pacer.pending() && !consumerBusy) {
      const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(pacer.due() - now).count();
      wait.tv_sec = static_cast<time_t>(left / 1'000'000'000);
      wait.tv_nsec = static_cast<long>(left % 1'000'000'000);
      timeout = &wait;
    }
    pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {wakeFd_.get(), POLLIN, 0}};
    if (::ppoll(fds, 2, timeout, nullptr) < 0 && errno != EINTR) {
      deliver(capture::Gone{Error{kDomain, 4, "Capture stopped waiting for the X server"}});
      return;
    }
    if (fds[1].revents) {
      std::uint64_t count;
      [[maybe_unused]] const auto read = ::read(wakeFd_.get(), &count, sizeof count);
    }
    if (fds[0].revents) tracker_.takeEvents(true);
  }
}

void X11CaptureStream::watchDamage(const std::vector<xcb_window_t>& drawables) {
  xcb_connection_t* c = connection_->get();
  const std::set<xcb_window_t> wanted(drawables.begin(), drawables.end());
  for (auto it = damage_.begin(); it != damage_.end();) {
    if (wanted.contains(it->first)) {
      ++it;
    } else {
      xcb_damage_destroy(c, it->second);
      it = damage_.erase(it);
    }
  }
  for (const xcb_window_t drawable : wanted) {
    if (damage_.contains(drawable)) continue;
    const xcb_damage_damage_t damage = xcb_generate_id(c);
    // A window that went meanwhile only earns an error event, read and
    // dropped with the others.
    xcb_damage_create(c, damage, drawable, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
    damage_[drawable] = damage;
  }
}

std::optional<std::string> X11CaptureStream::ensureSharedImage(std::size_t bytes) {
  if (image_ && image_->size() >= bytes) return std::nullopt;
  image_.reset();
  auto image = SharedImage::create(connection_->get(), bytes);
  if (!image) return image.error().text;
  image_ = std::move(image.value());
  return std::nullopt;
}

bool X11CaptureStream::readPictureFormats() {
  xcb_connection_t* c = connection_->get();
  auto version =
      fetch<xcb_render_query_version_reply_t>(c, xcb_render_query_version_reply, xcb_render_query_version(c, 0, 11));
  if (!version || (version->major_version == 0 && version->minor_version < 1)) return false;
  auto formats = fetch<xcb_render_query_pict_formats_reply_t>(c, xcb_render_query_pict_formats_reply,
                                                              xcb_render_query_pict_formats(c));
  if (!formats) return false;
  for (auto screen = xcb_render_query_pict_formats_screens_iterator(formats.get()); screen.rem;
       xcb_render_pictscreen_next(&screen)) {
    for (auto depth = xcb_render_pictscreen_depths_iterator(screen.data); depth.rem;
         xcb_render_pictdepth_next(&depth)) {
      for (auto visual = xcb_render_pictdepth_visuals_iterator(depth.data); visual.rem;
           xcb_render_pictvisual_next(&visual)) {
        formats_[visual.data->visual] = visual.data->format;
      }
    }
  }
  const auto root = formats_.find(connection_->screen().root_visual);
  if (root == formats_.end()) return false;
  scratchFormat_ = root->second;
  return true;
}

std::optional<std::string> X11CaptureStream::ensureScratch(std::uint16_t width, std::uint16_t height) {
  xcb_connection_t* c = connection_->get();
  if (scratch_ != XCB_NONE && scratchWidth_ == width && scratchHeight_ == height) return std::nullopt;
  if (scratchPicture_ != XCB_NONE) xcb_render_free_picture(c, scratchPicture_);
  if (scratch_ != XCB_NONE) xcb_free_pixmap(c, scratch_);
  scratchPicture_ = XCB_NONE;
  scratch_ = xcb_generate_id(c);
  Reply<xcb_generic_error_t> error(xcb_request_check(
      c, xcb_create_pixmap_checked(c, connection_->screen().root_depth, scratch_, connection_->root(), width, height)));
  if (error) {
    scratch_ = XCB_NONE;
    return "Can't make a " + std::to_string(width) + "x" + std::to_string(height) +
           " picture: " + describeError(*error);
  }
  scratchPicture_ = xcb_generate_id(c);
  xcb_render_create_picture(c, scratchPicture_, scratch_, scratchFormat_, 0, nullptr);
  if (gc_ == XCB_NONE) {
    gc_ = xcb_generate_id(c);
    const std::uint32_t values[] = {connection_->screen().black_pixel, 0};
    xcb_create_gc(c, gc_, scratch_, XCB_GC_FOREGROUND | XCB_GC_GRAPHICS_EXPOSURES, values);
  }
  scratchWidth_ = width;
  scratchHeight_ = height;
  return std::nullopt;
}

bool X11CaptureStream::capture(std::int64_t changeSeen) {
  if (displayFrame_.width <= 0 || displayFrame_.height <= 0) {
    // Not the end: a window stream's owner moves it to a display still
    // there, and a display stream's owner gives the display time to return.
    deliver(capture::TemporaryFailure{"The captured display is not connected"});
    return true;
  }
  // The source rectangle in root pixels, kept on its display and the root.
  const Rect& s = configuration_.sourceRect;
  const double left = std::max({displayFrame_.minX() + s.minX(), displayFrame_.minX(), 0.0});
  const double top = std::max({displayFrame_.minY() + s.minY(), displayFrame_.minY(), 0.0});
  const double right = std::min({displayFrame_.minX() + s.maxX(), displayFrame_.maxX(), double(rootWidth_)});
  const double bottom = std::min({displayFrame_.minY() + s.maxY(), displayFrame_.maxY(), double(rootHeight_)});
  const int x = static_cast<int>(std::lround(left)), y = static_cast<int>(std::lround(top));
  const int width = static_cast<int>(std::lround(right)) - x, height = static_cast<int>(std::lround(bottom)) - y;
  if (width < 1 || height < 1) {
    deliver(capture::TemporaryFailure{"The capture rectangle lies outside its display"});
    return true;
  }
  const xcb_rectangle_t region{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                               static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height)};
  if (auto failed = ensureSharedImage(static_cast<std::size_t>(width) * height * 4)) {
    deliver(capture::TemporaryFailure{*failed});
    return true;
  }

  const std::optional<std::string> failed =
      filter_.applicationPid ? composeWindows(region, *filter_.applicationPid) : readDisplay(region);
  if (!connection_->healthy()) {
    deliver(capture::Gone{lostServer()});
    return false;
  }
  if (failed) {
    deliver(capture::TemporaryFailure{*failed});
    return true;
  }
  const std::int64_t captured = FrameTimes::now();
  auto picture =
      converter_.convert(image_->data(), width * 4, width, height, configuration_.width, configuration_.height);
  if (!picture) {
    deliver(capture::TemporaryFailure{"Can't convert the picture: " + picture.error().text});
    return true;
  }
  picture->times() = FrameTimes{changeSeen, captured, FrameTimes::now()};
  deliver(capture::Frame{std::move(picture.value())});
  return true;
}

std::optional<std::string> X11CaptureStream::readDisplay(const xcb_rectangle_t& region) {
  xcb_connection_t* c = connection_->get();
  watchDamage({connection_->root()});
  // After a window stream, the tracker still gets the root's events: read
  // them, so what it keeps about windows is pruned.
  if (tracking_ && !tracker_.refresh()) return "Can't read the window list";
  // Drawing from here on reports new damage.
  for (const auto& [drawable, damage] : damage_) xcb_damage_subtract(c, damage, XCB_NONE, XCB_NONE);
  xcb_generic_error_t* error = nullptr;
  Reply<xcb_shm_get_image_reply_t> reply(
      xcb_shm_get_image_reply(c,
                              xcb_shm_get_image(c, connection_->root(), region.x, region.y, region.width, region.height,
                                                kAllPlanes, XCB_IMAGE_FORMAT_Z_PIXMAP, image_->segment(), 0),
                              &error));
  Reply<xcb_generic_error_t> held(error);
  if (!reply) return "Can't read the screen: " + (held ? describeError(*held) : std::string("no answer"));
  return std::nullopt;
}

Result<std::vector<xcb_window_t>> X11CaptureStream::members(std::int32_t pid) {
  xcb_connection_t* c = connection_->get();
  // Windows are followed only once a window stream needs them: a display
  // stream has no use for their events.
  if (!tracking_ && !(tracking_ = tracker_.start())) return Error{kDomain, 3, "Can't follow the X server's windows"};
  if (!redirected_) {
    // Every top-level window keeps its own pixmap from now on (the server
    // still paints the screen as before): covered parts stay readable.
    Reply<xcb_generic_error_t> error(xcb_request_check(
        c, xcb_composite_redirect_subwindows_checked(c, connection_->root(), XCB_COMPOSITE_REDIRECT_AUTOMATIC)));
    if (error) return Error{kDomain, 6, "Can't redirect the windows for capture: " + describeError(*error)};
    redirected_ = true;
  }
  if (!tracker_.refresh()) return Error{kDomain, 7, "Can't read the window list"};

  // The process's top-level windows: frames of its managed windows on this
  // desktop, and its menus, popups and tooltips.
  std::set<xcb_window_t> members;
  const auto desktop = tracker_.currentDesktop();
  for (const xcb_window_t w : tracker_.stackingBottomToTop()) {
    const WindowState* s = tracker_.find(w);
    if (!s || !s->exists || s->hidden || s->pid != pid || !onDesktop(*s, desktop)) continue;
    if (const auto top = tracker_.topLevelOf(w)) members.insert(*top);
  }
  for (const xcb_window_t w : tracker_.popupsFrontToBack()) {
    const WindowState* s = tracker_.find(w);
    if (s && s->exists && s->pid == pid) members.insert(w);
  }
  std::vector<xcb_window_t> ordered;
  for (const xcb_window_t w : tracker_.rootChildrenBottomToTop()) {
    if (members.contains(w)) ordered.push_back(w);
  }
  watchDamage(ordered);
  return ordered;
}

std::optional<std::string> X11CaptureStream::composeWindows(const xcb_rectangle_t& region, std::int32_t pid) {
  xcb_connection_t* c = connection_->get();
  auto found = members(pid);
  if (!found) return found.error().text;
  const std::vector<xcb_window_t>& ordered = found.value();

  std::vector<xcb_get_geometry_cookie_t> geometryCookies;
  std::vector<xcb_get_window_attributes_cookie_t> attributeCookies;
  for (const xcb_window_t w : ordered) {
    geometryCookies.push_back(xcb_get_geometry(c, w));
    attributeCookies.push_back(xcb_get_window_attributes(c, w));
  }
  std::vector<Reply<xcb_get_geometry_reply_t>> geometries;
  std::vector<Reply<xcb_get_window_attributes_reply_t>> attributes;
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    geometries.push_back(fetch<xcb_get_geometry_reply_t>(c, xcb_get_geometry_reply, geometryCookies[i]));
    attributes.push_back(
        fetch<xcb_get_window_attributes_reply_t>(c, xcb_get_window_attributes_reply, attributeCookies[i]));
  }
  // One window covering the whole region (no popup open): read it straight
  // from its pixmap, without composing over black first (two fewer passes
  // over the picture in the server). Any depth reads as 32 bits a pixel.
  if (ordered.size() == 1 && geometries[0]) {
    const auto& g = *geometries[0];
    const int ww = g.width + 2 * g.border_width, wh = g.height + 2 * g.border_width;
    if (g.x <= region.x && g.y <= region.y && g.x + ww >= region.x + region.width &&
        g.y + wh >= region.y + region.height) {
      return readWindow(ordered[0], static_cast<std::int16_t>(region.x - g.x),
                        static_cast<std::int16_t>(region.y - g.y), region);
    }
  }
  if (auto failed = ensureScratch(region.width, region.height)) return failed;
  const xcb_rectangle_t whole{0, 0, region.width, region.height};
  xcb_poly_fill_rectangle(c, scratch_, gc_, 1, &whole);
  for (const auto& [drawable, damage] : damage_) xcb_damage_subtract(c, damage, XCB_NONE, XCB_NONE);

  struct Checks {
    xcb_void_cookie_t named, pictured, composed;
  };
  std::vector<Checks> checks;
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    const auto& geometry = geometries[i];
    if (!geometry || !attributes[i]) continue;  // gone meanwhile
    // The pixmap covers the window with its border.
    const int wx = geometry->x, wy = geometry->y;
    const int ww = geometry->width + 2 * geometry->border_width, wh = geometry->height + 2 * geometry->border_width;
    const int x0 = std::max(wx, int(region.x)), y0 = std::max(wy, int(region.y));
    const int x1 = std::min(wx + ww, region.x + int(region.width)),
              y1 = std::min(wy + wh, region.y + int(region.height));
    if (x1 <= x0 || y1 <= y0) continue;
    const auto format = formats_.find(attributes[i]->visual);
    if (format == formats_.end()) {
      report("window " + std::to_string(ordered[i]) + " has a visual without a picture format; it is left out");
      continue;
    }
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    const xcb_render_picture_t picture = xcb_generate_id(c);
    Checks check;
    check.named = xcb_composite_name_window_pixmap_checked(c, ordered[i], pixmap);
    check.pictured = xcb_render_create_picture_checked(c, picture, pixmap, format->second, 0, nullptr);
    // Over what lies below, as a compositing desktop shows a window with
    // an alpha channel; an opaque window is copied as it is.
    check.composed =
        xcb_render_composite_checked(c, XCB_RENDER_PICT_OP_OVER, picture, XCB_NONE, scratchPicture_,
                                     static_cast<std::int16_t>(x0 - wx), static_cast<std::int16_t>(y0 - wy), 0, 0,
                                     static_cast<std::int16_t>(x0 - region.x), static_cast<std::int16_t>(y0 - region.y),
                                     static_cast<std::uint16_t>(x1 - x0), static_cast<std::uint16_t>(y1 - y0));
    xcb_render_free_picture(c, picture);
    xcb_free_pixmap(c, pixmap);
    checks.push_back(check);
  }
  xcb_generic_error_t* error = nullptr;
  Reply<xcb_shm_get_image_reply_t> reply(
      xcb_shm_get_image_reply(c,
                              xcb_shm_get_image(c, scratch_, 0, 0, region.width, region.height, kAllPlanes,
                                                XCB_IMAGE_FORMAT_Z_PIXMAP, image_->segment(), 0),
                              &error));
  Reply<xcb_generic_error_t> held(error);
  // Answered already (the picture came after them): no round trip. A window
  // that unmapped or went meanwhile has no pixmap to name; it is left out,
  // and its unmapping makes the next picture anyway. Any other refusal
  // leaves a window out of the picture: say so, once.
  for (const Checks& check : checks) {
    Reply<xcb_generic_error_t> named(xcb_request_check(c, check.named));
    Reply<xcb_generic_error_t> pictured(xcb_request_check(c, check.pictured));
    Reply<xcb_generic_error_t> composed(xcb_request_check(c, check.composed));
    if (named) continue;
    if (pictured) report("a window was left out of the picture: " + describeError(*pictured));
    if (composed) report("a window was left out of the picture: " + describeError(*composed));
  }
  if (!reply) return "Can't read the composed picture: " + (held ? describeError(*held) : std::string("no answer"));
  return std::nullopt;
}

std::optional<std::string> X11CaptureStream::readWindow(xcb_window_t window, std::int16_t x, std::int16_t y,
                                                        const xcb_rectangle_t& region) {
  xcb_connection_t* c = connection_->get();
  for (const auto& [drawable, damage] : damage_) xcb_damage_subtract(c, damage, XCB_NONE, XCB_NONE);
  const xcb_pixmap_t pixmap = xcb_generate_id(c);
  const auto named = xcb_composite_name_window_pixmap_checked(c, window, pixmap);
  xcb_generic_error_t* error = nullptr;
  Reply<xcb_shm_get_image_reply_t> reply(
      xcb_shm_get_image_reply(c,
                              xcb_shm_get_image(c, pixmap, x, y, region.width, region.height, kAllPlanes,
                                                XCB_IMAGE_FORMAT_Z_PIXMAP, image_->segment(), 0),
                              &error));
  Reply<xcb_generic_error_t> held(error);
  xcb_free_pixmap(c, pixmap);
  // Answered already (the picture came after it): no round trip. A window
  // that unmapped meanwhile has no pixmap; its unmapping makes the next
  // picture.
  Reply<xcb_generic_error_t> unnamed(xcb_request_check(c, named));
  if (!reply) return "Can't read the window: " + (held ? describeError(*held) : std::string("no answer"));
  return std::nullopt;
}

void X11CaptureStream::deliver(CaptureResult result) {
  {
    std::lock_guard guard(mailbox_->lock);
    if (!mailbox_->open) return;
    // Only ever one waiting: the thread takes no picture while one waits.
    mailbox_->waiting = std::move(result);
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
      if (mailbox->wakeFd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(mailbox->wakeFd, &one, sizeof one);
      }
    }
    if (handler) handler(std::move(*taken));
  });
}

}  // namespace corvalin::x11
