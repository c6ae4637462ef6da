// The Avahi backend where no daemon can be reached: it must report the
// problem as a state with Avahi's code, keep trying, and never crash. The
// working paths run against a real daemon in tests/integration/platform/avahi.
#include <avahi-common/error.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "main_queue_task.h"
#include "platform/avahi/avahi_advertiser.h"
#include "platform/avahi/avahi_browser.h"
#include "platform/avahi/avahi_error.h"
#include "server/local_network_access.h"
#include "support/dispatch/main_queue.h"
#include "virtual_runtime.h"

namespace corvalin {
namespace {

using namespace std::chrono_literals;

TEST(AvahiErrorTest, TellsAbsenceFromRefusal) {
  struct Case {
    int code;
    bool daemonUnavailable;
    bool policyRefusal;
  };
  using Problem = AdvertiserState::Problem;
  struct Told {
    int code;
    Problem problem;
  };
  const Case cases[] = {
      {AVAHI_ERR_NO_DAEMON, true, false},         {AVAHI_ERR_DBUS_ERROR, true, false},
      {AVAHI_ERR_DISCONNECTED, true, false},      {AVAHI_ERR_ACCESS_DENIED, false, true},
      {AVAHI_ERR_NOT_PERMITTED, false, true},     {AVAHI_ERR_FAILURE, false, false},
      {AVAHI_ERR_COLLISION, false, false},        {AVAHI_ERR_INVALID_SERVICE_TYPE, false, false},
      {AVAHI_ERR_VERSION_MISMATCH, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(avahi::isDaemonUnavailable(c.code), c.daemonUnavailable);
    EXPECT_EQ(avahi::isPolicyRefusal(c.code), c.policyRefusal);
  }
  const Told told[] = {
      {AVAHI_ERR_NO_DAEMON, Problem::daemonNotRunning},
      {AVAHI_ERR_DISCONNECTED, Problem::daemonNotRunning},
      {AVAHI_ERR_ACCESS_DENIED, Problem::refusedByPolicy},
      {AVAHI_ERR_NOT_PERMITTED, Problem::refusedByPolicy},
      {AVAHI_ERR_COLLISION, Problem::nameTaken},
      {AVAHI_ERR_INVALID_SERVICE_NAME, Problem::other},
      {AVAHI_ERR_FAILURE, Problem::other},
  };
  for (const auto& t : told) {
    SCOPED_TRACE(t.code);
    EXPECT_EQ(avahi::problemOf(t.code), t.problem);
  }
  EXPECT_EQ(avahi::makeError(AVAHI_ERR_NO_DAEMON), (Error{"Avahi", -26, "Daemon not running"}));
}

class AvahiWithoutBusTest : public ::testing::Test {
 protected:
  // libdbus reads the bus address once per process, so it is set before any
  // client exists. The path does not exist: there is no system bus at all.
  static void SetUpTestSuite() {
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/corvalin-test/system_bus_socket", 1);
    char pattern[] = "/tmp/corvalin-avahi-log-XXXXXX";
    setenv("XDG_STATE_HOME", mkdtemp(pattern), 1);
  }

  bool pump(const std::function<bool()>& done) { return main_->runUntil(done, 5s); }
  void settle() {
    main_->runUntil([] { return false; }, 100ms);
  }

  std::shared_ptr<MainQueue> main_ = MainQueue::shared();
  std::shared_ptr<testing::VirtualScheduler> scheduler_ = std::make_shared<testing::VirtualScheduler>();
};

TEST_F(AvahiWithoutBusTest, AdvertiserWaitsWithTheCodeAndRetriesEveryFiveSeconds) {
  avahi::AvahiAdvertiser advertiser(scheduler_);
  std::vector<AdvertiserState> states;
  std::unique_ptr<ServiceAdvertiser::Advertisement> advertisement;
  testing::runAsMainTask([&] {
    advertisement = advertiser.advertise(
        {"Test Host", "_corvalin._udp", 52400, {{"k", "abc"}, {"v", "7"}}, {}, ServiceDescription::Family::any}, main_,
        [&](const AdvertiserState& s) { states.push_back(s); });
  });
  ASSERT_TRUE(pump([&] { return !states.empty(); }));
  EXPECT_EQ(states[0].kind, AdvertiserState::Kind::waiting) << describe(states[0]);
  EXPECT_EQ(states[0].name, "Test Host");
  ASSERT_TRUE(states[0].error);
  EXPECT_EQ(states[0].error->domain, "Avahi");
  EXPECT_TRUE(avahi::isDaemonUnavailable(states[0].error->code)) << states[0].error->code;
  EXPECT_EQ(states[0].problem, AdvertiserState::Problem::daemonNotRunning);
  EXPECT_EQ(scheduler_->pendingTimers(), 1u);

  // A retry that fails the same way is not reported again, and arms the next.
  EXPECT_FALSE(scheduler_->fireNext(scheduler_->now() + 4s));
  ASSERT_TRUE(scheduler_->fireNext(scheduler_->now() + 5s));
  settle();
  EXPECT_EQ(states.size(), 1u);
  EXPECT_EQ(scheduler_->pendingTimers(), 1u);

  // Withdrawing stops the retries and silences the advertisement.
  advertisement.reset();
  EXPECT_EQ(scheduler_->pendingTimers(), 0u);
  settle();
  EXPECT_EQ(states.size(), 1u);
}

TEST_F(AvahiWithoutBusTest, BrowserWaitsWithoutRefusalAndLeavesLocalNetworkAccessUnknown) {
  auto browser = std::make_shared<avahi::AvahiBrowser>(scheduler_);
  std::vector<ServiceBrowserState> states;
  std::unique_ptr<ServiceBrowser::Browse> browse;
  testing::runAsMainTask([&] {
    browse = browser->browse(
        "_corvalin._udp", main_, [&](const ServiceBrowserState& s) { states.push_back(s); }, nullptr);
  });
  ASSERT_TRUE(pump([&] { return !states.empty(); }));
  EXPECT_EQ(states[0].kind, ServiceBrowserState::Kind::waiting) << describe(states[0]);
  EXPECT_FALSE(states[0].refusedByPolicy);
  browse.reset();

  auto access = LocalNetworkAccess::create(browser, main_, scheduler_);
  std::vector<LocalNetworkAccess::State> changes;
  access->onChange = [&](LocalNetworkAccess::State s) { changes.push_back(s); };
  testing::runAsMainTask([&] { access->start(); });
  settle();
  // Thirty seconds of retries, each failing the same way.
  const auto until = scheduler_->now() + 30s;
  int retries = 0;
  while (scheduler_->fireNext(until)) {
    settle();
    ++retries;
  }
  EXPECT_EQ(retries, 6);
  EXPECT_EQ(access->state(), LocalNetworkAccess::State::unknown);
  EXPECT_TRUE(changes.empty());
}

TEST_F(AvahiWithoutBusTest, DestroyingBeforeAnyCallbackIsSafe) {
  avahi::AvahiBrowser browser(scheduler_);
  avahi::AvahiAdvertiser advertiser(scheduler_);
  int calls = 0;
  for (int i = 0; i < 3; ++i) {
    // Made and destroyed inside one main queue task, as the controller does.
    testing::runAsMainTask([&] {
      auto browse = browser.browse(
          "_corvalin._udp", main_, [&](const ServiceBrowserState&) { ++calls; }, nullptr);
      auto advertisement = advertiser.advertise({"", "_corvalin._udp", 1, {}, {}, ServiceDescription::Family::any},
                                                main_, [&](const AdvertiserState&) { ++calls; });
    });
  }
  settle();
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace corvalin
