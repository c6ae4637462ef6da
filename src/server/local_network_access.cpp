#include "server/local_network_access.h"

#include <chrono>
#include <string>

#include "support/dispatch/queue_check.h"
#include "support/dispatch/weak.h"
#include "support/log.h"

namespace corvalin {

namespace {
constexpr auto kGrantDelay = std::chrono::milliseconds(2000);
constexpr const char* kServiceType = "_corvalin._udp";
}  // namespace

std::shared_ptr<LocalNetworkAccess> LocalNetworkAccess::create(std::shared_ptr<ServiceBrowser> browser, QueuePtr main,
                                                               SchedulerPtr scheduler) {
  return std::make_shared<LocalNetworkAccess>(std::move(browser), std::move(main), std::move(scheduler));
}

LocalNetworkAccess::LocalNetworkAccess(std::shared_ptr<ServiceBrowser> browser, QueuePtr main, SchedulerPtr scheduler)
    : browsers_(std::move(browser)), main_(std::move(main)), scheduler_(std::move(scheduler)) {}

void LocalNetworkAccess::start() {
  CORVALIN_DCHECK_ON(main_);
  browser_.reset();
  grantTimer_.cancel();
  const std::uint64_t probe = ++probe_;
  browser_ = browsers_->browse(
      kServiceType, main_,
      weakly(shared_from_this(), [probe](LocalNetworkAccess& self,
                                         const ServiceBrowserState& state) { self.handleBrowserState(probe, state); }),
      nullptr);
}

void LocalNetworkAccess::handleBrowserState(std::uint64_t probe, const ServiceBrowserState& state) {
  CORVALIN_DCHECK_ON(main_);
  if (probe != probe_ || !browser_) return;
  // The probe repeats every few seconds while access is not granted; an
  // outcome that only repeats the last one is not logged again.
  std::string line = "local network check: " + describe(state);
  if (line != lastCheckLine_) {
    log(line);
    lastCheckLine_ = std::move(line);
  }
  switch (state.kind) {
    case ServiceBrowserState::Kind::ready:
      // A ready browse alone is not trusted at once: it must hold for a while.
      grantTimer_ =
          scheduler_->after(main_, kGrantDelay,
                            weakly(shared_from_this(), [](LocalNetworkAccess& self) { self.change(State::granted); }));
      break;
    case ServiceBrowserState::Kind::waiting:
    case ServiceBrowserState::Kind::failed:
      grantTimer_.cancel();
      if (state.refusedByPolicy) change(State::denied);
      break;
  }
}

void LocalNetworkAccess::change(State state) {
  CORVALIN_DCHECK_ON(main_);
  if (state == state_) return;
  state_ = state;
  log("local network access: " + std::string(toString(state)));
  if (onChange) onChange(state);
}

std::string_view toString(LocalNetworkAccess::State state) {
  switch (state) {
    case LocalNetworkAccess::State::unknown:
      return "unknown";
    case LocalNetworkAccess::State::granted:
      return "granted";
    case LocalNetworkAccess::State::denied:
      return "denied";
  }
  return "unknown";
}

}  // namespace corvalin
