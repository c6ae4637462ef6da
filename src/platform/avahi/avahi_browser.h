#pragma once

#include <memory>

#include "platform/service_browser.h"
#include "support/dispatch/scheduler.h"

typedef struct AvahiGLibPoll AvahiGLibPoll;

namespace corvalin::avahi {

// Browses through the Avahi daemon (over the system bus). Belongs to the
// main queue, GLib's default main context, where Avahi's callbacks run.
// A browse reports ready as soon as the daemon has accepted it, waiting
// while the daemon or the bus is missing (and ready again once it is back),
// failed when the daemon ends it; refusals by the bus or daemon policy are
// flagged `refusedByPolicy`. `scheduler` paces reconnection attempts when
// there is no system bus.
class AvahiBrowser final : public ServiceBrowser {
 public:
  explicit AvahiBrowser(SchedulerPtr scheduler);
  ~AvahiBrowser() override;

  std::unique_ptr<Browse> browse(std::string type, QueuePtr queue, StateHandler onState,
                                 ResultHandler onResult) override;

 private:
  SchedulerPtr scheduler_;
  std::shared_ptr<AvahiGLibPoll> poll_;
};

}  // namespace corvalin::avahi
