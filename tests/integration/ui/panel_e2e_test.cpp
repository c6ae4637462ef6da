// A desktop user's path through the panel: start corvalin-host --show on a
// desktop without a tray, read the pairing code's QR from a screenshot, pair
// the reference device with it (answering the host's dialog), connect, and
// find the device under "Connected now". And how the panel's window closes,
// with a tray and without one.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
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

  // The visible windows whose title matches `pattern` (none is no error).
  std::vector<std::string> visibleWindowsNamed(const std::string& pattern) {
    ChildProcess search({onPath("xdotool"), "search", "--onlyvisible", "--name", pattern},
                        {{"DISPLAY", x_->display()}});
    search.waitForExit(kWait);
    return lines(search.out());
  }
  // The visible windows titled "Corvalin Host".
  std::vector<std::string> visibleHostWindows() { return visibleWindowsNamed("^Corvalin Host$"); }

  // As a person closes it: the window manager's close (Alt+F4 on openbox).
  void closeWindow(const std::string& window) {
    run({"xdotool", "windowactivate", "--sync", window});
    run({"xdotool", "key", "alt+F4"});
  }

  // A system tray on this desktop (trayer, an XEmbed tray); true once it
  // holds the tray selection the panel looks for.
  bool startTray() {
    if (x_->spawn({onPath("trayer"), "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24",
                   "--SetDockType", "true"}) < 0) {
      return false;
    }
    return testing::waitUntil(
        [&] {
          ChildProcess owner({onPath("xdotool"), "search", "--onlyvisible", "--class", "trayer"},
                             {{"DISPLAY", x_->display()}});
          owner.waitForExit(kWait);
          return !lines(owner.out()).empty();
        },
        kWait);
  }

  // Pairs the reference device as `name` through a headless host on the
  // same folders (no dialog to answer), then ends that host.
  void pairWithAHeadlessHost(const std::string& name) {
    ChildProcess headless({CORVALIN_HOST_BINARY, "--headless", "--port", "0", "--pair", "--confirm", "allow"},
                          desktop());
    const std::string link = testing::waitForPairingLink(headless, 1, kWait);
    ASSERT_FALSE(link.empty()) << headless.out() << headless.err();
    auto pairing = device({"pair", link, "--host", "::1", "--name", name, "--timeout", "30"});
    ASSERT_EQ(pairing->waitForExit(kWait), 0) << pairing->out() << pairing->err();
    headless.signal(SIGTERM);
    ASSERT_EQ(headless.waitForExit(kWait), 0) << headless.err();
  }

  // The UDP port the panel says it serves on, once it says so.
  std::string servedPort() {
    std::string port;
    waitForTexts([&](const auto& texts) {
      for (const auto& text : texts) {
        std::smatch match;
        if (std::regex_search(text, match, std::regex("^Ready on UDP port (\\d+)"))) port = match[1];
      }
      return !port.empty();
    });
    return port;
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

  // It calls itself something else now: it is still named as approved, and
  // what it claims is only said beside that name.
  auto connection = device({"connect", "--host", "::1", "--name", "Living room TV", "--hold", "20"});
  ASSERT_TRUE(waitForTexts([](const auto& texts) {
    const auto connected = section(texts, "Connected now", "Security");
    return std::find(connected.begin(), connected.end(), "E2E Tablet") != connected.end();
  })) << readFile(texts())
      << "\ndevice: " << connection->out() << connection->err() << "\nhost: " << host_->err();
  const auto all = lines(readFile(texts()));
  const auto connected = section(all, "Connected now", "Security");
  EXPECT_NE(std::find(connected.begin(), connected.end(), "Browsing apps"), connected.end());
  EXPECT_NE(std::find(connected.begin(), connected.end(), "Calls itself \u201cLiving room TV\u201d"), connected.end())
      << readFile(texts());
  EXPECT_EQ(std::find(all.begin(), all.end(), "Living room TV"), all.end());
  EXPECT_EQ(std::find(all.begin(), all.end(), "Mirroring to Living room TV"), all.end());
  EXPECT_NE(std::find(all.begin(), all.end(), "Sharing with 1 device"), all.end());
  EXPECT_NE(std::find(all.begin(), all.end(), "Mirroring to E2E Tablet"), all.end());
  const auto paired = section(all, "Paired devices", "Connected now");
  EXPECT_NE(std::find(paired.begin(), paired.end(), "E2E Tablet"), paired.end());
  screenshot("panel-connected");
  // No notification service here: the notifications went to the log.
  EXPECT_NE(host_->err().find("notification: E2E Tablet connected"), std::string::npos);
  EXPECT_EQ(host_->err().find("notification: Living room TV"), std::string::npos);

  host_->signal(SIGTERM);
  EXPECT_EQ(host_->waitForExit(kWait), 0);
}

// Started again from the menu while one runs, the host does not fail on the
// busy port: the running host shows its panel (here after it was closed to
// hidden, which a tray allows) and the second start ends at once.
TEST_F(PanelEndToEndTest, WithATrayClosingHidesThePanelAndASecondStartShowsIt) {
  ASSERT_TRUE(startTray());
  host_ = std::make_unique<ChildProcess>(std::vector<std::string>{CORVALIN_HOST_BINARY, "--show", "--port", "0"},
                                         desktop());
  ASSERT_TRUE(testing::waitUntil([&] { return !visibleHostWindows().empty(); }, kWait)) << host_->err();
  EXPECT_NE(host_->err().find("panel: tray icon"), std::string::npos) << host_->err();
  // Closing the window hides the panel; the host runs on.
  const auto shown = visibleHostWindows();
  closeWindow(shown.front());
  ASSERT_TRUE(testing::waitUntil([&] { return visibleHostWindows().empty(); }, kWait)) << host_->err();
  EXPECT_FALSE(host_->waitForExit(1s));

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

// Without a tray nothing could bring a hidden panel back: closing the
// window quits the host, which no longer answers devices.
TEST_F(PanelEndToEndTest, WithoutATrayClosingThePanelQuitsTheHost) {
  host_ = std::make_unique<ChildProcess>(std::vector<std::string>{CORVALIN_HOST_BINARY, "--show", "--port", "0"},
                                         desktop());
  ASSERT_TRUE(testing::waitUntil([&] { return !visibleHostWindows().empty(); }, kWait)) << host_->err();
  EXPECT_NE(host_->err().find("panel: no tray here, the panel is a window"), std::string::npos);
  closeWindow(visibleHostWindows().front());
  EXPECT_EQ(host_->waitForExit(kWait), 0) << host_->err();
}

// ... and while a device is connected it asks first, saying the device will
// be disconnected: Cancel keeps everything, Quit ends the host and the
// device hears why.
TEST_F(PanelEndToEndTest, WithoutATrayClosingAsksFirstWhileADeviceIsConnected) {
  pairWithAHeadlessHost("Tablet");
  host_ = std::make_unique<ChildProcess>(std::vector<std::string>{CORVALIN_HOST_BINARY, "--show", "--port", "0"},
                                         desktop());
  const std::string port = servedPort();
  ASSERT_FALSE(port.empty()) << readFile(texts()) << host_->err();
  auto tablet = device({"connect", "--host", "::1", "--port", port, "--name", "Tablet", "--hold", "60"});
  ASSERT_TRUE(waitForTexts([](const auto& texts) {
    const auto connected = section(texts, "Connected now", "Security");
    return std::find(connected.begin(), connected.end(), "Tablet") != connected.end();
  })) << readFile(texts())
      << tablet->out() << tablet->err() << host_->err();
  const std::string panel = visibleHostWindows().front();

  for (const bool quit : {false, true}) {
    SCOPED_TRACE(quit ? "Quit" : "Cancel");
    closeWindow(panel);
    std::vector<std::string> question;
    ASSERT_TRUE(testing::waitUntil(
        [&] {
          question = visibleWindowsNamed("^Quit Corvalin Host\\?$");
          return question.size() == 1;
        },
        kWait))
        << host_->err();
    screenshot(quit ? "panel-quit-question" : "panel-quit-question-cancel");
    EXPECT_FALSE(host_->waitForExit(1s));
    if (quit) {
      // From "Cancel" (the default) to "Quit", and press it.
      run({"xdotool", "windowactivate", "--sync", question[0], "key", "--clearmodifiers", "shift+Tab", "space"});
    } else {
      run({"xdotool", "windowactivate", "--sync", question[0], "key", "--clearmodifiers", "Escape"});
      ASSERT_TRUE(testing::waitUntil([&] { return visibleWindowsNamed("^Quit Corvalin Host\\?$").empty(); }, kWait));
      EXPECT_EQ(visibleHostWindows(), std::vector<std::string>{panel});
      EXPECT_EQ(::kill(host_->pid(), 0), 0);
    }
  }
  EXPECT_EQ(host_->waitForExit(kWait), 0) << host_->err();
  EXPECT_EQ(tablet->waitForExit(kWait), 0) << tablet->err();
  EXPECT_NE(tablet->out().find("Goodbye: Disconnected on this computer."), std::string::npos) << tablet->out();
}

// A start that serves nothing is the panel's state, said with what to do;
// no pairing code is offered for a port nobody answers on.
TEST_F(PanelEndToEndTest, AFailedStartIsTheHeaderStateWithWhatToDoAndNoCodeIsOffered) {
  // A port another program holds, as the host binds it (IPv6, both families).
  struct Socket {
    int fd;
    ~Socket() {
      if (fd >= 0) ::close(fd);
    }
    int get() const { return fd; }
  } taken{::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
  ASSERT_GE(taken.get(), 0);
  int both = 0;
  ::setsockopt(taken.get(), IPPROTO_IPV6, IPV6_V6ONLY, &both, sizeof both);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_any;
  ASSERT_EQ(::bind(taken.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(taken.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string port = std::to_string(ntohs(address.sin6_port));
  // A config folder nobody can use, root included: a file stands in its place.
  fs::create_directories(root_ / "blocked-config");
  std::ofstream(root_ / "blocked-config" / "corvalin") << "not a folder";

  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;
    std::string headline, advice;
  } cases[] = {
      {"port in use",
       {"--port", port},
       {},
       "Devices can't connect: UDP port " + port + " is in use",
       "Another program, perhaps another Corvalin Host, already uses UDP port " + port},
      {"config folder unusable",
       {"--port", "0"},
       {{"XDG_CONFIG_HOME", (root_ / "blocked-config").string()}},
       "Devices can't connect: Corvalin Host cannot use its key",
       "Corvalin Host keeps its key in " + (root_ / "blocked-config" / "corvalin").string() + " and cannot use it: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> argv = {CORVALIN_HOST_BINARY, "--show", "--pair"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    auto environment = desktop();
    for (const auto& [name, value] : c.environment) environment[name] = value;
    fs::remove(texts());
    host_ = std::make_unique<ChildProcess>(argv, environment);
    ASSERT_TRUE(waitForTexts([&](const auto& texts) {
      return std::find(texts.begin(), texts.end(), c.headline) != texts.end();
    })) << readFile(texts())
        << host_->err();
    ASSERT_TRUE(host_->waitForOutput(
        [](const std::string&, const std::string& err) {
          return err.find("pairing code not opened") != std::string::npos;
        },
        kWait))
        << host_->err();
    const auto shown = lines(readFile(texts()));
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [&](const std::string& t) { return t.starts_with(c.advice); }))
        << readFile(texts());
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [](const std::string& t) {
      return t.ends_with("then quit Corvalin Host and start it again.");
    })) << readFile(texts());
    // No raw error, no code for a port nobody serves.
    for (const auto& text : shown) {
      EXPECT_FALSE(text.starts_with("Could not")) << text;
      EXPECT_FALSE(text.starts_with("Valid for")) << text;
    }
    EXPECT_TRUE(testing::waitUntil([&] { return visibleHostWindows().size() == 1; }, kWait));
    screenshot(std::string("panel-failed-start-") + (c.arguments[1] == "0" ? "folder" : "port"));
    host_->signal(SIGTERM);
    EXPECT_EQ(host_->waitForExit(kWait), 0);
    host_.reset();
  }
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

// The dbus-daemon processes whose environment holds `marker` as
// CORVALIN_PANEL_TEXTS, that is, the buses started on behalf of a host run
// by this test.
std::vector<pid_t> busDaemonsStartedFrom(const fs::path& marker) {
  std::vector<pid_t> found;
  const std::string wanted = "CORVALIN_PANEL_TEXTS=" + marker.string();
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::string comm = readFile(entry.path() / "comm");
    if (comm != "dbus-daemon\n") continue;
    std::istringstream environment(readFile(entry.path() / "environ"));
    for (std::string variable; std::getline(environment, variable, '\0');) {
      if (variable == wanted) found.push_back(std::stoi(name));
    }
  }
  return found;
}

// With no session bus, D-Bus clients start one of their own (dbus-launch,
// which registers it on the X display) that outlives the program. The host
// goes without: nothing is left behind when it quits, even after a device
// connected (which sends a notification over the session bus).
TEST_F(PanelEndToEndTest, WithoutASessionBusNoBusIsLeftRunning) {
  if (onPath("dbus-launch") == "dbus-launch") GTEST_SKIP() << "dbus-launch is not installed (scripts/install-deps)";
  pairWithAHeadlessHost("Tablet");
  auto environment = desktop();
  environment.erase("DBUS_SESSION_BUS_ADDRESS");
  host_ = std::make_unique<ChildProcess>(std::vector<std::string>{CORVALIN_HOST_BINARY, "--show", "--port", "0"},
                                         environment);
  ASSERT_TRUE(testing::waitUntil([&] { return !visibleHostWindows().empty(); }, kWait)) << host_->err();
  const std::string port = servedPort();
  ASSERT_FALSE(port.empty()) << readFile(texts()) << host_->err();
  auto tablet = device({"connect", "--host", "::1", "--port", port, "--name", "Tablet", "--hold", "1"});
  ASSERT_TRUE(waitForTexts([](const auto& texts) {
    const auto connected = section(texts, "Connected now", "Security");
    return std::find(connected.begin(), connected.end(), "Tablet") != connected.end();
  })) << readFile(texts())
      << tablet->out() << tablet->err() << host_->err();
  EXPECT_EQ(tablet->waitForExit(kWait), 0) << tablet->err();
  host_->signal(SIGTERM);
  EXPECT_EQ(host_->waitForExit(kWait), 0);
  // A bus the host caused inherits its environment: our panel-texts path
  // marks it as this test's own, among every other process on the machine.
  const std::vector<pid_t> left = busDaemonsStartedFrom(texts());
  for (const pid_t pid : left) ::kill(pid, SIGTERM);  // ours to end
  EXPECT_TRUE(left.empty()) << left.size() << " session bus daemon(s) left running";
}

}  // namespace
}  // namespace corvalin
