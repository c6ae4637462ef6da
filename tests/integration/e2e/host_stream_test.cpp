// Streaming end to end: the host on Xvfb + openbox with real X clients,
// driven by corvalin-device as a user runs it (open, script, --snapshot).

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "child_process.h"
#include "x_server.h"

namespace corvalin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;

constexpr auto kWait = 30s;

class HostStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string whyNot;
    x_ = testing::XServer::start(&whyNot);
    if (!x_) GTEST_SKIP() << "no X server for this test: " << whyNot;
    char pattern[] = "/tmp/corvalin-e2e-stream-XXXXXX";
    root_ = mkdtemp(pattern);
    host_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{CORVALIN_HOST_BINARY, "--headless", "--pair", "--port", "0", "--listen", "127.0.0.1",
                                 "--confirm", "allow"},
        std::map<std::string, std::string>{{"XDG_CONFIG_HOME", (root_ / "host-config").string()},
                                           {"XDG_STATE_HOME", (root_ / "host-state").string()},
                                           {"XDG_RUNTIME_DIR", root_.string()},
                                           {"DISPLAY", x_->display()}});
    const std::regex link(R"(corvalin://pair\?\S+)");
    std::smatch match;
    ASSERT_TRUE(host_->waitForOutput(
        [&](const std::string& out, const std::string&) {
          return std::regex_search(out, link) && out.find("Ready on UDP port") != std::string::npos;
        },
        kWait))
        << host_->err();
    const std::string out = host_->out();
    std::regex_search(out, match, link);
    auto pairing = device({"pair", match.str()});
    ASSERT_EQ(pairing->waitForExit(kWait), 0) << pairing->err();
  }
  void TearDown() override {
    host_.reset();
    x_.reset();
    if (!root_.empty()) fs::remove_all(root_);
  }

  std::unique_ptr<ChildProcess> device(std::vector<std::string> arguments) {
    std::vector<std::string> argv = {CORVALIN_DEVICE_BINARY, "--host", "127.0.0.1", "--name", "Tablet"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return std::make_unique<ChildProcess>(
        argv, std::map<std::string, std::string>{{"XDG_CONFIG_HOME", (root_ / "device").string()}});
  }

  // Runs the device to its end; its stdout, with stderr after a marker.
  struct Outcome {
    int status = -1;
    std::string out, err;
  };
  Outcome run(std::vector<std::string> arguments) {
    auto process = device(std::move(arguments));
    Outcome outcome;
    outcome.status = process->waitForExit(kWait).value_or(-1);
    outcome.out = process->out();
    outcome.err = process->err();
    return outcome;
  }

  std::unique_ptr<testing::XServer> x_;
  fs::path root_;
  std::unique_ptr<ChildProcess> host_;
};

TEST_F(HostStreamTest, UnknownAppsAndMalformedDisplaysGetAppNotFound) {
  for (const std::string bundleID : {"org.example.NoSuchApp", "display:abc"}) {
    SCOPED_TRACE(bundleID);
    auto outcome = run({"open", bundleID, "--seconds", "1"});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_NE(outcome.out.find("opening " + bundleID), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.out.find("streamStopped " + bundleID + ": App not found"), std::string::npos) << outcome.out;
  }
}

TEST_F(HostStreamTest, AScriptWithAnUnknownCommandStopsBeforeConnecting) {
  const fs::path script = root_ / "bad.script";
  std::ofstream(script) << "open debian-xterm\n# fine\nwave hello\n";
  auto outcome = run({"script", script.string()});
  EXPECT_EQ(outcome.status, 2);
  EXPECT_NE(outcome.err.find("line 3: unknown command wave"), std::string::npos) << outcome.err;
  EXPECT_EQ(outcome.out.find("Connected"), std::string::npos) << outcome.out;
}

}  // namespace
}  // namespace corvalin
