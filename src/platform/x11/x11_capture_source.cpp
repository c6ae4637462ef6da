#include "platform/x11/x11_capture_source.h"

#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/render.h>
#include <xcb/shm.h>

#include <set>

#include "platform/x11/x11_capture_stream.h"
#include "platform/x11/x11_error.h"
#include "platform/x11/x11_window_properties.h"
#include "platform/x11/x11_window_reader.h"

namespace corvalin {

using namespace x11;

Result<std::shared_ptr<X11CaptureSource>> X11CaptureSource::connect(const std::optional<std::string>& display) {
  auto connection = Connection::open(display);
  if (!connection) return connection.error();
  xcb_connection_t* c = connection.value()->get();
  xcb_prefetch_extension_data(c, &xcb_composite_id);
  xcb_prefetch_extension_data(c, &xcb_shm_id);
  xcb_prefetch_extension_data(c, &xcb_damage_id);
  xcb_prefetch_extension_data(c, &xcb_render_id);
  return std::make_shared<X11CaptureSource>(std::move(connection.value()));
}

X11CaptureSource::X11CaptureSource(std::unique_ptr<Connection> connection)
    : connection_(std::move(connection)), displayName_(connection_->displayName()) {}

X11CaptureSource::~X11CaptureSource() = default;

bool X11CaptureSource::available() {
  std::lock_guard guard(lock_);
  xcb_connection_t* c = connection_->get();
  const auto present = [&](xcb_extension_t* extension) {
    const xcb_query_extension_reply_t* data = xcb_get_extension_data(c, extension);
    return data && data->present;
  };
  // One round trip, so a server that went is noticed.
  Reply<xcb_get_input_focus_reply_t> alive(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  return alive && connection_->healthy() && present(&xcb_composite_id) && present(&xcb_shm_id) &&
         present(&xcb_damage_id) && present(&xcb_render_id);
}

Result<ShareableContent> X11CaptureSource::shareableContent() {
  std::lock_guard guard(lock_);
  const Connection& connection = *connection_;
  if (!connection.healthy()) return x11Error(X11Error::connectionLost, "Lost the connection to the X server");
  xcb_connection_t* c = connection.get();
  ShareableContent content;
  content.displays = readCaptureDisplays(connection);
  // Applications: the processes behind the managed windows. Window managers
  // set their two client lists one after the other, and the window list
  // (which the opener reads) follows the stacking one: a window new in
  // either is there.
  const auto clientsCookie =
      requestProperty(c, connection.root(), connection.atoms().clientList, XCB_ATOM_WINDOW, 4096);
  const auto stackingCookie =
      requestProperty(c, connection.root(), connection.atoms().clientListStacking, XCB_ATOM_WINDOW, 4096);
  auto clients = fetch<xcb_get_property_reply_t>(c, xcb_get_property_reply, clientsCookie);
  auto stacking = fetch<xcb_get_property_reply_t>(c, xcb_get_property_reply, stackingCookie);
  std::vector<xcb_window_t> windows = windowList(clients.get());
  const std::set<xcb_window_t> listed(windows.begin(), windows.end());
  for (const xcb_window_t w : windowList(stacking.get())) {
    if (!listed.contains(w)) windows.push_back(w);
  }
  WindowBatch batch(connection, std::move(windows), WindowBatch::kOwner);
  batch.collect();
  batch.sendFollowUps();
  batch.collectFollowUps();
  std::set<std::int32_t> seen;
  for (const WindowState& s : batch.states()) {
    if (s.exists && s.pid && seen.insert(*s.pid).second) content.applications.push_back({*s.pid});
  }
  if (!connection.healthy()) return x11Error(X11Error::connectionLost, "Lost the connection to the X server");
  return content;
}

Result<std::unique_ptr<CaptureStream>> X11CaptureSource::start(const CaptureFilter& filter,
                                                               const CaptureConfiguration& configuration,
                                                               QueuePtr queue, ResultHandler onResult) {
  auto stream = X11CaptureStream::start(displayName_, filter, configuration, std::move(queue), std::move(onResult));
  if (!stream) return stream.error();
  return std::unique_ptr<CaptureStream>(std::move(stream.value()));
}

}  // namespace corvalin
