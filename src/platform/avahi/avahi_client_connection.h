#pragma once

#include <memory>

#include "platform/avahi/avahi_handles.h"
#include "support/dispatch/queue.h"
#include "support/dispatch/scheduler.h"
#include "support/result.h"

namespace corvalin::avahi {

// The avahi-glib poll on GLib's default main context, which is our main
// queue: every Avahi callback of this backend runs there.
std::shared_ptr<AvahiGLibPoll> makeMainContextPoll();

// Keeps one Avahi client connected to the daemon, for one advertisement or
// one browse. Belongs to the main queue (GLib's default main context); it is
// created, used and destroyed there.
//
// Avahi's callbacks only nudge: the work runs in a task posted to the main
// queue that reads the client's current state. So no Avahi object is freed
// inside its own callback and no state already overtaken is acted on.
//
// Recovery: the client is made with AVAHI_CLIENT_NO_FAIL, so a missing
// daemon leaves it connecting until the daemon appears. When the daemon goes
// away the client fails with AVAHI_ERR_DISCONNECTED and a fresh client takes
// its place. When no client can be made at all (no system bus) a new attempt
// runs every 5 seconds.
class AvahiClientConnection {
 public:
  AvahiClientConnection(std::shared_ptr<AvahiGLibPoll> poll, SchedulerPtr scheduler);
  virtual ~AvahiClientConnection();

  AvahiClientConnection(const AvahiClientConnection&) = delete;
  AvahiClientConnection& operator=(const AvahiClientConnection&) = delete;

 protected:
  // Makes the first client. Called once by the derived class when it is
  // ready to receive the hooks below.
  void connect();

  // Asks for the hooks to be run again soon, from the main queue.
  void nudge();

  // The client is connected to the daemon (running, or re-probing its host
  // name: `state` tells which). The derived class brings its objects in line.
  virtual void connected(AvahiClient* client, AvahiClientState state) = 0;

  // The client is about to be freed or is waiting for the daemon: the
  // derived class drops every Avahi object made from it.
  virtual void releaseChildren() = 0;

  // Discovery is not available: `recovering` when the daemon or bus is
  // missing and the connection keeps trying, false when it gave up.
  virtual void unavailable(const Error& error, bool recovering) = 0;

 private:
  static void onClientState(AvahiClient* client, AvahiClientState state, void* self);
  void reconcile();

  std::shared_ptr<AvahiGLibPoll> poll_;
  SchedulerPtr scheduler_;
  QueuePtr main_;
  // Posted tasks and the retry timer hold this weakly: gone means `this` is.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  ClientPtr client_;
  Timer retry_;
  bool nudgePending_ = false;
};

}  // namespace corvalin::avahi
