#pragma once

#include <memory>

#include "platform/service_advertiser.h"
#include "support/dispatch/scheduler.h"

typedef struct AvahiGLibPoll AvahiGLibPoll;

namespace corvalin::avahi {

// Publishes services through the Avahi daemon (over the system bus). Belongs
// to the main queue, GLib's default main context, where Avahi's callbacks
// run; each advertisement keeps its own client connection, recovers when the
// daemon comes (back) and moves to Avahi's alternative name on a collision.
// `scheduler` paces reconnection attempts when there is no system bus.
class AvahiAdvertiser final : public ServiceAdvertiser {
 public:
  explicit AvahiAdvertiser(SchedulerPtr scheduler);
  ~AvahiAdvertiser() override;

  std::unique_ptr<Advertisement> advertise(ServiceDescription service, QueuePtr queue, StateHandler onState) override;

 private:
  SchedulerPtr scheduler_;
  std::shared_ptr<AvahiGLibPoll> poll_;
};

}  // namespace corvalin::avahi
