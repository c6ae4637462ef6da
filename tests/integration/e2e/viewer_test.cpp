// corvalin-viewer as a person uses it: the host on one private X desktop,
// the viewer on a second, both the real programs. The viewer shares the
// identity and known computers of the fixture's paired corvalin-device.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <regex>
#include <sstream>

#include "host_stream_fixture.h"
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
  void startViewer(std::vector<std::string> arguments) {
    std::vector<std::string> argv{CORVALIN_VIEWER_BINARY};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    viewer_ = std::make_unique<ChildProcess>(argv, std::map<std::string, std::string>{
                                                       {"XDG_CONFIG_HOME", (root_ / "device").string()},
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
  const auto frame = hostProbe->frame(window);
  ASSERT_TRUE(frame);
  const auto source = hostProbe->screenshot(*frame);
  ASSERT_TRUE(source);

  // The viewer sizes its window to the picture; compare once it shows one.
  testing::Rgb difference{255, 255, 255};
  std::optional<Box> shown;
  const bool matched = testing::waitUntil(
      [&] {
        const auto id = viewerWindow();
        if (!id) return false;
        shown = viewerProbe->client(*id);
        if (!shown || shown->width != frame->width / 2 * 2 || shown->height != frame->height / 2 * 2) return false;
        const auto seen = viewerProbe->screenshot(*shown);
        if (!seen) return false;
        difference = testing::meanDifference(*seen, *source);
        return difference[0] <= 5 && difference[1] <= 5 && difference[2] <= 5;
      },
      kWait);
  EXPECT_TRUE(matched) << "mean difference " << difference[0] << ", " << difference[1] << ", " << difference[2]
                       << (shown ? " at " + std::to_string(shown->width) + "x" + std::to_string(shown->height)
                                 : std::string(" (no viewer window)"))
                       << "; frame " << frame->width << "x" << frame->height << "\n"
                       << viewer_->err() << host_->err();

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

  // A click at a point of the picture lands at the same point of the window.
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
}

TEST_F(ViewerTest, AnUnknownComputerIsAClearErrorNotAWindow) {
  startViewer({"--host", "nobody-here", "--open", "display:1"});
  EXPECT_EQ(viewer_->waitForExit(kWait), 1);
  EXPECT_NE(viewer_->err().find("no paired computer named nobody-here"), std::string::npos) << viewer_->err();
}

}  // namespace
}  // namespace corvalin
