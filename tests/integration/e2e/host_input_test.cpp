// Input end to end: the host on Xvfb + openbox as a user starts it, and
// corvalin-device's script typing, clicking, scrolling and pressing keys
// into real X clients: an xterm, a GTK 3 dialog, and a window of this test
// that records every event the X server delivers to it.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "paired_host_fixture.h"

namespace corvalin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;

constexpr auto kWait = 30s;
// What the device types everywhere: a letter outside ASCII, one outside
// every keyboard layout, and a line break.
const std::string kTyped = "h\xC3\xA9llo \xE2\x9C\x93\n";
const std::string kTypedInScript = "h\xC3\xA9llo \xE2\x9C\x93\\n";

constexpr std::uint8_t kShiftKeycode = 50;  // Shift_L: evdev 42 + 8
constexpr std::uint8_t kAKeycode = 38;      // the A key: evdev 30 + 8

std::string readFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string fraction(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9f", value);
  return text;
}

// A top-level window of this test process on its own connection that keeps
// every pointer, key and focus event delivered to it. Its WM_CLASS names it
// "corvalin-probe", which is how the host lists it as an application.
class ProbeWindow {
 public:
  struct Event {
    std::uint8_t type = 0;    // XCB_BUTTON_PRESS, XCB_KEY_PRESS, XCB_FOCUS_OUT, ...
    std::uint8_t detail = 0;  // button or keycode
    int x = 0, y = 0;         // in the window
    std::uint16_t state = 0;  // modifiers and buttons held
  };

  static std::unique_ptr<ProbeWindow> create(const std::string& display) {
    auto probe = std::unique_ptr<ProbeWindow>(new ProbeWindow);
    int screenNumber = 0;
    probe->c_ = xcb_connect(display.c_str(), &screenNumber);
    if (xcb_connection_has_error(probe->c_)) return nullptr;
    auto it = xcb_setup_roots_iterator(xcb_get_setup(probe->c_));
    for (int i = 0; i < screenNumber; ++i) xcb_screen_next(&it);
    probe->root_ = it.data->root;
    probe->window_ = xcb_generate_id(probe->c_);
    const std::uint32_t values[] = {0xFFFFFF, XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE |
                                                  XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                                  XCB_EVENT_MASK_FOCUS_CHANGE | XCB_EVENT_MASK_EXPOSURE};
    xcb_create_window(probe->c_, XCB_COPY_FROM_PARENT, probe->window_, probe->root_, 200, 150, 500, 400, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, it.data->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK,
                      values);
    const char wmClass[] = "corvalin-probe\0corvalin-probe";
    xcb_change_property(probe->c_, XCB_PROP_MODE_REPLACE, probe->window_, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        sizeof wmClass, wmClass);
    const std::string title = "input probe";
    xcb_change_property(probe->c_, XCB_PROP_MODE_REPLACE, probe->window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(title.size()), title.data());
    const std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
    xcb_change_property(probe->c_, XCB_PROP_MODE_REPLACE, probe->window_, probe->atom("_NET_WM_PID"), XCB_ATOM_CARDINAL,
                        32, 1, &pid);
    xcb_map_window(probe->c_, probe->window_);
    xcb_flush(probe->c_);
    return probe;
  }
  ~ProbeWindow() {
    if (c_) xcb_disconnect(c_);
  }

  // Everything delivered so far.
  const std::vector<Event>& events() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
      record(event);
      std::free(event);
    }
    return events_;
  }
  bool waitFor(const std::function<bool(const Event&)>& match, std::chrono::milliseconds timeout = kWait) {
    return testing::waitUntil(
        [&] {
          for (const auto& event : events()) {
            if (match(event)) return true;
          }
          return false;
        },
        timeout);
  }

  // Where the window manager put the window's frame: the client area in
  // root coordinates grown by _NET_FRAME_EXTENTS, the rectangle the host
  // streams.
  struct Frame {
    int x = 0, y = 0, width = 0, height = 0;  // outer frame
    int clientX = 0, clientY = 0;             // the client area's corner
  };
  std::optional<Frame> frame() {
    auto* translated =
        xcb_translate_coordinates_reply(c_, xcb_translate_coordinates(c_, window_, root_, 0, 0), nullptr);
    auto* geometry = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, window_), nullptr);
    auto* extents = xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, window_, atom("_NET_FRAME_EXTENTS"), XCB_ATOM_CARDINAL, 0, 4), nullptr);
    std::optional<Frame> result;
    if (translated && geometry && extents && xcb_get_property_value_length(extents) == 16) {
      const auto* e = static_cast<const std::uint32_t*>(xcb_get_property_value(extents));  // left, right, top, bottom
      Frame f;
      f.clientX = translated->dst_x;
      f.clientY = translated->dst_y;
      f.x = f.clientX - static_cast<int>(e[0]);
      f.y = f.clientY - static_cast<int>(e[2]);
      f.width = geometry->width + static_cast<int>(e[0] + e[1]);
      f.height = geometry->height + static_cast<int>(e[2] + e[3]);
      result = f;
    }
    std::free(translated);
    std::free(geometry);
    std::free(extents);
    return result;
  }

  // What the X server holds right now, whoever pressed it.
  std::uint16_t pointerMask() {
    auto* reply = xcb_query_pointer_reply(c_, xcb_query_pointer(c_, root_), nullptr);
    const std::uint16_t mask = reply ? reply->mask : 0xFFFF;
    std::free(reply);
    return mask;
  }
  bool keyDown(std::uint8_t keycode) {
    auto* reply = xcb_query_keymap_reply(c_, xcb_query_keymap(c_), nullptr);
    const bool down = !reply || (reply->keys[keycode / 8] >> (keycode % 8)) & 1;
    std::free(reply);
    return down;
  }

 private:
  ProbeWindow() = default;

  xcb_atom_t atom(const char* name) {
    auto* reply =
        xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t result = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return result;
  }

  void record(xcb_generic_event_t* generic) {
    const std::uint8_t type = generic->response_type & 0x7F;
    Event event{type, 0, 0, 0, 0};
    switch (type) {
      case XCB_BUTTON_PRESS:
      case XCB_BUTTON_RELEASE:
      case XCB_KEY_PRESS:
      case XCB_KEY_RELEASE: {
        // Button and key events share one layout.
        auto* e = reinterpret_cast<xcb_button_press_event_t*>(generic);
        event.detail = e->detail;
        event.x = e->event_x;
        event.y = e->event_y;
        event.state = e->state;
        break;
      }
      case XCB_FOCUS_IN:
      case XCB_FOCUS_OUT:
      case XCB_EXPOSE:
        break;
      default:
        return;
    }
    events_.push_back(event);
  }

  xcb_connection_t* c_ = nullptr;
  xcb_window_t root_ = 0;
  xcb_window_t window_ = 0;
  std::vector<Event> events_;
};

class HostInputTest : public testing::PairedHostFixture {
 protected:
  // As the README starts the host: on every address.
  HostInputTest()
      : PairedHostFixture(
            {.tempPrefix = "corvalin-e2e-input", .deviceName = "Tablet", .loopbackOnly = false, .wait = kWait}) {}

  void SetUp() override {
    // Terminals and GTK read and print UTF-8 only in a UTF-8 locale.
    ::setenv("LC_ALL", "C.UTF-8", 1);
    PairedHostFixture::SetUp();
  }

  // Starts `corvalin-device script` on `lines`.
  std::unique_ptr<ChildProcess> script(const std::string& lines) {
    const fs::path file = root_ / ("script" + std::to_string(++scripts_));
    std::ofstream(file) << lines;
    return device({"script", file.string()});
  }
  // Runs a script to its end; false (with what it said) when it failed.
  ::testing::AssertionResult runScript(const std::string& lines) {
    auto process = script(lines);
    const auto status = process->waitForExit(kWait);
    if (status == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "script ended " << status.value_or(-1) << "\n"
                                         << process->out() << process->err() << "\nhost:\n"
                                         << host_->err();
  }

  void setLayout(const std::string& layout) {
    ChildProcess keymap({"/usr/bin/setxkbmap", "-layout", layout}, {{"DISPLAY", x_->display()}});
    ASSERT_EQ(keymap.waitForExit(kWait), 0) << keymap.err();
  }

  // The bundle identifier the host lists for a running application whose
  // name or identifier contains `part` (apps prints NAME, ID, "running").
  std::string runningBundleIDContaining(const std::string& part) {
    std::string found;
    testing::waitUntil(
        [&] {
          auto apps = device({"apps"});
          apps->waitForExit(kWait);
          std::istringstream lines(apps->out());
          for (std::string line; std::getline(lines, line);) {
            std::string lower = line;
            for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            const auto tab = line.find('\t');
            if (lower.find(part) == std::string::npos || !line.ends_with("\trunning") || tab == std::string::npos) {
              continue;
            }
            found = line.substr(tab + 1, line.size() - std::strlen("\trunning") - tab - 1);
            return true;
          }
          return false;
        },
        10s);
    return found;
  }

  std::unique_ptr<ProbeWindow> probe() {
    auto window = ProbeWindow::create(x_->display());
    EXPECT_TRUE(window);
    if (!window) return nullptr;
    // Mapped, placed by the window manager and focused.
    EXPECT_TRUE(window->waitFor([](const auto& e) { return e.type == XCB_FOCUS_IN; }));
    return window;
  }

  int scripts_ = 0;
};

class HostTypingTest : public HostInputTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(HostTypingTest, TextTypedIntoAnXtermArrivesExactly) {
  setLayout(GetParam());
  const fs::path mark = root_ / "xterm.started";
  const fs::path typed = root_ / "typed.txt";
  x_->spawn({"xterm", "-e", "sh", "-c", "touch \"$1\" && exec cat > \"$2\"", "sh", mark.string(), typed.string()});
  ASSERT_TRUE(testing::waitUntil([&] { return fs::exists(mark); }, 15s));
  ASSERT_TRUE(runScript("open debian-xterm\ntype " + kTypedInScript + "\nsleep 500\n"));
  EXPECT_TRUE(testing::waitUntil([&] { return readFile(typed) == kTyped; }, 10s))
      << "typed: \"" << readFile(typed) << "\"\n"
      << host_->err();
}

TEST_P(HostTypingTest, TextTypedIntoAGtkEntryArrivesExactly) {
  setLayout(GetParam());
  if (::access("/usr/bin/zenity", X_OK) != 0) GTEST_SKIP() << "zenity is not installed (scripts/install-deps)";
  ChildProcess dialog({"/usr/bin/zenity", "--entry", "--title", "Corvalin entry", "--text", "Type here"},
                      {{"DISPLAY", x_->display()}});
  const std::string bundleID = runningBundleIDContaining("zenity");
  ASSERT_FALSE(bundleID.empty()) << host_->err();
  ASSERT_TRUE(runScript("open " + bundleID + "\ntype " + kTypedInScript + "\nsleep 500\n"));
  // The line break activates the entry: the dialog prints the text and ends.
  ASSERT_EQ(dialog.waitForExit(10s), 0) << dialog.err() << host_->err();
  EXPECT_EQ(dialog.out(), kTyped);
}

INSTANTIATE_TEST_SUITE_P(Layouts, HostTypingTest, ::testing::Values("us", "de"));

TEST_F(HostInputTest, PointerScrollAndKeysReachTheStreamedWindowWhereAndAsSent) {
  auto window = probe();
  ASSERT_TRUE(window);
  const auto frame = window->frame();
  ASSERT_TRUE(frame);
  // The window point (120, 90), a quarter pixel in so that rounding cannot
  // move it, as a fraction of the streamed frame.
  const std::string x = fraction((frame->clientX + 120.25 - frame->x) / frame->width);
  const std::string y = fraction((frame->clientY + 90.25 - frame->y) / frame->height);
  ASSERT_TRUE(
      runScript("open corvalin-probe\n"
                "click " +
                x + " " + y +
                "\n"
                "click " +
                x + " " + y +
                " right\n"
                "scroll " +
                x + " " + y +
                " 0 0.1\n"
                "key 0 press shift,ctrl\n"
                "key 0 press\n"
                "sleep 300\n"));
  window->waitFor([](const auto& e) { return e.type == XCB_KEY_RELEASE && e.state == 0; }, 10s);
  std::vector<ProbeWindow::Event> buttons, keys;
  for (const auto& e : window->events()) {
    if (e.type == XCB_BUTTON_PRESS) buttons.push_back(e);
    // The modifier keys themselves arrive as presses too; the A key counts.
    if (e.type == XCB_KEY_PRESS && e.detail == kAKeycode) keys.push_back(e);
  }
  ASSERT_GE(buttons.size(), 3u) << host_->err();
  // Left, then right, at the window point.
  EXPECT_EQ(buttons[0].detail, 1);
  EXPECT_EQ(buttons[0].x, 120);
  EXPECT_EQ(buttons[0].y, 90);
  EXPECT_EQ(buttons[1].detail, 3);
  EXPECT_EQ(buttons[1].x, 120);
  EXPECT_EQ(buttons[1].y, 90);
  // A tenth of the height (42 pixels) upwards: wheel-up clicks only, at
  // the point too.
  for (std::size_t i = 2; i < buttons.size(); ++i) {
    EXPECT_EQ(buttons[i].detail, 4);
    EXPECT_EQ(buttons[i].x, 120);
    EXPECT_EQ(buttons[i].y, 90);
  }
  // The A key with exactly Shift and Control, then with nothing held.
  ASSERT_EQ(keys.size(), 2u) << host_->err();
  EXPECT_EQ(keys[0].state, XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL);
  EXPECT_EQ(keys[1].state, 0);
}

TEST_F(HostInputTest, AClickOnACoveredWindowRaisesItFirst) {
  auto window = probe();
  ASSERT_TRUE(window);
  const auto frame = window->frame();
  ASSERT_TRUE(frame);
  const fs::path mark = root_ / "cover.started";
  auto streaming = script("open corvalin-probe\nsleep 8000\nclick 0.5 0.5\nsleep 500\n");
  ASSERT_TRUE(streaming->waitForOutput(
      [](const std::string& out, const std::string&) { return out.find("streamStarted") != std::string::npos; }, kWait))
      << streaming->out() << streaming->err() << host_->err();
  // Another application covers the whole window and takes the focus.
  x_->spawn(
      {"xterm", "-geometry", "200x60+0+0", "-e", "sh", "-c", "touch \"$1\" && exec sleep 600", "sh", mark.string()});
  ASSERT_TRUE(window->waitFor([](const auto& e) { return e.type == XCB_FOCUS_OUT; }, 15s));
  ASSERT_EQ(streaming->waitForExit(kWait), 0) << streaming->out() << streaming->err();
  const std::regex raised("raised " + std::to_string(::getpid()) + R"( after (\d+) ms)");
  std::smatch match;
  const std::string log = host_->err();
  ASSERT_TRUE(std::regex_search(log, match, raised)) << log;
  const int ms = std::stoi(match[1]);
  EXPECT_TRUE(ms >= 20 && ms <= 600 && ms % 20 == 0) << ms;
  // The click reached the raised window, at its middle.
  ASSERT_TRUE(window->waitFor([](const auto& e) { return e.type == XCB_BUTTON_PRESS; }, 5s)) << log;
  for (const auto& e : window->events()) {
    if (e.type != XCB_BUTTON_PRESS) continue;
    EXPECT_NEAR(e.x, frame->x + frame->width / 2 - frame->clientX, 1);
    EXPECT_NEAR(e.y, frame->y + frame->height / 2 - frame->clientY, 1);
  }
}

TEST_F(HostInputTest, NothingStaysPressedWhenTheDeviceVanishes) {
  auto window = probe();
  ASSERT_TRUE(window);
  auto streaming = script("open corvalin-probe\nkey 56 down\ndown 0.5 0.5\nsleep 120000\n");
  ASSERT_TRUE(window->waitFor([](const auto& e) { return e.type == XCB_BUTTON_PRESS && e.detail == 1; }))
      << streaming->out() << streaming->err() << host_->err();
  EXPECT_TRUE(window->keyDown(kShiftKeycode));
  EXPECT_TRUE(window->pointerMask() & XCB_BUTTON_MASK_1);
  EXPECT_TRUE(window->pointerMask() & XCB_MOD_MASK_SHIFT);
  // The device is gone without a word: the host learns it from the idle
  // timeout of the connection.
  streaming->signal(SIGKILL);
  streaming->waitForExit(kWait);
  EXPECT_TRUE(testing::waitUntil(
      [&] {
        return !window->keyDown(kShiftKeycode) &&
               (window->pointerMask() & (unsigned{XCB_BUTTON_MASK_1} | unsigned{XCB_MOD_MASK_SHIFT})) == 0;
      },
      45s))
      << host_->err();
  EXPECT_NE(host_->err().find("connection"), std::string::npos) << host_->err();
}

}  // namespace
}  // namespace corvalin
