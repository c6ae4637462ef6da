#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/service_browser.h"
#include "support/dispatch/queue.h"
#include "support/dispatch/scheduler.h"

namespace corvalin {

// Tells whether this host may take part in service discovery on the local
// network, by running a small browse for "_corvalin._udp" and watching how
// it goes. Belongs to the main queue; the browser's states arrive there.
//
// A ready browse counts as granted only after 2 seconds without a failure in
// between. On Linux "denied" means the browse was refused by policy (the
// system bus denied the call or the daemon forbids the operation): Avahi has
// no per-program network permission. A daemon that is not running is absence,
// not refusal, and leaves the state as it is.
class LocalNetworkAccess : public std::enable_shared_from_this<LocalNetworkAccess> {
 public:
  enum class State { unknown, granted, denied };

  static std::shared_ptr<LocalNetworkAccess> create(std::shared_ptr<ServiceBrowser> browser, QueuePtr main,
                                                    SchedulerPtr scheduler);

  // Starts a fresh probe, dropping the current one and any pending grant.
  void start();

  State state() const { return state_; }

  // Told about every change of `state`, on the main queue.
  std::function<void(State)> onChange;

  LocalNetworkAccess(std::shared_ptr<ServiceBrowser> browser, QueuePtr main, SchedulerPtr scheduler);  // use create()

 private:
  void handleBrowserState(std::uint64_t probe, const ServiceBrowserState& state);
  void change(State state);

  std::shared_ptr<ServiceBrowser> browsers_;
  QueuePtr main_;
  SchedulerPtr scheduler_;
  State state_ = State::unknown;
  std::unique_ptr<ServiceBrowser::Browse> browser_;
  Timer grantTimer_;
  // Numbers the probes, so that a state of an earlier browser is ignored.
  std::uint64_t probe_ = 0;
  std::string lastCheckLine_;
};

// "unknown", "granted", "denied".
std::string_view toString(LocalNetworkAccess::State state);

}  // namespace corvalin
