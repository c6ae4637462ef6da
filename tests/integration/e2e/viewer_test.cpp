// corvalin-viewer as a person uses it: the host on one private X desktop,
// the viewer on a second, both the real programs. The viewer shares the
// identity and known computers of the fixture's paired corvalin-device.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

#include "host_stream_fixture.h"
#include "media/render_node.h"
#include "pattern_colours.h"
#include "stream_pictures.h"
#include "x_server.h"

namespace corvalin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Box;
using testing::ChildProcess;

constexpr auto kWait = 30s;

// A window of this test on the host's desktop that keeps the pointer and key
// events it gets; WM_CLASS "corvalin-probe" is how the host lists it.
class Probe {
 public:
  struct Event {
    std::uint8_t type = 0, detail = 0;
    int x = 0, y = 0;
  };
  explicit Probe(const std::string& display) {
    int screenNumber = 0;
    c_ = xcb_connect(display.c_str(), &screenNumber);
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c_));
    for (int i = 0; i < screenNumber; ++i) xcb_screen_next(&it);
    window_ = xcb_generate_id(c_);
    const std::uint32_t values[] = {0x3060C0, XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_BUTTON_PRESS |
                                                  XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_EXPOSURE};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, it.data->root, 200, 150, 500, 400, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, it.data->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK,
                      values);
    const char wmClass[] = "corvalin-probe\0corvalin-probe";
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof wmClass,
                        wmClass);
    const char* pidName = "_NET_WM_PID";
    auto* atom = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, std::strlen(pidName), pidName), nullptr);
    const std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
    if (atom) {
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, atom->atom, XCB_ATOM_CARDINAL, 32, 1, &pid);
    }
    std::free(atom);
    xcb_map_window(c_, window_);
    xcb_flush(c_);
  }
  ~Probe() { xcb_disconnect(c_); }
  std::uint32_t id() const { return window_; }
  const std::vector<Event>& events() {
    while (xcb_generic_event_t* generic = xcb_poll_for_event(c_)) {
      const std::uint8_t type = generic->response_type & 0x7F;
      if (type == XCB_BUTTON_PRESS || type == XCB_BUTTON_RELEASE || type == XCB_KEY_PRESS) {
        auto* e = reinterpret_cast<xcb_button_press_event_t*>(generic);
        events_.push_back({type, e->detail, e->event_x, e->event_y});
      }
      std::free(generic);
    }
    return events_;
  }

 private:
  xcb_connection_t* c_ = nullptr;
  xcb_window_t window_ = 0;
  std::vector<Event> events_;
};

// What the host's X server holds down: keys (by keycode) and pointer buttons.
struct Held {
  std::vector<int> keys;
  std::uint16_t buttons = 0;
  bool nothing() const { return keys.empty() && buttons == 0; }
};

Held heldOn(const std::string& display) {
  Held held;
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return held;
  }
  if (auto* keymap = xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr)) {
    for (int code = 8; code < 256; ++code) {
      if (keymap->keys[code / 8] & (1 << (code % 8))) held.keys.push_back(code);
    }
    std::free(keymap);
  }
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  if (auto* pointer = xcb_query_pointer_reply(c, xcb_query_pointer(c, root), nullptr)) {
    held.buttons = pointer->mask & (XCB_BUTTON_MASK_1 | XCB_BUTTON_MASK_2 | XCB_BUTTON_MASK_3);
    std::free(pointer);
  }
  xcb_disconnect(c);
  return held;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ViewerTest : public testing::HostStreamTest {
 protected:
  void SetUp() override {
    HostStreamTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::string whyNot;
    viewerX_ = testing::XServer::start({1280, 900, true}, &whyNot);
    ASSERT_TRUE(viewerX_) << whyNot;
  }
  void TearDown() override {
    viewer_.reset();
    viewerX_.reset();
    HostStreamTest::TearDown();
  }

  // The viewer as a launcher starts it, on the second desktop, with the
  // device's configuration.
  void startViewer(std::vector<std::string> arguments, std::optional<fs::path> configHome = std::nullopt) {
    std::vector<std::string> argv{CORVALIN_VIEWER_BINARY};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    viewer_ =
        std::make_unique<ChildProcess>(argv, std::map<std::string, std::string>{
                                                 {"XDG_CONFIG_HOME", configHome.value_or(root_ / "device").string()},
                                                 {"XDG_RUNTIME_DIR", (root_ / "runtime").string()},
                                                 {"DISPLAY", viewerX_->display()},
                                                 {"QT_QPA_PLATFORM", "xcb"},
                                             });
  }

  std::string xdotool(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{"/usr/bin/xdotool"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ChildProcess run(argv, {{"DISPLAY", viewerX_->display()}});
    run.waitForExit(10s);
    return run.out();
  }

  // The viewer's visible window on its desktop, once there is one.
  std::optional<std::uint32_t> viewerWindow() {
    std::istringstream ids(xdotool({"search", "--onlyvisible", "--class", "corvalin-viewer"}));
    std::uint32_t id = 0;
    if (ids >> id) return id;
    return std::nullopt;
  }

  // Once the viewer decodes pictures of the stream (it says with which
  // decoder), its input reaches the app.
  bool waitForPictures() {
    return viewer_->waitForOutput(
        [](const std::string&, const std::string& err) {
          return err.find("corvalin-viewer: decoding ") != std::string::npos;
        },
        kWait);
  }

  // The viewer's window, once it shows the app's picture at its size.
  std::optional<std::uint32_t> sizedViewerWindow(std::uint32_t app) {
    auto hostProbe = testing::ScreenProbe::connect(x_->display());
    auto viewerProbe = testing::ScreenProbe::connect(viewerX_->display());
    std::optional<std::uint32_t> id;
    const bool sized = hostProbe && viewerProbe &&
                       testing::waitUntil(
                           [&] {
                             id = viewerWindow();
                             const auto frame = hostProbe->frame(app);
                             const auto shown = id ? viewerProbe->client(*id) : std::nullopt;
                             return frame && shown && shown->width == frame->width / 2 * 2;
                           },
                           kWait);
    return sized ? id : std::nullopt;
  }

  std::unique_ptr<testing::XServer> viewerX_;
  std::unique_ptr<ChildProcess> viewer_;
};

TEST_F(ViewerTest, TheViewerShowsTheAppsWindowAsTheHostsScreenDoes) {
  const fs::path ready = root_ / "pattern.ready";
  x_->spawn({CORVALIN_PATTERN_WINDOW_BINARY, "--ready", ready.string()});
  ASSERT_TRUE(testing::waitUntil([&] { return testing::readWindowRoles(ready).contains("window"); }, 15s));
  const auto window = testing::readWindowRoles(ready).at("window");

  startViewer({"--host", "127.0.0.1", "--open", "Corvalin-pattern-window"});

  auto hostProbe = testing::ScreenProbe::connect(x_->display());
  auto viewerProbe = testing::ScreenProbe::connect(viewerX_->display());
  ASSERT_TRUE(hostProbe && viewerProbe);
  // Both screens are read each time: the host raises and activates the
  // window when it opens it, which repaints its title bar.
  testing::Rgb difference{255, 255, 255}, seenMean{}, sourceMean{};
  std::optional<Box> shown, frame;
  const bool matched = testing::waitUntil(
      [&] {
        const auto id = viewerWindow();
        frame = hostProbe->frame(window);
        if (!id || !frame) return false;
        shown = viewerProbe->client(*id);
        // The viewer sizes its window to the picture (even sides).
        if (!shown || shown->width != frame->width / 2 * 2 || shown->height != frame->height / 2 * 2) return false;
        const auto seen = viewerProbe->screenshot(*shown);
        const auto source = hostProbe->screenshot(*frame);
        if (!seen || !source) return false;
        difference = testing::meanDifference(*seen, *source);
        seenMean = seen->mean({0, 0, seen->width, seen->height});
        sourceMean = source->mean({0, 0, source->width, source->height});
        return difference[0] <= 5 && difference[1] <= 5 && difference[2] <= 5;
      },
      kWait);
  EXPECT_TRUE(matched) << "mean difference " << difference[0] << ", " << difference[1] << ", " << difference[2]
                       << "; means " << seenMean[0] << "," << seenMean[1] << "," << seenMean[2] << " vs "
                       << sourceMean[0] << "," << sourceMean[1] << "," << sourceMean[2]
                       << (shown ? " at " + std::to_string(shown->width) + "x" + std::to_string(shown->height)
                                 : std::string(" (no viewer window)"))
                       << (frame ? "; frame " + std::to_string(frame->x) + "," + std::to_string(frame->y) + " " +
                                       std::to_string(frame->width) + "x" + std::to_string(frame->height)
                                 : std::string("; no frame"))
                       << "\n"
                       << viewer_->err() << host_->err();

  // The viewer asked for the GPU: without a render node it says it
  // decodes in software (and the pictures above match all the same).
  const std::string decoding =
      firstRenderNode().empty() ? "corvalin-viewer: decoding H.264 (software)" : "corvalin-viewer: decoding H.264 (";
  EXPECT_TRUE(viewer_->waitForOutput(
      [&](const std::string&, const std::string& err) { return err.find(decoding) != std::string::npos; }, 10s))
      << viewer_->err();

  // Closing the window stops the stream and ends the viewer.
  if (auto id = viewerWindow()) xdotool({"windowactivate", "--sync", std::to_string(*id), "key", "alt+F4"});
  EXPECT_EQ(viewer_->waitForExit(kWait), 0) << viewer_->err();
  EXPECT_TRUE(host_->waitForOutput(
      [](const std::string& out, const std::string& err) {
        return (out + err).find("stopped: by the device") != std::string::npos;
      },
      10s))
      << host_->err();
}

TEST_F(ViewerTest, ClicksScrollsAndTypingReachTheApp) {
  Probe probe(x_->display());
  auto hostProbe = testing::ScreenProbe::connect(x_->display());
  ASSERT_TRUE(hostProbe);
  std::optional<Box> frame, client;
  ASSERT_TRUE(testing::waitUntil([&] {
    frame = hostProbe->frame(probe.id());
    client = hostProbe->client(probe.id());
    return frame && client && frame->width > client->width;
  }));
  startViewer({"--host", "127.0.0.1", "--open", "corvalin-probe"});
  auto viewerProbe = testing::ScreenProbe::connect(viewerX_->display());
  std::optional<std::uint32_t> id;
  std::optional<Box> shown;
  ASSERT_TRUE(testing::waitUntil(
      [&] {
        id = viewerWindow();
        shown = id ? viewerProbe->client(*id) : std::nullopt;
        return shown && shown->width == frame->width / 2 * 2;
      },
      kWait))
      << viewer_->err() << host_->err();

  // A click at a point of the picture lands at the same point of the window
  // (where the host has it now: opening may have moved it).
  frame = hostProbe->frame(probe.id());
  client = hostProbe->client(probe.id());
  ASSERT_TRUE(frame && client);
  const double fx = 0.3, fy = 0.6;
  const int vx = static_cast<int>(fx * shown->width), vy = static_cast<int>(fy * shown->height);
  xdotool({"mousemove", "--window", std::to_string(*id), std::to_string(vx), std::to_string(vy), "click", "1"});
  const int expectedX = frame->x + static_cast<int>(fx * frame->width) - client->x;
  const int expectedY = frame->y + static_cast<int>(fy * frame->height) - client->y;
  Probe::Event press{};
  ASSERT_TRUE(testing::waitUntil(
      [&] {
        for (const auto& e : probe.events()) {
          if (e.type == XCB_BUTTON_PRESS && e.detail == 1) {
            press = e;
            return true;
          }
        }
        return false;
      },
      10s))
      << viewer_->err() << host_->err();
  EXPECT_NEAR(press.x, expectedX, 3);
  EXPECT_NEAR(press.y, expectedY, 3);

  // A wheel turn away from the person scrolls up there (button 4).
  xdotool({"click", "--repeat", "3", "4"});
  EXPECT_TRUE(testing::waitUntil(
      [&] {
        for (const auto& e : probe.events()) {
          if (e.type == XCB_BUTTON_PRESS && e.detail == 4) return true;
        }
        return false;
      },
      10s))
      << host_->err();

  // Typed letters and Return arrive as the keys that make them.
  xdotool({"type", "--window", std::to_string(*id), "hello"});
  xdotool({"key", "--window", std::to_string(*id), "Return"});
  const std::vector<std::uint8_t> expected{43, 26, 46, 46, 32, 36};  // h e l l o Return (US keycodes)
  std::vector<std::uint8_t> typed;
  const bool arrived = testing::waitUntil(
      [&] {
        typed.clear();
        for (const auto& e : probe.events()) {
          if (e.type == XCB_KEY_PRESS) typed.push_back(e.detail);
        }
        return typed.size() >= expected.size();
      },
      10s);
  EXPECT_TRUE(arrived) << host_->err();
  EXPECT_EQ(typed, expected);

  // A wide viewer window refits the app's window to its shape.
  xdotool({"windowsize", std::to_string(*id), "900", "420"});
  double aspect = 0;
  EXPECT_TRUE(testing::waitUntil(
      [&] {
        frame = hostProbe->frame(probe.id());
        if (!frame || frame->height == 0) return false;
        aspect = static_cast<double>(frame->width) / frame->height;
        return std::abs(aspect - 900.0 / 420) < 0.05;
      },
      10s))
      << "the app's window is " << aspect << " wide to 1 high\n"
      << host_->err();
}

// Text typed on the viewer's keyboard reaches the app's program byte for
// byte: a letter the other computer's layout lacks, a character no layout
// has, a space and the line break (Return).
TEST_F(ViewerTest, TypedTextArrivesExactly) {
  // é and ✓ on keys of the viewer's desktop, so xdotool presses them as a
  // keyboard would (else it remaps a key for each, racing the viewer's
  // reading of the keymap).
  ChildProcess keys({"/usr/bin/xmodmap", "-e", "keycode 200 = eacute", "-e", "keycode 201 = U2713"},
                    {{"DISPLAY", viewerX_->display()}});
  ASSERT_EQ(keys.waitForExit(10s), 0) << keys.err();
  const fs::path mark = root_ / "xterm.started", typed = root_ / "typed.txt";
  x_->spawn({"xterm", "-e", "sh", "-c", "touch \"$1\" && exec cat > \"$2\"", "sh", mark.string(), typed.string()});
  ASSERT_TRUE(testing::waitUntil([&] { return fs::exists(mark); }, 15s));
  startViewer({"--host", "127.0.0.1", "--open", "debian-xterm"});
  ASSERT_TRUE(waitForPictures()) << viewer_->err() << host_->err();
  const auto id = viewerWindow();
  ASSERT_TRUE(id);
  // A click gives the window the keyboard; the line break is the Return key.
  xdotool({"mousemove", "--window", std::to_string(*id), "20", "20", "click", "1"});
  xdotool({"type", "h\xC3\xA9llo \xE2\x9C\x93"});
  xdotool({"key", "Return"});
  const std::string text = "h\xC3\xA9llo \xE2\x9C\x93\n";
  EXPECT_TRUE(testing::waitUntil([&] { return readFile(typed) == text; }, 10s))
      << "typed: \"" << readFile(typed) << "\"\n"
      << viewer_->err() << host_->err();
}

// A key and a button held in the viewer are let go on the other computer
// when the viewer's window loses focus (the person went to another window
// and lets go there), and when it closes.
TEST_F(ViewerTest, NothingStaysPressedWhenTheWindowLosesFocusOrCloses) {
  Probe app(x_->display());
  startViewer({"--host", "127.0.0.1", "--open", "corvalin-probe"});
  const auto id = sizedViewerWindow(app.id());
  ASSERT_TRUE(id) << viewer_->err() << host_->err();
  const std::string window = std::to_string(*id);
  auto hold = [&] {
    xdotool({"windowactivate", "--sync", window, "mousemove", "--window", window, "60", "60", "mousedown", "1",
             "keydown", "Left"});
    Held held;
    const bool holding = testing::waitUntil(
        [&] {
          held = heldOn(x_->display());
          return held.buttons == XCB_BUTTON_MASK_1 && held.keys == std::vector<int>{113};
        },
        10s);
    EXPECT_TRUE(holding) << held.keys.size() << " keys, buttons " << held.buttons << "\n" << host_->err();
    return holding;
  };

  // Another window of the viewer's desktop takes the focus.
  ASSERT_TRUE(hold());
  Probe elsewhere(viewerX_->display());
  xdotool({"windowactivate", "--sync", std::to_string(elsewhere.id())});
  Held held;
  EXPECT_TRUE(testing::waitUntil([&] { return (held = heldOn(x_->display())).nothing(); }, 10s))
      << held.keys.size() << " keys, buttons " << held.buttons << "\n"
      << viewer_->err() << host_->err();
  xdotool({"keyup", "Left", "mouseup", "1"});

  // The window closes while both are held.
  ASSERT_TRUE(hold());
  xdotool({"key", "alt+F4"});
  EXPECT_EQ(viewer_->waitForExit(kWait), 0) << viewer_->err();
  EXPECT_TRUE(testing::waitUntil([&] { return (held = heldOn(x_->display())).nothing(); }, 10s))
      << held.keys.size() << " keys, buttons " << held.buttons << "\n"
      << host_->err();
  xdotool({"keyup", "Left", "mouseup", "1"});
}

TEST_F(ViewerTest, PairingWithALinkMakesTheComputerKnownToCorvalinDeviceToo) {
  host_->signal(SIGUSR1);  // a new pairing code
  const std::string link = testing::waitForPairingLink(*host_, 2, kWait);
  ASSERT_FALSE(link.empty()) << host_->out();
  const fs::path home = root_ / "viewer-home";
  startViewer({"--host", "127.0.0.1", link}, home);
  ASSERT_TRUE(viewer_->waitForOutput(
      [](const std::string&, const std::string& err) { return err.find("Connected to ") != std::string::npos; }, kWait))
      << viewer_->err() << host_->err();
  EXPECT_NE(viewer_->err().find("Paired with "), std::string::npos) << viewer_->err();
  // The device program, with the same files, knows the computer and reaches it as paired.
  ChildProcess apps({CORVALIN_DEVICE_BINARY, "--host", "127.0.0.1", "apps"}, {{"XDG_CONFIG_HOME", home.string()}});
  EXPECT_EQ(apps.waitForExit(kWait), 0) << apps.err();
  ChildProcess hosts({CORVALIN_DEVICE_BINARY, "hosts"}, {{"XDG_CONFIG_HOME", home.string()}});
  EXPECT_EQ(hosts.waitForExit(kWait), 0) << hosts.err();
  const std::string listed = hosts.out();
  EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), 1) << listed;
  EXPECT_NE(listed.find("127.0.0.1"), std::string::npos) << listed;
}

// The installed desktop entry, in a private XDG data folder, takes a
// corvalin: link that xdg-open is given, as a browser or chat would hand it.
TEST_F(ViewerTest, OpeningALinkOnTheDesktopPairsThroughTheDesktopEntry) {
  if (!fs::exists("/usr/bin/xdg-open")) GTEST_SKIP() << "xdg-open is not installed (scripts/install-deps)";
  host_->signal(SIGUSR1);  // a new pairing code
  const std::string link = testing::waitForPairingLink(*host_, 2, kWait);
  ASSERT_FALSE(link.empty()) << host_->out();
  const fs::path data = root_ / "xdg-data", config = root_ / "link-home", pidFile = root_ / "viewer.pid";
  fs::create_directories(data / "applications");
  fs::create_directories(config);
  // The entry as packaged, its program pointed at this build through a
  // wrapper that notes the viewer's pid, so the test can end it.
  const fs::path wrapper = root_ / "corvalin-viewer";
  {
    std::ofstream script(wrapper);
    script << "#!/bin/sh\necho $$ > '" << pidFile.string() << "'\nexec '" << CORVALIN_VIEWER_BINARY
           << "' --host 127.0.0.1 \"$@\"\n";
  }
  fs::permissions(wrapper, fs::perms::owner_all);
  std::ifstream packaged(CORVALIN_VIEWER_DESKTOP_ENTRY);
  std::ofstream entry(data / "applications" / "app.corvalin.Viewer.desktop");
  for (std::string line; std::getline(packaged, line);) {
    if (line.rfind("Exec=corvalin-viewer", 0) == 0) line = "Exec=" + wrapper.string() + line.substr(20);
    if (line.rfind("TryExec=", 0) == 0) line = "TryExec=" + wrapper.string();
    entry << line << "\n";
  }
  entry.close();
  std::ofstream(config / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/corvalin=app.corvalin.Viewer.desktop\n";

  ChildProcess open({"/usr/bin/xdg-open", link}, {{"DISPLAY", viewerX_->display()},
                                                  {"XDG_DATA_HOME", data.string()},
                                                  {"XDG_DATA_DIRS", data.string()},
                                                  {"XDG_CONFIG_HOME", config.string()},
                                                  {"XDG_CONFIG_DIRS", config.string()},
                                                  {"XDG_RUNTIME_DIR", (root_ / "runtime").string()},
                                                  {"QT_QPA_PLATFORM", "xcb"},
                                                  {"PATH", "/usr/bin:/bin"}});
  std::string listed;
  const bool paired = testing::waitUntil(
      [&] {
        ChildProcess hosts({CORVALIN_DEVICE_BINARY, "hosts"}, {{"XDG_CONFIG_HOME", config.string()}});
        hosts.waitForExit(10s);
        listed = hosts.out();
        return listed.find("127.0.0.1") != std::string::npos;
      },
      kWait);
  pid_t viewer = 0;
  std::ifstream(pidFile) >> viewer;
  if (viewer > 0) ::kill(viewer, SIGTERM);
  EXPECT_TRUE(paired) << listed << open.err() << host_->err();
  EXPECT_GT(viewer, 0) << "the desktop entry's program did not start";
}

TEST_F(ViewerTest, AnUnknownComputerIsAClearErrorNotAWindow) {
  startViewer({"--host", "nobody-here", "--open", "display:1"});
  EXPECT_EQ(viewer_->waitForExit(kWait), 1);
  EXPECT_NE(viewer_->err().find("no paired computer named nobody-here"), std::string::npos) << viewer_->err();
}

}  // namespace
}  // namespace corvalin
