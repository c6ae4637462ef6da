// The host as a new user starts it, without --listen: devices reach it over
// IPv4 and IPv6 loopback, and over the address its own pairing link names
// (inside the private network of scripts/netns-avahi, where the host also
// keeps its default port).

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "child_process.h"

namespace corvalin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;

constexpr auto kWait = 20s;

class DefaultListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/corvalin-e2e-listen-XXXXXX";
    root_ = mkdtemp(pattern);
    fs::create_directories(root_ / "data" / "applications");
  }
  void TearDown() override {
    host_.reset();
    fs::remove_all(root_);
  }

  // Starts the host with `arguments` (never --listen); returns the port it
  // reports ready on.
  // `home` keeps hosts of one test apart (as two users would be).
  void launchHost(std::vector<std::string> arguments, const std::string& home = "host") {
    std::vector<std::string> argv = {CORVALIN_HOST_BINARY, "--headless"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    fs::create_directories(root_ / home / "runtime");
    fs::permissions(root_ / home / "runtime", fs::perms::owner_all);
    host_ = std::make_unique<ChildProcess>(
        argv, std::map<std::string, std::string>{{"XDG_CONFIG_HOME", (root_ / home / "config").string()},
                                                 {"XDG_STATE_HOME", (root_ / home / "state").string()},
                                                 {"XDG_RUNTIME_DIR", (root_ / home / "runtime").string()},
                                                 {"XDG_DATA_HOME", (root_ / "data").string()},
                                                 {"XDG_DATA_DIRS", (root_ / "no-system-data").string()},
                                                 {"DISPLAY", ""}});
  }

  std::uint16_t startHost(std::vector<std::string> arguments) {
    launchHost(std::move(arguments));
    const std::regex ready(R"(Ready on UDP port (\d+))");
    std::smatch match;
    EXPECT_TRUE(host_->waitForOutput(
        [&](const std::string& out, const std::string&) { return std::regex_search(out, ready); }, kWait))
        << host_->err();
    const std::string out = host_->out();
    if (!std::regex_search(out, match, ready)) return 0;
    return static_cast<std::uint16_t>(std::stoi(match[1]));
  }

  std::string waitForLink(std::size_t nth) { return waitForPairingLink(*host_, nth, kWait); }

  // Runs corvalin-device to its end as device `name`; `host` empty: the
  // addresses the link (or the known host) names.
  int device(const std::string& name, const std::string& host, std::vector<std::string> arguments,
             std::string* out = nullptr) {
    std::vector<std::string> argv = {CORVALIN_DEVICE_BINARY, "--name", name};
    if (!host.empty()) argv.insert(argv.end(), {"--host", host});
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ChildProcess process(argv, {{"XDG_CONFIG_HOME", (root_ / ("device-" + name)).string()}});
    const int status = process.waitForExit(kWait).value_or(-1);
    if (out) *out = process.out();
    EXPECT_EQ(status, 0) << name << " " << arguments.front() << ": " << process.err() << "\nhost:\n" << host_->err();
    return status;
  }

  void pairAndConnect(const std::string& name, const std::string& host, const std::string& link) {
    ASSERT_FALSE(link.empty()) << host_->out();
    ASSERT_EQ(device(name, host, {"pair", link}), 0);
    std::string out;
    ASSERT_EQ(device(name, host, {"connect", "--json"}, &out), 0);
    EXPECT_TRUE(out.starts_with(R"({"welcome":{)")) << out;
  }

  fs::path root_;
  std::unique_ptr<ChildProcess> host_;
};

TEST_F(DefaultListenerTest, DevicesPairAndConnectOverIPv4AndIPv6Loopback) {
  // A private port only so that runs side by side do not meet; the address
  // is the default one.
  ASSERT_NE(startHost({"--port", "0", "--pair", "--confirm", "allow"}), 0);
  pairAndConnect("Phone4", "127.0.0.1", waitForLink(1));
  host_->signal(SIGUSR1);  // a new code for the second device
  pairAndConnect("Phone6", "::1", waitForLink(2));
}

TEST_F(DefaultListenerTest, ASecondHostOnTheSamePortFailsInsteadOfSharingIt) {
  const std::uint16_t port = startHost({"--port", "0"});
  ASSERT_NE(port, 0);
  auto first = std::move(host_);
  launchHost({"--port", std::to_string(port)}, "other-user");
  EXPECT_TRUE(host_->waitForOutput(
      [&](const std::string& out, const std::string& err) {
        return (out + err).find("UDP port " + std::to_string(port) + " is in use") != std::string::npos;
      },
      kWait))
      << host_->out() << host_->err();
  host_.reset();
  host_ = std::move(first);
}

// Inside scripts/netns-avahi the only way in from outside is the veth
// address, so a device that follows the link's own address proves the link
// names what the host really serves.
TEST_F(DefaultListenerTest, ADeviceFollowingTheLinkReachesTheHostOnItsDefaultPort) {
  if (!getenv("CORVALIN_NETNS_AVAHI")) {
    GTEST_SKIP() << "needs the private network of scripts/netns-avahi (ctest runs it through that script)";
  }
  ASSERT_EQ(startHost({"--pair", "--confirm", "allow"}), 52400);
  const std::string link = waitForLink(1);
  EXPECT_NE(link.find("h=10.213.0.1"), std::string::npos) << link;
  EXPECT_NE(link.find("p=52400"), std::string::npos) << link;
  pairAndConnect("Phone", "", link);
}

}  // namespace
}  // namespace corvalin
