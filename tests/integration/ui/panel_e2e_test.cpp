// A desktop user's path through the panel: start corvalin-host --show on a
// desktop without a tray, read the pairing code's QR from a screenshot, pair
// the reference device with it (answering the host's dialog), connect, and
// find the device under "Connected now".

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "child_process.h"
#include "x_server.h"

namespace corvalin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::XServer;

constexpr auto kWait = 30s;

std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

// The panel's texts from `header` up to the next section header `next`.
std::vector<std::string> section(const std::vector<std::string>& texts, const std::string& header,
                                 const std::string& next) {
  auto begin = std::find(texts.begin(), texts.end(), header);
  if (begin == texts.end()) return {};
  auto end = std::find(begin, texts.end(), next);
  return {begin + 1, end};
}

// A program's full path from PATH (the child starter takes paths).
std::string onPath(const std::string& name) {
  std::istringstream path(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  for (std::string folder; std::getline(path, folder, ':');) {
    if (fs::exists(fs::path(folder) / name)) return (fs::path(folder) / name).string();
  }
  return name;
}

class PanelEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string whyNot;
    x_ = XServer::start(XServer::Options{1280, 900, true}, &whyNot);
    ASSERT_TRUE(x_) << whyNot;
    char pattern[] = "/tmp/corvalin-panel-e2e-XXXXXX";
    root_ = mkdtemp(pattern);
    fs::create_directories(CORVALIN_SCREENSHOT_DIR);
  }
  void TearDown() override {
    host_.reset();
    x_.reset();
    fs::remove_all(root_);
  }

  std::map<std::string, std::string> desktop() const {
    return {{"DISPLAY", x_->display()},
            {"XDG_CONFIG_HOME", (root_ / "host-config").string()},
            {"XDG_STATE_HOME", (root_ / "host-state").string()},
            {"XDG_RUNTIME_DIR", root_.string()},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root_ / "no-bus").string()},
            {"CORVALIN_PANEL_TEXTS", texts().string()}};
  }
  fs::path texts() const { return root_ / "panel-texts.txt"; }

  // Runs a helper program to its end; its standard output.
  std::string run(const std::vector<std::string>& argv, std::map<std::string, std::string> environment = {}) {
    if (environment.empty()) environment = {{"DISPLAY", x_->display()}};
    std::vector<std::string> resolved = argv;
    resolved[0] = onPath(argv[0]);
    ChildProcess child(resolved, environment);
    const auto status = child.waitForExit(kWait);
    EXPECT_EQ(status, 0) << argv[0] << ": " << child.err();
    return child.out();
  }

  // The visible windows titled "Corvalin Host" (none is no error).
  std::vector<std::string> visibleHostWindows() {
    ChildProcess search({onPath("xdotool"), "search", "--onlyvisible", "--name", "^Corvalin Host$"},
                        {{"DISPLAY", x_->display()}});
    search.waitForExit(kWait);
    return lines(search.out());
  }

  std::string screenshot(const std::string& name) {
    const std::string file = std::string(CORVALIN_SCREENSHOT_DIR) + "/" + name + ".png";
    run({"import", "-window", "root", file});
    return file;
  }

  bool waitForTexts(const std::function<bool(const std::vector<std::string>&)>& found) {
    return testing::waitUntil([&] { return found(lines(readFile(texts()))); }, kWait);
  }

  std::unique_ptr<ChildProcess> device(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {CORVALIN_DEVICE_BINARY};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return std::make_unique<ChildProcess>(
        argv, std::map<std::string, std::string>{{"XDG_CONFIG_HOME", (root_ / "device").string()}});
  }

  std::unique_ptr<XServer> x_;
  fs::path root_;
  std::unique_ptr<ChildProcess> host_;
};

TEST_F(PanelEndToEndTest, PairFromTheScreenshotsQRCodeThenTheDeviceIsListedAsConnected) {
  // No tray on a bare openbox: the panel is an ordinary window. --pair opens
  // the code at start, as "Pair New Device…" would.
  host_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{CORVALIN_HOST_BINARY, "--show", "--pair", "--port", "0"}, desktop());
  ASSERT_TRUE(waitForTexts([](const auto& texts) {
    return std::any_of(texts.begin(), texts.end(), [](const std::string& t) { return t.starts_with("Valid for"); });
  })) << host_->err();
  EXPECT_NE(host_->err().find("panel: no tray here, the panel is a window"), std::string::npos);
  std::vector<std::string> panelWindows;
  ASSERT_TRUE(testing::waitUntil(
      [&] {
        panelWindows = visibleHostWindows();
        return panelWindows.size() == 1;
      },
      kWait));

  // The texts are current before the window is painted: read the code once
  // the screenshot shows it.
  std::string link;
  ASSERT_TRUE(testing::waitUntil(
      [&] {
        const std::string code = screenshot("panel-pairing-code");
        ChildProcess zbar({onPath("zbarimg"), "--quiet", "--raw", code}, {});
        if (zbar.waitForExit(kWait) != 0) return false;
        link = zbar.out();
        while (!link.empty() && std::isspace(static_cast<unsigned char>(link.back()))) link.pop_back();
        return true;
      },
      kWait));
  ASSERT_TRUE(link.starts_with("corvalin://pair?")) << link;

  // This branch's default listener serves IPv6 (with the loopback ::1); the
  // link names this machine's IPv4 addresses, so the device dials ::1.
  auto pairing = device({"pair", link, "--host", "::1", "--name", "E2E Tablet", "--timeout", "30"});
  ASSERT_TRUE(host_->waitForOutput(
      [](const std::string&, const std::string& err) { return err.find("pairing proof OK") != std::string::npos; },
      kWait))
      << host_->err();
  // The question is a dialog above the panel; its default is "Don't Allow".
  std::string dialog;
  ASSERT_TRUE(testing::waitUntil(
      [&] {
        for (const auto& id : visibleHostWindows()) {
          if (id != panelWindows[0]) dialog = id;
        }
        return !dialog.empty();
      },
      10s));
  screenshot("panel-pair-question");
  // From "Don't Allow" (the default) to "Pair", and press it.
  run({"xdotool", "windowactivate", "--sync", dialog, "key", "--clearmodifiers", "shift+Tab", "space"});
  ASSERT_EQ(pairing->waitForExit(kWait), 0) << pairing->out() << pairing->err();
  EXPECT_NE(pairing->out().find("Paired with"), std::string::npos);

  auto connection = device({"connect", "--host", "::1", "--name", "E2E Tablet", "--hold", "20"});
  ASSERT_TRUE(waitForTexts([](const auto& texts) {
    const auto connected = section(texts, "Connected now", "Security");
    return std::find(connected.begin(), connected.end(), "E2E Tablet") != connected.end();
  })) << readFile(texts())
      << "\ndevice: " << connection->out() << connection->err() << "\nhost: " << host_->err();
  const auto all = lines(readFile(texts()));
  const auto connected = section(all, "Connected now", "Security");
  EXPECT_NE(std::find(connected.begin(), connected.end(), "Browsing apps"), connected.end());
  EXPECT_NE(std::find(all.begin(), all.end(), "Sharing with 1 device"), all.end());
  EXPECT_NE(std::find(all.begin(), all.end(), "Mirroring to E2E Tablet"), all.end());
  const auto paired = section(all, "Paired devices", "Connected now");
  EXPECT_NE(std::find(paired.begin(), paired.end(), "E2E Tablet"), paired.end());
  screenshot("panel-connected");
  // No notification service here: the notifications went to the log.
  EXPECT_NE(host_->err().find("notification: E2E Tablet connected"), std::string::npos);

  host_->signal(SIGTERM);
  EXPECT_EQ(host_->waitForExit(kWait), 0);
}

// Started again from the menu while one runs, the host does not fail on the
// busy port: the running host shows its panel (here after it was closed to
// hidden) and the second start ends at once.
TEST_F(PanelEndToEndTest, SecondStartShowsTheRunningHostsPanel) {
  host_ = std::make_unique<ChildProcess>(std::vector<std::string>{CORVALIN_HOST_BINARY, "--show", "--port", "0"},
                                         desktop());
  ASSERT_TRUE(testing::waitUntil([&] { return !visibleHostWindows().empty(); }, kWait)) << host_->err();
  // Closing the window hides the panel; the host runs on.
  const auto shown = visibleHostWindows();
  // As a person closes it: the window manager's close (Alt+F4 on openbox).
  run({"xdotool", "windowactivate", "--sync", shown.front()});
  run({"xdotool", "key", "alt+F4"});
  ASSERT_TRUE(testing::waitUntil([&] { return visibleHostWindows().empty(); }, kWait)) << host_->err();

  ChildProcess again({CORVALIN_HOST_BINARY, "--show"}, desktop());
  EXPECT_EQ(again.waitForExit(kWait), 0) << again.err();
  EXPECT_TRUE(testing::waitUntil([&] { return !visibleHostWindows().empty(); }, kWait)) << host_->err();
  EXPECT_EQ(::kill(host_->pid(), 0), 0);  // the first host runs on

  // Started again with a port of its own: the running host cannot take it,
  // and says on which port it listens.
  const auto texts = lines(readFile(this->texts()));
  const auto header = std::find_if(texts.begin(), texts.end(),
                                   [](const std::string& t) { return t.starts_with("Addresses (UDP port "); });
  ASSERT_NE(header, texts.end());
  const std::string port = header->substr(std::strlen("Addresses (UDP port "), header->size() - 21);
  ChildProcess otherPort({CORVALIN_HOST_BINARY, "--port", "1"}, desktop());
  EXPECT_EQ(otherPort.waitForExit(kWait), 1);
  EXPECT_NE(otherPort.err().find("Corvalin Host is already running on UDP port " + port +
                                 "; its panel is shown. Quit it first to start it with --port 1."),
            std::string::npos)
      << otherPort.err();
  // --confirm is for the terminal: refused, not silently ignored.
  ChildProcess confirm({CORVALIN_HOST_BINARY, "--confirm", "allow"}, desktop());
  EXPECT_EQ(confirm.waitForExit(kWait), 2);
  EXPECT_NE(confirm.err().find("--confirm answers on the terminal and works only with --headless"), std::string::npos)
      << confirm.err();

  host_->signal(SIGTERM);
  EXPECT_EQ(host_->waitForExit(kWait), 0);
}

// The window belongs to its menu entry: WM_CLASS is the desktop entry's
// StartupWMClass (task bars group by it) and the window carries the icon.
TEST_F(PanelEndToEndTest, ThePanelWindowHasTheEntrysClassAndTheAppIcon) {
  host_ = std::make_unique<ChildProcess>(std::vector<std::string>{CORVALIN_HOST_BINARY, "--show", "--port", "0"},
                                         desktop());
  std::vector<std::string> shown;
  ASSERT_TRUE(testing::waitUntil(
      [&] {
        shown = visibleHostWindows();
        return !shown.empty();
      },
      kWait))
      << host_->err();
  const std::string entry = readFile(CORVALIN_DESKTOP_ENTRY);
  const auto key = entry.find("\nStartupWMClass=");
  ASSERT_NE(key, std::string::npos) << entry;
  const std::string wmClass = entry.substr(key + 16, entry.find('\n', key + 1) - key - 16);
  const std::string classes = run({"xprop", "-id", shown.front(), "WM_CLASS"});
  EXPECT_NE(classes.find("\"" + wmClass + "\""), std::string::npos) << classes << " vs " << wmClass;
  const std::string icon = run({"xprop", "-id", shown.front(), "_NET_WM_ICON"});
  EXPECT_TRUE(icon.starts_with("_NET_WM_ICON(CARDINAL) = ")) << icon.substr(0, 80);
  host_->signal(SIGTERM);
  EXPECT_EQ(host_->waitForExit(kWait), 0);
}

// Qt on its own event loop would never run the host's main queue: the host
// refuses at once with a sentence instead of standing still.
TEST_F(PanelEndToEndTest, WithoutGLibsMainLoopThePanelRefusesToStart) {
  auto environment = desktop();
  environment["QT_NO_GLIB"] = "1";
  ChildProcess host({CORVALIN_HOST_BINARY, "--port", "0"}, environment);
  EXPECT_EQ(host.waitForExit(kWait), 1);
  EXPECT_NE(host.err().find("Qt is not running on GLib's main loop (is QT_NO_GLIB set?)"), std::string::npos)
      << host.err();
}

// With no session bus, D-Bus clients start one of their own (dbus-launch,
// which registers it on the X display) that outlives the program. The host
// goes without: nothing is left behind when it quits.
TEST_F(PanelEndToEndTest, WithoutASessionBusNoBusIsLeftRunning) {
  if (onPath("dbus-launch") == "dbus-launch") GTEST_SKIP() << "dbus-launch is not installed (scripts/install-deps)";
  auto environment = desktop();
  environment.erase("DBUS_SESSION_BUS_ADDRESS");
  host_ = std::make_unique<ChildProcess>(std::vector<std::string>{CORVALIN_HOST_BINARY, "--show", "--port", "0"},
                                         environment);
  ASSERT_TRUE(testing::waitUntil([&] { return !visibleHostWindows().empty(); }, kWait)) << host_->err();
  host_->signal(SIGTERM);
  EXPECT_EQ(host_->waitForExit(kWait), 0);
  const std::string bus = run({"xprop", "-root", "_DBUS_SESSION_BUS_PID"});
  pid_t left = 0;
  if (const auto equals = bus.find(" = "); equals != std::string::npos) left = std::stoi(bus.substr(equals + 3));
  if (left > 0) ::kill(left, SIGTERM);  // ours to end: it was started for this test's display
  EXPECT_EQ(left, 0) << bus;
}

}  // namespace
}  // namespace corvalin
