// Streaming end to end: the host on Xvfb + openbox with real X clients,
// driven by corvalin-device as a user runs it (open, script, --snapshot).

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>

#include "child_process.h"
#include "x_server.h"

namespace corvalin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;

constexpr auto kWait = 30s;

// Width and height from a PNG's header; none when it is not a PNG.
std::optional<std::pair<int, int>> pngSize(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  unsigned char head[24] = {};
  if (!file.read(reinterpret_cast<char*>(head), sizeof head)) return std::nullopt;
  const unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (!std::equal(std::begin(signature), std::end(signature), head)) return std::nullopt;
  auto number = [&](int at) { return (head[at] << 24) | (head[at + 1] << 16) | (head[at + 2] << 8) | head[at + 3]; };
  return std::make_pair(number(16), number(20));
}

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

  // "WxH" of the (only) xterm's client window, as xdotool reports it.
  std::string geometry() {
    ChildProcess query({"/usr/bin/xdotool", "search", "--class", "XTerm", "getwindowgeometry"},
                       {{"DISPLAY", x_->display()}});
    query.waitForExit(kWait);
    const std::regex size(R"(Geometry: (\d+x\d+))");
    std::smatch match;
    const std::string out = query.out();
    return std::regex_search(out, match, size) ? match[1].str() : std::string();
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

TEST_F(HostStreamTest, OpenStreamsTheXtermFittedToTheViewportAndPutsItBack) {
  x_->spawnTerminal((root_ / "xterm.started").string());
  ASSERT_TRUE(testing::waitUntil([&] { return fs::exists(root_ / "xterm.started"); }, 15s));
  const std::string before = geometry();
  ASSERT_FALSE(before.empty());
  const fs::path shot = root_ / "shot.png";
  const fs::path video = root_ / "stream.h264";
  auto outcome = run({"open", "debian-xterm", "--viewport", "100x100", "--seconds", "2", "--snapshot", shot.string(),
                      "--record", video.string()});
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err << host_->err();
  const auto opening = outcome.out.find("opening debian-xterm");
  const auto started = outcome.out.find("streamStarted debian-xterm");
  ASSERT_NE(opening, std::string::npos) << outcome.out;
  ASSERT_NE(started, std::string::npos) << outcome.out;
  EXPECT_LT(opening, started);
  EXPECT_NE(outcome.out.find("streamStopped debian-xterm\n"), std::string::npos) << outcome.out;
  // The window was asked for the smallest frame (xterm snaps it to whole
  // character cells), and the picture has the frame it got.
  const std::regex fit(
      R"(fit: \(.*\) → asked \([^,]+, [^,]+, 200\.0, 150\.0\), got \([^,]+, [^,]+, (\d+)\.0, (\d+)\.0\))");
  std::smatch fitted;
  const std::string log = host_->err();
  ASSERT_TRUE(std::regex_search(log, fitted, fit)) << log;
  const auto size = pngSize(shot);
  ASSERT_TRUE(size) << outcome.err;
  EXPECT_EQ(size->first, std::stoi(fitted[1].str()) / 2 * 2);
  EXPECT_EQ(size->second, std::stoi(fitted[2].str()) / 2 * 2);
  EXPECT_GT(fs::file_size(video), 100u);
  // After the stop the xterm has its old size again.
  EXPECT_NE(host_->err().find("stream of debian-xterm stopped: by the device"), std::string::npos) << host_->err();
  EXPECT_TRUE(testing::waitUntil([&] { return geometry() == before; }, 5s)) << geometry() << " " << before;
}

TEST_F(HostStreamTest, DisplaysStreamWholeAndUnknownOnesGetTheDisplayError) {
  auto displays = run({"displays"});
  ASSERT_EQ(displays.status, 0) << displays.err;
  const std::regex row(R"((\d+)\tscreen\t1920x1080)");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(displays.out, match, row)) << displays.out;
  const fs::path shot = root_ / "screen.png";
  auto outcome = run({"open", "display:" + match[1].str(), "--seconds", "1", "--snapshot", shot.string()});
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err << host_->err();
  EXPECT_EQ(pngSize(shot), (std::pair<int, int>{1920, 1080}));

  auto missing = run({"open", "display:999", "--seconds", "1"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.out.find("streamStopped display:999: That display isn't connected any more"), std::string::npos)
      << missing.out;
}

TEST_F(HostStreamTest, AWindowClosedOnTheHostEndsTheStreamWithTheWindowReason) {
  const pid_t xterm = x_->spawnTerminal((root_ / "xterm.started").string());
  ASSERT_TRUE(testing::waitUntil([&] { return fs::exists(root_ / "xterm.started"); }, 15s));
  auto streaming = device({"open", "debian-xterm", "--seconds", "30"});
  ASSERT_TRUE(streaming->waitForOutput(
      [](const std::string& out, const std::string&) { return out.find("streamStarted") != std::string::npos; }, kWait))
      << streaming->out() << streaming->err() << host_->err();
  x_->stop(xterm);
  const auto closedAt = std::chrono::steady_clock::now();
  ASSERT_TRUE(streaming->waitForOutput(
      [](const std::string& out, const std::string&) {
        return out.find(
                   "streamStopped debian-xterm: The window was closed, minimized, or moved to another desktop or full "
                   "screen on this computer") != std::string::npos;
      },
      kWait))
      << streaming->out() << host_->err();
  const auto after = std::chrono::steady_clock::now() - closedAt;
  EXPECT_GE(after, 1500ms);
  EXPECT_LE(after, 6s);
  EXPECT_EQ(streaming->waitForExit(kWait), 0);
}

}  // namespace
}  // namespace corvalin
