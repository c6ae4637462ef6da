// The host in a GNOME Wayland session, end to end: a private headless GNOME
// Shell (tests/fakes/gnome) with this project's extension, the host as the
// README starts it, and corvalin-device listing, streaming and controlling
// GTK windows of this test, on Wayland and through Xwayland.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "child_process.h"
#include "gnome_session.h"
#include "platform/gnome/gnome_bus.h"
#include "platform/gnome/window_control.h"
#include "stream_pictures.h"

namespace corvalin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::GnomeSession;

constexpr auto kWait = 60s;
constexpr const char* kProbe = "corvalin-gnome-probe";
// A letter outside ASCII, one outside every keyboard layout, and a line
// break.
const std::string kTypedInScript = "h\xC3\xA9llo \xE2\x9C\x93\\n";
const std::string kTypedRepr = "'h\xC3\xA9llo \xE2\x9C\x93\\n'";

std::string readFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return condition();
}

std::string fraction(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9f", value);
  return text;
}

class HostGnomeTest : public ::testing::TestWithParam<const char*> {
 protected:
  static void SetUpTestSuite() {
    const auto started = std::chrono::steady_clock::now();
    session_ = GnomeSession::start({}, &whyNot_).release();
    if (session_) {
      // The test's own look at the windows goes through the extension too.
      ::setenv("DBUS_SESSION_BUS_ADDRESS", session_->environment().at("DBUS_SESSION_BUS_ADDRESS").c_str(), 1);
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
      std::printf("GNOME session up in %lld ms\n", static_cast<long long>(ms.count()));
    }
  }
  static void TearDownTestSuite() {
    delete session_;
    session_ = nullptr;
  }

  void SetUp() override {
    if (!session_) {
      if (whyNot_.find("is not installed") != std::string::npos) GTEST_SKIP() << "no GNOME session: " << whyNot_;
      FAIL() << "the GNOME session did not start: " << whyNot_;
    }
    std::string pattern = "/tmp/corvalin-e2e-gnome-XXXXXX";
    root_ = ::mkdtemp(pattern.data());
    auto environment = session_->environment();
    environment["XDG_CONFIG_HOME"] = (root_ / "host-config").string();
    environment["XDG_STATE_HOME"] = (root_ / "host-state").string();
    host_ =
        std::make_unique<ChildProcess>(std::vector<std::string>{CORVALIN_HOST_BINARY, "--headless", "--pair", "--port",
                                                                "0", "--listen", "127.0.0.1", "--confirm", "allow"},
                                       environment);
    ASSERT_TRUE(host_->waitForOutput(
        [&](const std::string& out, const std::string&) {
          return !testing::pairingLinks(out).empty() && out.find("Ready on UDP port") != std::string::npos;
        },
        kWait))
        << host_->err();
    auto pairing = device({"pair", testing::pairingLinks(host_->out()).front()});
    ASSERT_EQ(pairing->waitForExit(kWait), 0) << pairing->err();
  }

  void TearDown() override {
    host_.reset();
    for (const pid_t pid : probes_) session_->stop(pid);
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
  }

  std::unique_ptr<ChildProcess> device(std::vector<std::string> arguments) {
    std::vector<std::string> argv = {
        CORVALIN_DEVICE_BINARY, "--host", "127.0.0.1", "--name", "Tablet", "--timeout", "30"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return std::make_unique<ChildProcess>(
        argv, std::map<std::string, std::string>{{"XDG_CONFIG_HOME", (root_ / "device").string()}});
  }

  std::unique_ptr<ChildProcess> script(const std::string& lines) {
    const fs::path file = root_ / ("script" + std::to_string(++scripts_));
    std::ofstream(file) << lines;
    return device({"script", file.string()});
  }

  ::testing::AssertionResult runScript(const std::string& lines) {
    auto process = script(lines);
    const auto status = process->waitForExit(kWait);
    if (status == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "script ended " << status.value_or(-1) << "\n"
                                         << process->out() << process->err() << "\nhost:\n"
                                         << host_->err();
  }

  // The extension's view of the probe window, once it can be recorded.
  std::optional<gnome::ShellWindow> probeWindow() {
    auto bus = gnome::Bus::connect("test.gnome");
    if (!bus) return std::nullopt;
    std::optional<gnome::ShellWindow> found;
    waitUntil(
        [&] {
          auto reply = bus.value()->call(gnome::kWindowControlName, gnome::kWindowControlPath,
                                         gnome::kWindowControlInterface, "List", nullptr, "(aa{sv})");
          if (!reply) return false;
          for (const auto& w : gnome::parseWindowList(reply->get())) {
            if (g_ascii_strcasecmp(w.wmClass.c_str(), kProbe) == 0 && w.capturable && w.frame.width > 0) found = w;
          }
          return found.has_value();
        },
        kWait);
    return found;
  }

  // Starts the probe window on Wayland or through Xwayland (GetParam) and
  // waits until GNOME can record it.
  std::optional<gnome::ShellWindow> startProbe() {
    // Each probe logs on its own: a test may start one after another.
    probeLog_ = root_ / ("probe" + std::to_string(++probeCount_) + ".log");
    const pid_t pid = session_->spawn({"/usr/bin/python3", CORVALIN_GNOME_PROBE_WINDOW, "--name", kProbe},
                                      {{"GDK_BACKEND", GetParam()}}, probeLog_);
    if (pid < 0) return std::nullopt;
    probes_.push_back(pid);
    if (!waitUntil([&] { return readFile(probeLog_).find("READY") != std::string::npos; }, kWait)) {
      ADD_FAILURE() << "the probe window did not start: " << readFile(probeLog_);
      return std::nullopt;
    }
    auto window = probeWindow();
    if (!window) ADD_FAILURE() << "GNOME Shell never listed the probe window";
    return window;
  }

  std::string probeOutput() const { return readFile(probeLog_); }

  // The bundle identifier the host lists for the running probe (its window
  // class, capitalised by GTK on X11).
  std::string probeBundleID() {
    std::string found;
    waitUntil(
        [&] {
          auto apps = device({"apps"});
          apps->waitForExit(kWait);
          std::istringstream lines(apps->out());
          for (std::string line; std::getline(lines, line);) {
            const auto tab = line.find('\t');
            if (tab == std::string::npos || !line.ends_with("\trunning")) continue;
            const std::string id = line.substr(tab + 1, line.size() - std::strlen("\trunning") - tab - 1);
            if (g_ascii_strcasecmp(id.c_str(), kProbe) == 0) found = id;
          }
          return !found.empty();
        },
        kWait);
    return found;
  }

  static GnomeSession* session_;
  static std::string whyNot_;
  fs::path root_;
  fs::path probeLog_;
  std::vector<pid_t> probes_;
  std::unique_ptr<ChildProcess> host_;
  int scripts_ = 0;
  int probeCount_ = 0;
};

GnomeSession* HostGnomeTest::session_ = nullptr;
std::string HostGnomeTest::whyNot_;

// Through Xwayland, GNOME Shell reports a window focused before the X client
// learns it, and what arrives meanwhile is lost (an open problem, see the
// README): these run on Wayland clients only.
class HostGnomeWaylandTest : public HostGnomeTest {};

TEST_P(HostGnomeTest, ListsTheWindowAndStreamsWhatItPainted) {
  const auto window = startProbe();
  ASSERT_TRUE(window);
  const std::string bundleID = probeBundleID();
  ASSERT_FALSE(bundleID.empty()) << host_->err();

  const fs::path snapshot = root_ / "window.png";
  ASSERT_TRUE(runScript("open " + probeBundleID() + "\nsleep 2000\nsnapshot " + snapshot.string() + "\n"));
  const auto picture = testing::readPng(snapshot);
  ASSERT_TRUE(picture) << host_->err();
  // The frame, title bar and entry on top; under them the left half red,
  // the right half blue.
  const double aspect = window->frame.width / window->frame.height;
  EXPECT_NEAR(double(picture->width) / picture->height, aspect, 0.02);
  const auto at = [&](double fx, double fy) {
    return picture->at(static_cast<int>(fx * picture->width), static_cast<int>(fy * picture->height));
  };
  EXPECT_LT(testing::channelDistance(at(0.25, 0.85), testing::rgbOf(0xFF0000)), 24) << host_->err();
  EXPECT_LT(testing::channelDistance(at(0.75, 0.85), testing::rgbOf(0x0000FF)), 24) << host_->err();
}

TEST_P(HostGnomeTest, AClickLandsWhereSentAndTextArrivesExactly) {
  const auto window = startProbe();
  ASSERT_TRUE(window);
  const double fx = 0.3, fy = 0.75;
  ASSERT_TRUE(runScript("open " + probeBundleID() + "\nclick " + fraction(fx) + " " + fraction(fy) +
                        "\nsleep 1000\ntype " + kTypedInScript + "\nsleep 1000\n"));
  // Where the click was sent, in the probe's surface coordinates: from its
  // whole surface on Wayland, from its X window inside GNOME's frame on X11.
  const Rect& surface = window->x11 ? window->client : window->buffer;
  const int x = static_cast<int>(std::floor(window->frame.x + fx * window->frame.width - surface.x));
  const int y = static_cast<int>(std::floor(window->frame.y + fy * window->frame.height - surface.y));
  ASSERT_TRUE(waitUntil([&] { return probeOutput().find("BUTTON release 1") != std::string::npos; }, 10s))
      << probeOutput() << host_->err();
  std::smatch match;
  const std::string out = probeOutput();
  ASSERT_TRUE(std::regex_search(out, match, std::regex(R"(BUTTON press 1 (-?\d+) (-?\d+))"))) << out;
  EXPECT_NEAR(std::stoi(match[1]), x, 1) << out;
  EXPECT_NEAR(std::stoi(match[2]), y, 1) << out;
  EXPECT_TRUE(waitUntil([&] { return probeOutput().find("TEXT " + kTypedRepr) != std::string::npos; }, 10s))
      << probeOutput() << host_->err();
}

TEST_P(HostGnomeWaylandTest, ScrollAndModifiedKeysArrive) {
  ASSERT_TRUE(startProbe());
  ASSERT_TRUE(runScript("open " + probeBundleID() +
                        "\nscroll 0.5 0.8 0 0.1\nkey 0 press shift,ctrl\nkey 0 press\nsleep 1000\n"));
  ASSERT_TRUE(waitUntil([&] { return probeOutput().find("KEY a 0") != std::string::npos; }, 10s))
      << probeOutput() << host_->err();
  const std::string out = probeOutput();
  // A tenth of the height (52 pixels) upwards: three wheel clicks up, never
  // down. GTK on X11 reports the first step of a scroll as no movement.
  int up = 0, down = 0;
  static const std::regex scroll(R"(SCROLL (-?[\d.]+) (-?[\d.]+))");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), scroll); it != std::sregex_iterator(); ++it) {
    const double dy = std::stod((*it)[2]);
    up += dy < 0;
    down += dy > 0;
  }
  EXPECT_GE(up, 1) << out;
  EXPECT_EQ(down, 0) << out;
  // A with exactly Shift and Control (GDK's 1 | 4), then with nothing.
  EXPECT_NE(out.find("KEY A 5"), std::string::npos) << out;
}

TEST_P(HostGnomeWaylandTest, NothingStaysPressedWhenTheDeviceVanishes) {
  ASSERT_TRUE(startProbe());
  auto streaming = script("open " + probeBundleID() + "\nkey 56 down\ndown 0.5 0.8\nsleep 120000\n");
  ASSERT_TRUE(waitUntil([&] { return probeOutput().find("BUTTON press 1") != std::string::npos; }, kWait))
      << streaming->out() << streaming->err() << host_->err();
  EXPECT_EQ(probeOutput().find("BUTTON release 1"), std::string::npos);
  streaming->signal(SIGKILL);
  streaming->waitForExit(kWait);
  // The host learns of it from the connection's idle timeout.
  EXPECT_TRUE(waitUntil(
      [&] {
        const std::string out = probeOutput();
        return out.find("BUTTON release 1") != std::string::npos && out.find("KEYUP Shift_L") != std::string::npos;
      },
      60s))
      << probeOutput() << host_->err();
}

TEST_P(HostGnomeTest, AWindowClosedMidStreamEndsTheStreamWithItsReason) {
  ASSERT_TRUE(startProbe());
  auto streaming = script("open " + probeBundleID() + "\nsleep 30000\n");
  ASSERT_TRUE(streaming->waitForOutput(
      [](const std::string& out, const std::string&) { return out.find("streamStarted") != std::string::npos; }, kWait))
      << streaming->out() << streaming->err() << host_->err();
  for (const pid_t pid : probes_) session_->stop(pid);
  probes_.clear();
  std::smatch match;
  ASSERT_TRUE(streaming->waitForOutput(
      [](const std::string& out, const std::string&) { return out.find("streamStopped") != std::string::npos; }, 20s))
      << streaming->out() << streaming->err() << host_->err();
  const std::string out = streaming->out();
  ASSERT_TRUE(std::regex_search(out, match, std::regex("streamStopped [^:]+: (.+)"))) << out;
  EXPECT_FALSE(match[1].str().empty());
  // The host goes on serving.
  auto apps = device({"apps"});
  EXPECT_EQ(apps->waitForExit(kWait), 0) << apps->err() << host_->err();
}

TEST_P(HostGnomeWaylandTest, StreamsTheWholeDisplay) {
  ASSERT_TRUE(startProbe());
  const fs::path snapshot = root_ / "display.png";
  ASSERT_TRUE(runScript("open display:1\nsleep 2000\nsnapshot " + snapshot.string() + "\n"));
  const auto picture = testing::readPng(snapshot);
  ASSERT_TRUE(picture) << host_->err();
  // The session's one monitor, 1280x800, with the probe's red and blue on it.
  EXPECT_NEAR(double(picture->width) / picture->height, 1280.0 / 800.0, 0.02);
  EXPECT_GT(picture->count(testing::rgbOf(0xFF0000), 24), picture->width * picture->height / 100) << host_->err();
  EXPECT_GT(picture->count(testing::rgbOf(0x0000FF), 24), picture->width * picture->height / 100) << host_->err();
}

// The reason of the device's first streamStopped line; "" when there is none.
std::string stopReason(const std::string& out) {
  std::smatch match;
  if (!std::regex_search(out, match, std::regex("streamStopped [^:\n]+: ([^\n]+)"))) return "";
  return match[1].str();
}

// The probe window's bottom row: red on the left, blue on the right.
void expectProbeColours(const testing::Picture& picture) {
  EXPECT_LT(
      testing::channelDistance(picture.at(picture.width / 4, picture.height * 85 / 100), testing::rgbOf(0xFF0000)), 24);
  EXPECT_LT(
      testing::channelDistance(picture.at(picture.width * 3 / 4, picture.height * 85 / 100), testing::rgbOf(0x0000FF)),
      24);
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The panel's screen-sharing indicator clicked off: GNOME stops the
// recording and the remote-desktop session under the device's feet. The
// device hears why, and on the same connection opens the window again, sees
// it and clicks into it (a new remote-desktop session).
TEST_P(HostGnomeWaylandTest, TheScreenSharingIndicatorsStopEndsTheStreamAndTheSameDeviceGoesOn) {
  const auto window = startProbe();
  ASSERT_TRUE(window);
  const std::string bundleID = probeBundleID();
  ASSERT_FALSE(bundleID.empty()) << host_->err();
  const fs::path snapshot = root_ / "again.png";
  auto streaming = script("open " + bundleID + "\nclick 0.25 0.8\nwaitstop 120000\nopen " + bundleID +
                          "\nsleep 1500\nsnapshot " + snapshot.string() + "\nclick 0.75 0.8\nsleep 1500\n");
  ASSERT_TRUE(waitUntil([&] { return probeOutput().find("BUTTON release 1") != std::string::npos; }, kWait))
      << streaming->out() << streaming->err() << probeOutput() << host_->err();
  // The recording and the remote-desktop session, each with its handle.
  const auto stopped = session_->stopScreenSharing();
  ASSERT_TRUE(stopped);
  EXPECT_GE(*stopped, 2);

  ASSERT_EQ(streaming->waitForExit(kWait), 0) << streaming->out() << streaming->err() << host_->err();
  const std::string out = streaming->out();
  EXPECT_EQ(occurrences(out, "streamStarted"), 2u) << out;
  EXPECT_EQ(stopReason(out), "Capture stopped: GNOME ended the screen sharing") << out;
  const auto picture = testing::readPng(snapshot);
  ASSERT_TRUE(picture) << host_->err();
  expectProbeColours(*picture);
  // The second click came through the new session, on the right half.
  ASSERT_TRUE(waitUntil([&] { return occurrences(probeOutput(), "BUTTON release 1") == 2; }, 10s))
      << probeOutput() << host_->err();
  const std::string clicks = probeOutput();
  std::vector<int> xs;
  static const std::regex press(R"(BUTTON press 1 (-?\d+) (-?\d+))");
  for (auto it = std::sregex_iterator(clicks.begin(), clicks.end(), press); it != std::sregex_iterator(); ++it) {
    xs.push_back(std::stoi((*it)[1]));
  }
  ASSERT_EQ(xs.size(), 2u) << clicks;
  const double x2 = window->frame.x + 0.75 * window->frame.width - window->buffer.x;
  EXPECT_NEAR(xs[1], x2, 2) << clicks;
  const fs::path serverLog = root_ / "host-state" / "corvalin" / "server.log";
  EXPECT_TRUE(waitUntil(
      [&] { return readFile(serverLog).find("GNOME ended the remote-desktop session") != std::string::npos; }, 10s))
      << readFile(serverLog);
}

// GNOME Shell ends (on Wayland it is the display server: a crash takes its
// windows along) and starts again. The stream ends at once with a reason
// that says so, the host stays up, and the same device, still connected,
// hears when the application runs again in the new shell, streams its window
// and clicks into it (the remote-desktop session of the old shell is gone
// without a signal).
TEST_P(HostGnomeWaylandTest, GnomeShellRestartingEndsTheStreamAndTheSameDeviceGoesOnInTheNewShell) {
  ASSERT_TRUE(startProbe());
  const std::string bundleID = probeBundleID();
  ASSERT_FALSE(bundleID.empty()) << host_->err();
  const fs::path snapshot = root_ / "new-shell.png";
  auto streaming =
      script("open " + bundleID + "\nclick 0.25 0.8\nwaitstop 120000\nwaitrunning " + bundleID + " 120000\nopen " +
             bundleID + "\nsleep 1500\nsnapshot " + snapshot.string() + "\nclick 0.75 0.8\nsleep 1500\n");
  ASSERT_TRUE(waitUntil([&] { return probeOutput().find("BUTTON release 1") != std::string::npos; }, kWait))
      << streaming->out() << streaming->err() << probeOutput() << host_->err();
  const auto restarting = std::chrono::steady_clock::now();
  std::string whyNot;
  ASSERT_TRUE(session_->restartShell(&whyNot)) << whyNot;
  std::printf("GNOME Shell back in %lld ms\n",
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - restarting)
                      .count()));
  // The probe went with the old shell; a new one in the new shell.
  probes_.clear();
  const auto window = startProbe();
  ASSERT_TRUE(window);

  ASSERT_EQ(streaming->waitForExit(kWait), 0) << streaming->out() << streaming->err() << host_->err();
  ASSERT_FALSE(host_->waitForExit(0ms)) << host_->err();
  const std::string out = streaming->out();
  EXPECT_EQ(occurrences(out, "streamStarted"), 2u) << out;
  EXPECT_EQ(stopReason(out), "Capture stopped: GNOME Shell stopped") << out;
  const auto picture = testing::readPng(snapshot);
  ASSERT_TRUE(picture) << host_->err();
  EXPECT_NEAR(double(picture->width) / picture->height, window->frame.width / window->frame.height, 0.02);
  expectProbeColours(*picture);
  ASSERT_TRUE(waitUntil([&] { return probeOutput().find("BUTTON release 1") != std::string::npos; }, 10s))
      << probeOutput() << host_->err();
  const std::string clicks = probeOutput();
  std::smatch match;
  ASSERT_TRUE(std::regex_search(clicks, match, std::regex(R"(BUTTON press 1 (-?\d+) (-?\d+))"))) << clicks;
  EXPECT_NEAR(std::stoi(match[1]), window->frame.x + 0.75 * window->frame.width - window->buffer.x, 2) << clicks;
}

INSTANTIATE_TEST_SUITE_P(Clients, HostGnomeTest, ::testing::Values("wayland", "x11"),
                         [](const auto& info) { return std::string(info.param); });
INSTANTIATE_TEST_SUITE_P(Clients, HostGnomeWaylandTest, ::testing::Values("wayland"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace corvalin
