#include "platform/avahi/avahi_client_connection.h"

#include <avahi-common/error.h>

#include <chrono>

#include "platform/avahi/avahi_error.h"
#include "support/dispatch/main_queue.h"
#include "support/dispatch/queue_check.h"

namespace corvalin::avahi {

namespace {
constexpr auto kRetryInterval = std::chrono::seconds(5);
}

std::shared_ptr<AvahiGLibPoll> makeMainContextPoll() {
  return std::shared_ptr<AvahiGLibPoll>(avahi_glib_poll_new(nullptr, G_PRIORITY_DEFAULT), GLibPollFree{});
}

AvahiClientConnection::AvahiClientConnection(std::shared_ptr<AvahiGLibPoll> poll, SchedulerPtr scheduler)
    : poll_(std::move(poll)), scheduler_(std::move(scheduler)), main_(MainQueue::shared()) {}

// The derived class has released its children by now (its members go
// first), so freeing the client here frees nothing twice.
AvahiClientConnection::~AvahiClientConnection() = default;

void AvahiClientConnection::connect() {
  CORVALIN_DCHECK_ON(main_);
  retry_.cancel();
  int error = 0;
  client_.reset(avahi_client_new(avahi_glib_poll_get(poll_.get()), AVAHI_CLIENT_NO_FAIL, &onClientState, this, &error));
  if (client_) {
    nudge();
    return;
  }
  const bool recovering = isDaemonUnavailable(error);
  if (recovering) {
    retry_ = scheduler_->after(main_, kRetryInterval, [weak = std::weak_ptr<bool>(alive_), this] {
      if (!weak.expired()) connect();
    });
  }
  unavailable(makeError(error), recovering);
}

void AvahiClientConnection::nudge() {
  CORVALIN_DCHECK_ON(main_);
  if (nudgePending_) return;
  nudgePending_ = true;
  main_->post([weak = std::weak_ptr<bool>(alive_), this] {
    if (weak.expired()) return;
    nudgePending_ = false;
    reconcile();
  });
}

void AvahiClientConnection::onClientState(AvahiClient*, AvahiClientState, void* self) {
  static_cast<AvahiClientConnection*>(self)->nudge();
}

void AvahiClientConnection::reconcile() {
  CORVALIN_DCHECK_ON(main_);
  if (!client_) return;
  const AvahiClientState state = avahi_client_get_state(client_.get());
  switch (state) {
    case AVAHI_CLIENT_S_RUNNING:
    case AVAHI_CLIENT_S_REGISTERING:
    case AVAHI_CLIENT_S_COLLISION:
      connected(client_.get(), state);
      return;
    case AVAHI_CLIENT_CONNECTING:
      releaseChildren();
      unavailable(makeError(AVAHI_ERR_NO_DAEMON), true);
      return;
    case AVAHI_CLIENT_FAILURE: {
      const int error = avahi_client_errno(client_.get());
      releaseChildren();
      client_.reset();
      if (error == AVAHI_ERR_DISCONNECTED) {
        // The daemon or the bus went away: wait for it with a fresh client.
        connect();
      } else {
        unavailable(makeError(error), false);
      }
      return;
    }
  }
}

}  // namespace corvalin::avahi
