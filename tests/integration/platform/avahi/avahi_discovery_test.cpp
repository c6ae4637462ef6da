// The Avahi backend against a real avahi-daemon. Runs only inside the
// private namespaces of scripts/netns-avahi (see CMakeLists.txt), which also
// provides the commands that stop and start the daemon.
#include <avahi-common/error.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "main_queue_task.h"
#include "platform/avahi/avahi_advertiser.h"
#include "platform/avahi/avahi_browser.h"
#include "server/local_network_access.h"
#include "support/dispatch/main_queue.h"
#include "support/dispatch/system_scheduler.h"

namespace corvalin {
namespace {

using namespace std::chrono_literals;

constexpr const char* kType = "_corvalin._udp";
constexpr const char* kName = "Corvalin Test Host";
// A fingerprint as the TXT record carries it: 43 characters of base64url.
constexpr const char* kKey = "LNYEup94ETEwDXlk4CW0h8TNZuU1HskxAS3S_fslbG8";

// One resolved line of `avahi-browse -rpt`.
struct BrowseLine {
  std::string interface, protocol, name, type, domain, host, address, port, txt;
};

// avahi-browse -p escapes characters of names as \DDD (decimal).
std::string unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1]))) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 3)));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::vector<BrowseLine> avahiBrowse() {
  std::vector<BrowseLine> lines;
  FILE* pipe = popen("timeout 20 avahi-browse -rpt _corvalin._udp 2>/dev/null", "r");
  if (!pipe) return lines;
  char buffer[4096];
  while (fgets(buffer, sizeof buffer, pipe)) {
    std::string line(buffer);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (line.rfind("=;", 0) != 0) continue;
    std::vector<std::string> fields;
    std::stringstream stream(line.substr(2));
    for (std::string field; std::getline(stream, field, ';');) fields.push_back(field);
    if (fields.size() < 9) continue;
    lines.push_back(
        {fields[0], fields[1], unescape(fields[2]), fields[3], fields[4], fields[5], fields[6], fields[7], fields[8]});
  }
  pclose(pipe);
  return lines;
}

std::optional<BrowseLine> findByName(const std::vector<BrowseLine>& lines, const std::string& name) {
  for (const auto& line : lines) {
    if (line.name == name) return line;
  }
  return std::nullopt;
}

bool runScript(const char* variable) {
  const char* command = getenv(variable);
  return command && std::system(command) == 0;
}

bool policyDenies() {
  const char* policy = getenv("CORVALIN_AVAHI_POLICY");
  return policy && std::string(policy) == "deny";
}

bool daemonRunning() {
  return std::system("avahi-daemon --check 2>/dev/null") == 0;
}

class AvahiDaemonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!getenv("CORVALIN_NETNS_AVAHI")) {
      GTEST_SKIP() << "needs the private avahi-daemon of scripts/netns-avahi (ctest runs it through that script)";
    }
    if (policyDenies()) GTEST_SKIP() << "the bus policy of this run refuses calls to the daemon";
    ASSERT_TRUE(daemonRunning());
  }

  // A test that stopped the daemon leaves it running for the next one.
  void TearDown() override {
    if (getenv("CORVALIN_NETNS_AVAHI") && !daemonRunning()) runScript("CORVALIN_AVAHI_START");
  }

  bool pump(const std::function<bool()>& done, std::chrono::milliseconds timeout = 15s) {
    return main_->runUntil(done, timeout);
  }

  std::unique_ptr<ServiceAdvertiser::Advertisement> advertise(const std::string& name,
                                                              std::vector<AdvertiserState>& states,
                                                              std::uint16_t port = 52400) {
    ServiceDescription service{name, kType, port, {{"k", kKey}, {"v", "7"}}, {}, ServiceDescription::Family::any};
    std::unique_ptr<ServiceAdvertiser::Advertisement> advertisement;
    testing::runAsMainTask([&] {
      advertisement =
          advertiser_.advertise(service, main_, [&states](const AdvertiserState& s) { states.push_back(s); });
    });
    return advertisement;
  }

  static bool reached(const std::vector<AdvertiserState>& states, AdvertiserState::Kind kind) {
    return !states.empty() && states.back().kind == kind;
  }

  std::shared_ptr<MainQueue> main_ = MainQueue::shared();
  SchedulerPtr scheduler_ = std::make_shared<SystemScheduler>();
  avahi::AvahiAdvertiser advertiser_{scheduler_};
  std::shared_ptr<avahi::AvahiBrowser> browser_ = std::make_shared<avahi::AvahiBrowser>(scheduler_);
};

TEST_F(AvahiDaemonTest, AdvertisedServiceIsSeenWithItsTxtAndPortAndGoesWhenWithdrawn) {
  std::vector<AdvertiserState> states;
  auto advertisement = advertise(kName, states);
  ASSERT_TRUE(pump([&] { return reached(states, AdvertiserState::Kind::registered); }))
      << (states.empty() ? "no state" : describe(states.back()));
  EXPECT_EQ(states.back().name, kName);
  EXPECT_EQ(states.front().kind, AdvertiserState::Kind::registering);

  auto line = findByName(avahiBrowse(), kName);
  ASSERT_TRUE(line) << "avahi-browse did not list the service";
  EXPECT_EQ(line->interface, "v0");
  EXPECT_EQ(line->protocol, "IPv4");
  EXPECT_EQ(line->type, kType);
  EXPECT_EQ(line->domain, "local");
  EXPECT_EQ(line->address, "10.213.0.1");
  EXPECT_EQ(line->port, "52400");
  EXPECT_NE(line->txt.find(std::string("\"k=") + kKey + "\""), std::string::npos) << line->txt;
  EXPECT_NE(line->txt.find("\"v=7\""), std::string::npos) << line->txt;

  // Our own browser reaches ready and sees the service come and go.
  std::vector<ServiceBrowserState> browserStates;
  std::vector<BrowseResult> results;
  std::unique_ptr<ServiceBrowser::Browse> browse;
  testing::runAsMainTask([&] {
    browse = browser_->browse(
        kType, main_, [&](const ServiceBrowserState& s) { browserStates.push_back(s); },
        [&](const BrowseResult& r) { results.push_back(r); });
  });
  const BrowseResult added{BrowseResult::Change::added, kName, kType, "local"};
  const BrowseResult removed{BrowseResult::Change::removed, kName, kType, "local"};
  ASSERT_TRUE(pump([&] { return !results.empty(); }));
  ASSERT_FALSE(browserStates.empty());
  EXPECT_EQ(browserStates, std::vector<ServiceBrowserState>{ServiceBrowserState{}});
  EXPECT_EQ(results, std::vector<BrowseResult>{added});

  const std::size_t before = states.size();
  advertisement.reset();
  ASSERT_TRUE(pump([&] { return results.size() == 2; }));
  EXPECT_EQ(results.back(), removed);
  EXPECT_EQ(states.size(), before) << "a state arrived after the withdrawal";
  EXPECT_FALSE(findByName(avahiBrowse(), kName));
}

TEST_F(AvahiDaemonTest, TakenNameMovesToTheAlternativeName) {
  std::vector<AdvertiserState> first, second;
  auto one = advertise(kName, first);
  ASSERT_TRUE(pump([&] { return reached(first, AdvertiserState::Kind::registered); }));
  // Identical records would not conflict; another host's service differs.
  auto two = advertise(kName, second, 52401);
  ASSERT_TRUE(pump([&] { return reached(second, AdvertiserState::Kind::registered); }))
      << (second.empty() ? "no state" : describe(second.back()));

  const std::string alternative = std::string(kName) + " #2";
  bool sawCollision = false;
  for (const auto& state : second) {
    if (state.kind == AdvertiserState::Kind::collision) {
      sawCollision = true;
      EXPECT_EQ(state.name, kName);
    }
  }
  EXPECT_TRUE(sawCollision);
  EXPECT_EQ(second.back().name, alternative);
  EXPECT_EQ(first.back(), (AdvertiserState{AdvertiserState::Kind::registered, kName, std::nullopt}));

  const auto lines = avahiBrowse();
  ASSERT_TRUE(findByName(lines, kName));
  ASSERT_TRUE(findByName(lines, alternative));
  EXPECT_EQ(findByName(lines, kName)->port, "52400");
  EXPECT_EQ(findByName(lines, alternative)->port, "52401");
}

TEST_F(AvahiDaemonTest, NameLongerThanALabelIsAnnouncedShortenedAndSaysSo) {
  // 70 bytes; the cut at 63 must not split the two-byte "é" at bytes 62–63.
  const std::string name = std::string(62, 'x') + "é" + "yyyyyy";
  std::vector<AdvertiserState> states;
  auto advertisement = advertise(name, states);
  ASSERT_TRUE(pump([&] { return reached(states, AdvertiserState::Kind::registered); }))
      << (states.empty() ? "no state" : describe(states.back()));
  const std::string announced = std::string(62, 'x');
  EXPECT_EQ(states.back().name, announced);
  EXPECT_EQ(states.back().problem, AdvertiserState::Problem::nameTooLong);
  EXPECT_NE(advertiserProblemText(states.back()).value_or("").find("\"" + announced + "\""), std::string::npos);
  EXPECT_TRUE(findByName(avahiBrowse(), announced));
}

TEST_F(AvahiDaemonTest, StoppedDaemonIsReportedWithItsCodeAndRecoveredFrom) {
  std::vector<AdvertiserState> states;
  auto advertisement = advertise(kName, states);
  std::vector<ServiceBrowserState> browserStates;
  std::unique_ptr<ServiceBrowser::Browse> browse;
  testing::runAsMainTask([&] {
    browse = browser_->browse(
        kType, main_, [&](const ServiceBrowserState& s) { browserStates.push_back(s); }, nullptr);
  });
  auto access = LocalNetworkAccess::create(browser_, main_, scheduler_);
  testing::runAsMainTask([&] { access->start(); });
  ASSERT_TRUE(pump([&] {
    return reached(states, AdvertiserState::Kind::registered) && access->state() == LocalNetworkAccess::State::granted;
  }));

  ASSERT_TRUE(runScript("CORVALIN_AVAHI_STOP"));
  ASSERT_TRUE(pump([&] { return reached(states, AdvertiserState::Kind::waiting); }))
      << (states.empty() ? "no state" : describe(states.back()));
  ASSERT_TRUE(states.back().error);
  EXPECT_EQ(states.back().error->code, AVAHI_ERR_NO_DAEMON) << describe(states.back());
  EXPECT_EQ(states.back().problem, AdvertiserState::Problem::daemonNotRunning);
  EXPECT_NE(advertiserProblemText(states.back()).value_or("").find("Start the Avahi service"), std::string::npos);
  auto browserIs = [&](ServiceBrowserState::Kind kind) {
    return !browserStates.empty() && browserStates.back().kind == kind;
  };
  ASSERT_TRUE(pump([&] { return browserIs(ServiceBrowserState::Kind::waiting); }));
  ASSERT_TRUE(browserStates.back().error);
  EXPECT_EQ(browserStates.back().error->code, AVAHI_ERR_NO_DAEMON);
  EXPECT_FALSE(browserStates.back().refusedByPolicy);

  // A probe while the daemon is missing is not a denial.
  auto fresh = LocalNetworkAccess::create(browser_, main_, scheduler_);
  testing::runAsMainTask([&] { fresh->start(); });
  testing::runAsMainTask([&] { access->start(); });
  main_->runUntil([] { return false; }, 3s);
  EXPECT_EQ(fresh->state(), LocalNetworkAccess::State::unknown);
  EXPECT_EQ(access->state(), LocalNetworkAccess::State::granted);

  ASSERT_TRUE(runScript("CORVALIN_AVAHI_START"));
  ASSERT_TRUE(pump([&] {
    return reached(states, AdvertiserState::Kind::registered) && browserIs(ServiceBrowserState::Kind::ready) &&
           fresh->state() == LocalNetworkAccess::State::granted;
  })) << (states.empty() ? "no state" : describe(states.back()));
  EXPECT_EQ(states.back().name, kName);
  EXPECT_TRUE(findByName(avahiBrowse(), kName));
}

// The bus policy refuses our calls to the running daemon (scripts/netns-avahi
// --deny-avahi-calls): a refusal, reported as such, unlike a missing daemon.
TEST(AvahiRefusedTest, PolicyRefusalFailsTheAdvertisementAndDeniesLocalNetworkAccess) {
  if (!getenv("CORVALIN_NETNS_AVAHI") || !policyDenies()) {
    GTEST_SKIP() << "needs scripts/netns-avahi --deny-avahi-calls";
  }
  ASSERT_TRUE(daemonRunning());
  auto main = MainQueue::shared();
  SchedulerPtr scheduler = std::make_shared<SystemScheduler>();
  auto browser = std::make_shared<avahi::AvahiBrowser>(scheduler);
  avahi::AvahiAdvertiser advertiser(scheduler);

  std::vector<AdvertiserState> states;
  std::unique_ptr<ServiceAdvertiser::Advertisement> advertisement;
  testing::runAsMainTask([&] {
    advertisement =
        advertiser.advertise({kName, kType, 52400, {{"k", kKey}, {"v", "7"}}, {}, ServiceDescription::Family::any},
                             main, [&](const AdvertiserState& s) { states.push_back(s); });
  });
  std::vector<ServiceBrowserState> browserStates;
  std::unique_ptr<ServiceBrowser::Browse> browse;
  testing::runAsMainTask([&] {
    browse = browser->browse(
        kType, main, [&](const ServiceBrowserState& s) { browserStates.push_back(s); }, nullptr);
  });
  auto access = LocalNetworkAccess::create(browser, main, scheduler);
  std::vector<LocalNetworkAccess::State> changes;
  access->onChange = [&](LocalNetworkAccess::State s) { changes.push_back(s); };
  testing::runAsMainTask([&] { access->start(); });
  ASSERT_TRUE(main->runUntil([&] { return !states.empty() && !browserStates.empty() && !changes.empty(); }, 15s));
  // Nothing further: a refusal is final.
  main->runUntil([] { return false; }, 1s);

  const Error denied{"Avahi", AVAHI_ERR_ACCESS_DENIED, "Access denied"};
  EXPECT_EQ(states, (std::vector<AdvertiserState>{
                        {AdvertiserState::Kind::failed, kName, denied, AdvertiserState::Problem::refusedByPolicy}}));
  EXPECT_NE(advertiserProblemText(states.front()).value_or("").find("D-Bus policy"), std::string::npos);
  EXPECT_EQ(browserStates, (std::vector<ServiceBrowserState>{{ServiceBrowserState::Kind::failed, denied, true}}));
  EXPECT_EQ(changes, std::vector<LocalNetworkAccess::State>{LocalNetworkAccess::State::denied});
}

}  // namespace
}  // namespace corvalin
