// The host on a real X server (Xvfb + openbox) with real X clients, driven
// by corvalin-device: the display list, running flags, the running push and
// quitting an application.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <regex>

#include "paired_host_fixture.h"

namespace corvalin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;

constexpr auto kWait = 20s;

class HostX11Test : public testing::PairedHostFixture {
 protected:
  HostX11Test() : PairedHostFixture({.tempPrefix = "corvalin-e2e-x11", .deviceName = "Phone", .wait = kWait}) {}

  // The running flags as `apps` prints them: "name<TAB>id<TAB>running".
  std::vector<std::string> runningIDs() {
    auto apps = device({"apps"});
    EXPECT_EQ(apps->waitForExit(kWait), 0) << apps->err();
    std::vector<std::string> ids;
    std::istringstream lines(apps->out());
    const std::regex row(R"(^[^\t]*\t([^\t]+)\trunning$)");
    for (std::string line; std::getline(lines, line);) {
      std::smatch match;
      if (std::regex_match(line, match, row)) ids.push_back(match[1]);
    }
    return ids;
  }
};

TEST_F(HostX11Test, DisplaysRunningFlagsPushAndQuit) {
  auto displays = device({"displays"});
  ASSERT_EQ(displays->waitForExit(kWait), 0) << displays->err();
  // Xvfb names its one monitor "screen".
  EXPECT_NE(displays->out().find("\tscreen\t1920x1080"), std::string::npos) << displays->out() << host_->err();

  EXPECT_TRUE(runningIDs().empty());
  const pid_t xterm = x_->spawnTerminal(root_ / "xterm.started");
  ASSERT_TRUE(testing::waitUntil([&] { return !runningIDs().empty() && fs::exists(root_ / "xterm.started"); }, 15s));
  const std::vector<std::string> running = runningIDs();
  ASSERT_EQ(running.size(), 1u);

  // A device that stays connected is told when another program starts.
  auto watcher = device({"connect", "--hold", "15"});
  ASSERT_TRUE(watcher->waitForOutput(
      [](const std::string& out, const std::string&) { return out.find("Connected to") != std::string::npos; }, kWait));
  x_->spawn({"xclock"});
  EXPECT_TRUE(watcher->waitForOutput(
      [](const std::string& out, const std::string&) { return out.find("Running: ") != std::string::npos; }, kWait))
      << watcher->out();

  // quit closes the xterm's window politely; the program then ends.
  auto quit = device({"quit", running[0]});
  ASSERT_EQ(quit->waitForExit(kWait), 0) << quit->err();
  EXPECT_TRUE(testing::waitUntil([&] { return waitpid(xterm, nullptr, WNOHANG) == xterm; }, 10s)) << host_->err();
}

}  // namespace
}  // namespace corvalin
