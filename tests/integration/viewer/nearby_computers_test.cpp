// The viewer's nearby computers against a real avahi-daemon: a host started
// as a user starts it announces itself, and the viewer's browse sees it by
// the name its pairing link carries, until it quits. Runs inside the
// private namespaces of scripts/netns-avahi (see CMakeLists.txt): the
// multicast stays there.
#include "viewer/nearby_computers.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "child_process.h"
#include "main_queue_task.h"
#include "platform/avahi/avahi_browser.h"
#include "security/pairing_invite.h"
#include "support/dispatch/main_queue.h"
#include "support/dispatch/system_scheduler.h"

namespace corvalin::viewer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;

TEST(NearbyComputers, ARunningHostShowsUpAsNearbyAndGoesWhenItQuits) {
  if (!getenv("CORVALIN_NETNS_AVAHI")) {
    GTEST_SKIP() << "needs the private avahi-daemon of scripts/netns-avahi (ctest runs it through that script)";
  }
  char pattern[] = "/tmp/corvalin-viewer-nearby-XXXXXX";
  const fs::path root = mkdtemp(pattern);
  fs::create_directories(root / "runtime");
  fs::permissions(root / "runtime", fs::perms::owner_all);
  // Visible nearby, as the panel's switch or the settings file turns it on.
  fs::create_directories(root / "config" / "corvalin");
  std::ofstream(root / "config" / "corvalin" / "settings.json") << "{\"advertiseNearby\": true}\n";
  auto host = std::make_unique<ChildProcess>(
      std::vector<std::string>{CORVALIN_HOST_BINARY, "--headless", "--pair", "--confirm", "allow"},
      std::map<std::string, std::string>{{"XDG_CONFIG_HOME", (root / "config").string()},
                                         {"XDG_STATE_HOME", (root / "state").string()},
                                         {"XDG_RUNTIME_DIR", (root / "runtime").string()},
                                         {"XDG_DATA_HOME", (root / "data").string()},
                                         {"XDG_DATA_DIRS", (root / "no-system-data").string()},
                                         {"DISPLAY", ""}});
  const std::string link = testing::waitForPairingLink(*host, 1, 20s);
  auto invite = parsePairingLink(link);
  ASSERT_TRUE(invite.ok()) << link << host->err();
  const std::string name = invite->serverName;

  auto main = MainQueue::shared();
  auto scheduler = std::make_shared<SystemScheduler>();
  auto nearby = std::make_unique<NearbyComputers>(std::make_shared<avahi::AvahiBrowser>(scheduler));
  int changes = 0;
  testing::runAsMainTask([&] { nearby->start(main, [&] { ++changes; }); });
  std::string seen;
  const bool found = main->runUntil([&] { return nearby->names().contains(name); }, 15s);
  for (const auto& other : nearby->names()) seen += " \"" + other + "\"";
  ASSERT_TRUE(found) << "\"" << name << "\" not among" << seen << "\n" << host->out() << host->err();
  EXPECT_GE(changes, 1);

  // In the list: the paired computer of that name is marked nearby.
  device::KnownHost paired{name, invite->serverFingerprint, invite->hosts, invite->port, 0};
  const auto rows = computerRows({paired}, nearby->names());
  ASSERT_FALSE(rows.empty());
  EXPECT_TRUE(rows.front().paired);
  EXPECT_TRUE(rows.front().text.ends_with("  · nearby")) << rows.front().text;

  // The host quits: its announcement goes with it.
  host->signal(SIGTERM);
  EXPECT_TRUE(host->waitForExit(20s).has_value()) << host->err();
  EXPECT_TRUE(main->runUntil([&] { return !nearby->names().contains(name); }, 15s));
  testing::runAsMainTask([&] { nearby.reset(); });
  host.reset();
  fs::remove_all(root);
}

}  // namespace
}  // namespace corvalin::viewer
