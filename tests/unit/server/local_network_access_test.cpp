#include "server/local_network_access.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "discovery/fake_service_browser.h"
#include "support/log.h"
#include "virtual_runtime.h"

namespace corvalin {
namespace {

using namespace std::chrono_literals;
using testing::browserFailed;
using testing::browserReady;
using testing::browserWaiting;
using State = LocalNetworkAccess::State;

// Codes as the Avahi backend reports them.
constexpr int kNoDaemon = -26;
constexpr int kAccessDenied = -20;

class LocalNetworkAccessTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/corvalin-lna-XXXXXX";
    logRoot_ = mkdtemp(pattern);
    setenv("XDG_STATE_HOME", logRoot_.c_str(), 1);
  }

  void SetUp() override {
    access_ = LocalNetworkAccess::create(browser_, runtime_.mainQueue(), runtime_.scheduler());
    access_->onChange = [this](State state) { changes_.push_back(state); };
  }

  // A new probe, started from a main queue task as the controller does.
  void start() {
    runtime_.mainQueue()->runNow([this] { access_->start(); });
  }

  testing::FakeServiceBrowser::Record& probe() { return browser_->last(); }

  // Log lines written since the test began that start with `prefix`, without
  // their timestamps.
  std::vector<std::string> logLines(const std::string& prefix) {
    flushLog();
    std::ifstream in(logRoot_ / "corvalin" / "server.log");
    std::vector<std::string> result;
    std::size_t index = 0;
    for (std::string line; std::getline(in, line); ++index) {
      if (index < linesBefore_) continue;
      const auto space = line.find(' ');
      std::string message = space == std::string::npos ? line : line.substr(space + 1);
      if (message.rfind(prefix, 0) == 0) result.push_back(message);
    }
    return result;
  }

  std::size_t countLogLines() {
    flushLog();
    std::ifstream in(logRoot_ / "corvalin" / "server.log");
    std::size_t count = 0;
    for (std::string line; std::getline(in, line);) ++count;
    return count;
  }

  static std::filesystem::path logRoot_;
  testing::VirtualRuntime runtime_;
  std::shared_ptr<testing::FakeServiceBrowser> browser_ = std::make_shared<testing::FakeServiceBrowser>();
  std::shared_ptr<LocalNetworkAccess> access_;
  std::vector<State> changes_;
  std::size_t linesBefore_ = countLogLines();
};
std::filesystem::path LocalNetworkAccessTest::logRoot_;

TEST_F(LocalNetworkAccessTest, BrowsesForTheServiceTypeOnTheMainQueue) {
  start();
  ASSERT_EQ(browser_->browses().size(), 1u);
  EXPECT_EQ(probe().type, "_corvalin._udp");
  EXPECT_EQ(probe().queue, runtime_.mainQueue());
  EXPECT_EQ(access_->state(), State::unknown);
}

TEST_F(LocalNetworkAccessTest, ReadyBrowseIsGrantedOnceTwoSecondsLater) {
  start();
  probe().report(browserReady());
  runtime_.advance(1999ms);
  EXPECT_EQ(access_->state(), State::unknown);
  runtime_.advance(1ms);
  EXPECT_EQ(access_->state(), State::granted);
  runtime_.advance(60s);
  EXPECT_EQ(changes_, std::vector<State>{State::granted});
  EXPECT_EQ(logLines("local network"),
            (std::vector<std::string>{"local network check: ready", "local network access: granted"}));
}

// A browse that becomes ready and then fails or waits within the 2 seconds
// never yields granted, whatever the error.
TEST_F(LocalNetworkAccessTest, ReadyBrowseThatStopsWithinTwoSecondsIsNeverGranted) {
  const std::vector<ServiceBrowserState> endings = {browserFailed(kNoDaemon), browserWaiting(kNoDaemon),
                                                    browserFailed(-1)};
  for (const auto& ending : endings) {
    SCOPED_TRACE(describe(ending));
    start();
    probe().report(browserReady());
    runtime_.advance(1900ms);
    probe().report(ending);
    runtime_.advance(30s);
    EXPECT_EQ(access_->state(), State::unknown);
  }
  EXPECT_TRUE(changes_.empty());
}

TEST_F(LocalNetworkAccessTest, RepeatedProbesWithTheSameOutcomeAreLoggedOnce) {
  for (int i = 0; i < 5; ++i) {
    start();
    probe().report(browserWaiting(kNoDaemon));
    runtime_.advance(5s);
  }
  EXPECT_EQ(logLines("local network check:").size(), 1u);
  start();
  probe().report(browserReady());
  runtime_.advance(1s);
  EXPECT_EQ(logLines("local network check:").size(), 2u);
}

TEST_F(LocalNetworkAccessTest, MissingDaemonIsNotADenial) {
  start();
  probe().report(browserWaiting(kNoDaemon));
  runtime_.advance(10s);
  probe().report(browserFailed(kNoDaemon));
  runtime_.advance(10s);
  EXPECT_EQ(access_->state(), State::unknown);
  EXPECT_TRUE(changes_.empty());
  EXPECT_EQ(logLines("local network access:").size(), 0u);
  EXPECT_EQ(logLines("local network check:").size(), 2u);
}

TEST_F(LocalNetworkAccessTest, RefusalByPolicyDeniesAndLaterReadyGrants) {
  for (const auto& refusal : {browserFailed(kAccessDenied, true), browserWaiting(kAccessDenied, true)}) {
    SCOPED_TRACE(describe(refusal));
    start();
    probe().report(refusal);
    runtime_.runUntilIdle();
    EXPECT_EQ(access_->state(), State::denied);
  }
  // The second refusal changed nothing, so it was not told again.
  EXPECT_EQ(changes_, std::vector<State>{State::denied});

  start();
  probe().report(browserReady());
  runtime_.advance(2s);
  EXPECT_EQ(access_->state(), State::granted);
  EXPECT_EQ(changes_, (std::vector<State>{State::denied, State::granted}));
  EXPECT_EQ(logLines("local network access:"),
            (std::vector<std::string>{"local network access: denied", "local network access: granted"}));
}

TEST_F(LocalNetworkAccessTest, GrantedNeverFallsBackToUnknown) {
  start();
  probe().report(browserReady());
  runtime_.advance(2s);
  ASSERT_EQ(access_->state(), State::granted);
  probe().report(browserWaiting(kNoDaemon));
  start();
  probe().report(browserFailed(kNoDaemon));
  runtime_.advance(10s);
  EXPECT_EQ(access_->state(), State::granted);
  EXPECT_EQ(changes_, std::vector<State>{State::granted});
}

TEST_F(LocalNetworkAccessTest, RestartCancelsTheBrowseAndThePendingGrant) {
  start();
  probe().report(browserReady());
  runtime_.advance(1s);
  start();
  ASSERT_EQ(browser_->browses().size(), 2u);
  EXPECT_TRUE(browser_->browses()[0]->cancelled);
  EXPECT_FALSE(browser_->browses()[1]->cancelled);
  runtime_.advance(10s);
  EXPECT_EQ(access_->state(), State::unknown);
}

TEST_F(LocalNetworkAccessTest, StatesOfAnEarlierBrowserAreIgnored) {
  start();
  auto& first = probe();
  start();
  const std::size_t checksBefore = logLines("local network check:").size();
  first.reportLate(browserReady());
  runtime_.advance(10s);
  EXPECT_EQ(access_->state(), State::unknown);
  first.reportLate(browserFailed(kAccessDenied, true));
  runtime_.advance(1s);
  EXPECT_EQ(access_->state(), State::unknown);
  EXPECT_EQ(logLines("local network check:").size(), checksBefore);

  // The current browse still counts, and a late failure of the old one does
  // not cancel its grant.
  probe().report(browserReady());
  runtime_.advance(1s);
  first.reportLate(browserFailed(kNoDaemon));
  runtime_.advance(1s);
  EXPECT_EQ(access_->state(), State::granted);
}

TEST_F(LocalNetworkAccessTest, ReadyAgainAfterWaitingGrantsTwoSecondsAfterTheSecondReady) {
  start();
  probe().report(browserReady());
  runtime_.advance(1s);
  probe().report(browserWaiting(kNoDaemon));
  runtime_.advance(3s);
  probe().report(browserReady());
  runtime_.advance(1500ms);
  EXPECT_EQ(access_->state(), State::unknown);
  runtime_.advance(500ms);
  EXPECT_EQ(access_->state(), State::granted);
  EXPECT_EQ(
      logLines("local network check:"),
      (std::vector<std::string>{"local network check: ready", "local network check: waiting(Fake -26: fake error -26)",
                                "local network check: ready"}));
}

TEST_F(LocalNetworkAccessTest, NothingHappensOnceTheOwnerIsGone) {
  start();
  auto& record = probe();
  record.report(browserReady());
  runtime_.runUntilIdle();
  access_.reset();
  EXPECT_TRUE(record.cancelled);
  record.reportLate(browserFailed(kAccessDenied, true));
  runtime_.advance(10s);
  EXPECT_TRUE(changes_.empty());
}

}  // namespace
}  // namespace corvalin
