#include "platform/x11/client_list_watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <optional>
#include <utility>

#include "platform/x11/x11_error.h"

namespace corvalin {

Result<std::unique_ptr<ClientListWatcher>> ClientListWatcher::start(const std::string& display, QueuePtr queue,
                                                                    std::function<void()> changed) {
  auto connection = x11::Connection::open(display.empty() ? std::nullopt : std::optional<std::string>(display));
  if (!connection) return connection.error();
  xcb_connection_t* c = connection.value()->get();
  const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  x11::Reply<xcb_generic_error_t> error(xcb_request_check(
      c, xcb_change_window_attributes_checked(c, connection.value()->root(), XCB_CW_EVENT_MASK, &mask)));
  if (error) return x11Error(X11Error::cannotListenToRoot, "Can't listen to the root window");
  UniqueFd wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wakeFd) return x11Error(X11Error::cannotCreateEventFd, "Can't create an eventfd");
  return std::unique_ptr<ClientListWatcher>(
      new ClientListWatcher(std::move(connection.value()), std::move(wakeFd), std::move(queue), std::move(changed)));
}

ClientListWatcher::ClientListWatcher(std::unique_ptr<x11::Connection> connection, UniqueFd wakeFd, QueuePtr queue,
                                     std::function<void()> changed)
    : connection_(std::move(connection)),
      wakeFd_(std::move(wakeFd)),
      queue_(std::move(queue)),
      changed_(std::make_shared<std::function<void()>>(std::move(changed))),
      alive_(std::make_shared<std::atomic<bool>>(true)) {
  thread_ = std::thread([this] { run(); });
}

ClientListWatcher::~ClientListWatcher() {
  alive_->store(false);
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(wakeFd_.get(), &one, sizeof one);
  thread_.join();
}

void ClientListWatcher::run() {
  xcb_connection_t* c = connection_->get();
  const xcb_atom_t clientList = connection_->atoms().clientList;
  pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {wakeFd_.get(), POLLIN, 0}};
  while (alive_->load() && connection_->healthy()) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    bool listChanged = false;
    while (x11::Reply<xcb_generic_event_t> event{xcb_poll_for_event(c)}) {
      if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY &&
          reinterpret_cast<xcb_property_notify_event_t*>(event.get())->atom == clientList) {
        listChanged = true;
      }
    }
    if (listChanged) {
      queue_->post([alive = alive_, changed = changed_] {
        if (alive->load()) (*changed)();
      });
    }
  }
}

}  // namespace corvalin
