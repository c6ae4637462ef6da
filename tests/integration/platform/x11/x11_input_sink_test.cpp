// Input injection against a real X server: Xvfb + openbox, a window of this
// test that records what it receives, and xterm. Checks what X clients see:
// coordinates, buttons, click counts, modifier masks, typed text on two
// keyboard layouts, the keymap after typing, and nothing left held.
#include "platform/x11/x11_input_sink.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "event_window.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_keymap.h"
#include "support/dispatch/serial_queue.h"
#include "support/dispatch/system_scheduler.h"
#include "x_server.h"

namespace corvalin {
namespace {

using namespace std::chrono_literals;
using testing::EventWindow;
using testing::ReceivedEvent;
using testing::XServer;
using Kind = ReceivedEvent::Kind;

constexpr std::uint16_t kShift = XCB_MOD_MASK_SHIFT, kControl = XCB_MOD_MASK_CONTROL, kAlt = XCB_MOD_MASK_1,
                        kLevelThree = XCB_MOD_MASK_5;
constexpr std::uint16_t kModifierMask = 0xFF;  // Shift, Lock, Control, Mod1-Mod5

std::vector<ReceivedEvent> ofKind(const std::vector<ReceivedEvent>& events, Kind kind) {
  std::vector<ReceivedEvent> result;
  for (const auto& e : events) {
    if (e.kind == kind) result.push_back(e);
  }
  return result;
}

// "press 1 (80,60), release 1 (80,60), key 38 ..." for failure messages.
std::string describe(const std::vector<ReceivedEvent>& events) {
  std::string text;
  for (const auto& e : events) {
    if (e.kind == Kind::motion) continue;
    const char* names[] = {"press", "release", "key", "key-up", "motion"};
    text += std::string(names[static_cast<int>(e.kind)]) + " " + std::to_string(e.detail) + " (" + std::to_string(e.x) +
            "," + std::to_string(e.y) + "), ";
  }
  return text;
}

std::size_t count(const std::vector<ReceivedEvent>& events, Kind kind, int detail = -1) {
  std::size_t n = 0;
  for (const auto& e : events) n += e.kind == kind && (detail < 0 || e.detail == detail);
  return n;
}

// Runs a program to its end with the test server as display.
int run(const std::vector<std::string>& argv) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class X11InputSinkTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = XServer::start(&whyNot_).release(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    CORVALIN_REQUIRE_X_SERVER(server_, whyNot_);
    auto connection = x11::Connection::open(server_->display());
    ASSERT_TRUE(connection) << connection.error().text;
    probe_ = std::move(connection.value());
    sink_ = makeSink();
    ASSERT_TRUE(sink_);
  }

  void TearDown() override {
    sink_.reset();
    window_.reset();
    if (server_) {
      lockState(false, 0);
      setLayout("us");
      server_->stopClients();
    }
  }

  std::shared_ptr<X11InputSink> makeSink() {
    auto sink = X11InputSink::connect(timers_, scheduler_, server_->display());
    EXPECT_TRUE(sink) << (sink ? "" : sink.error().text);
    return sink ? sink.value() : nullptr;
  }

  void setLayout(const std::string& layout) {
    ASSERT_EQ(run({"setxkbmap", "-display", server_->display(), "-layout", layout}), 0);
    // The key right of the left Shift (ANSI): z on US, y on German keyboards.
    const auto map = x11::readCoreKeymap(probe_->get(), 52, 52);
    ASSERT_TRUE(map);
    EXPECT_EQ(map->keysyms[0], layout == "de" ? std::uint32_t{'y'} : std::uint32_t{'z'});
  }

  // Caps Lock and the locked group as a local keyboard would set them.
  void lockState(bool capsLock, unsigned group) {
    ASSERT_TRUE(testing::lockKeyboardState(server_->display(), capsLock, group));
  }

  // A focused event window; its origin in root coordinates.
  std::pair<int, int> openWindow() {
    window_ = EventWindow::create(server_->display());
    EXPECT_TRUE(window_);
    if (!window_) return {0, 0};
    EXPECT_TRUE(window_->focus());
    // The window manager reparents it into its frame (the inside moves off
    // the asked corner); clicks are aimed once it stays put.
    std::pair<int, int> origin = window_->origin();
    int steady = 0;
    for (int i = 0; i < 100 && steady < 3; ++i) {
      std::this_thread::sleep_for(50ms);
      const auto now = window_->origin();
      steady = now == origin && now != std::make_pair(200, 150) ? steady + 1 : 0;
      origin = now;
    }
    EXPECT_EQ(steady, 3) << "the window kept moving";
    window_->clear();
    return origin;
  }

  std::uint16_t pointerButtons() {
    auto reply = x11::fetch<xcb_query_pointer_reply_t>(probe_->get(), xcb_query_pointer_reply,
                                                       xcb_query_pointer(probe_->get(), probe_->root()));
    return reply ? static_cast<std::uint16_t>(reply->mask & 0x1F00) : 0xFFFF;
  }

  // Keycodes the server reports down.
  std::vector<int> keysDown() {
    auto reply =
        x11::fetch<xcb_query_keymap_reply_t>(probe_->get(), xcb_query_keymap_reply, xcb_query_keymap(probe_->get()));
    std::vector<int> down;
    if (!reply) return {-1};
    for (int k = 0; k < 256; ++k) {
      if (reply->keys[k / 8] & (1 << (k % 8))) down.push_back(k);
    }
    return down;
  }

  // Each keycode's symbols as core clients read them.
  std::vector<std::vector<std::uint32_t>> coreKeymap() {
    std::vector<std::vector<std::uint32_t>> rows;
    auto map = x11::readCoreKeymap(probe_->get(), 8, 255);
    if (!map) return rows;
    for (std::size_t k = 0; k < map->keycodes(); ++k) {
      const auto begin = map->keysyms.begin() + static_cast<std::ptrdiff_t>(k * map->perKeycode);
      std::vector<std::uint32_t> row(begin, begin + map->perKeycode);
      rows.push_back(std::move(row));
    }
    return rows;
  }

  // Whether the input focus is in a window of class `wmClass` (the focus
  // window or one of its ancestors has it).
  bool focusIn(const std::string& wmClass) {
    xcb_connection_t* c = probe_->get();
    auto focus = x11::fetch<xcb_get_input_focus_reply_t>(c, xcb_get_input_focus_reply, xcb_get_input_focus(c));
    if (!focus || focus->focus <= 1) return false;
    for (xcb_window_t w = focus->focus; w && w != probe_->root();) {
      auto property = x11::fetch<xcb_get_property_reply_t>(
          c, xcb_get_property_reply, xcb_get_property(c, 0, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 64));
      if (property) {
        const auto* data = static_cast<const char*>(xcb_get_property_value(property.get()));
        const std::string value(data, static_cast<std::size_t>(xcb_get_property_value_length(property.get())));
        if (value.find(wmClass) != std::string::npos) return true;
      }
      auto tree = x11::fetch<xcb_query_tree_reply_t>(c, xcb_query_tree_reply, xcb_query_tree(c, w));
      if (!tree) return false;
      w = tree->parent;
    }
    return false;
  }

  inline static XServer* server_ = nullptr;
  inline static std::string whyNot_;
  QueuePtr timers_ = SerialQueue::create("input timers");
  SchedulerPtr scheduler_ = std::make_shared<SystemScheduler>();
  std::unique_ptr<x11::Connection> probe_;
  std::shared_ptr<X11InputSink> sink_;
  std::unique_ptr<EventWindow> window_;
};

TEST_F(X11InputSinkTest, ClicksLandAtTheWindowCoordinate) {
  const auto [ox, oy] = openWindow();
  ASSERT_TRUE(window_);
  struct Case {
    PointerEvent down, up;
    int button, x, y;
  };
  for (const Case& c : {Case{PointerEvent::leftDown, PointerEvent::leftUp, 1, 37, 52},
                        Case{PointerEvent::rightDown, PointerEvent::rightUp, 3, 201, 9},
                        Case{PointerEvent::leftDown, PointerEvent::leftUp, 1, 0, 0}}) {
    SCOPED_TRACE(c.button);
    window_->clear();
    sink_->postPointer(c.down, Point{ox + c.x + 0.4, oy + c.y - 0.4}, 1);
    sink_->postPointer(c.up, Point{double(ox + c.x), double(oy + c.y)}, 1);
    ASSERT_TRUE(window_->waitFor([](const auto& e) { return count(e, Kind::buttonRelease) == 1; }))
        << describe(window_->events());
    const auto presses = ofKind(window_->events(), Kind::buttonPress);
    ASSERT_EQ(presses.size(), 1u);
    EXPECT_EQ(presses[0].detail, c.button);
    EXPECT_EQ(presses[0].x, c.x);
    EXPECT_EQ(presses[0].y, c.y);
    EXPECT_EQ(ofKind(window_->events(), Kind::buttonRelease)[0].detail, c.button);
  }
  EXPECT_EQ(pointerButtons(), 0);
}

TEST_F(X11InputSinkTest, DragMovesWithTheButtonHeld) {
  const auto [ox, oy] = openWindow();
  ASSERT_TRUE(window_);
  sink_->postPointer(PointerEvent::leftDown, Point{ox + 10.0, oy + 10.0}, 1);
  sink_->postPointer(PointerEvent::leftDragged, Point{ox + 60.0, oy + 40.0}, 1);
  sink_->postPointer(PointerEvent::leftUp, Point{ox + 60.0, oy + 40.0}, 1);
  ASSERT_TRUE(window_->waitFor([](const auto& e) { return count(e, Kind::buttonRelease) == 1; }))
      << describe(window_->events());
  const auto motions = ofKind(window_->events(), Kind::motion);
  ASSERT_FALSE(motions.empty());
  EXPECT_EQ(motions.back().x, 60);
  EXPECT_EQ(motions.back().y, 40);
  EXPECT_TRUE(motions.back().state & XCB_BUTTON_MASK_1);
  EXPECT_EQ(ofKind(window_->events(), Kind::buttonRelease)[0].x, 60);
}

// X clients count presses themselves: the device's click state 2 must reach
// them as two press/release pairs, whether or not the device sent the first.
TEST_F(X11InputSinkTest, ClickStateTwoIsADoubleClick) {
  const auto [ox, oy] = openWindow();
  ASSERT_TRUE(window_);
  struct Case {
    const char* name;
    std::vector<int> clickStates;  // one press/release pair each
    int x;                         // each case clicks elsewhere: no gesture goes on into the next
  };
  for (const Case& c : {Case{"second press only", {2}, 60}, Case{"both presses", {1, 2}, 120}, Case{"triple", {3}, 180},
                        Case{"single", {1}, 240}}) {
    SCOPED_TRACE(c.name);
    const Point at{ox + c.x + 0.0, oy + 60.0};
    std::this_thread::sleep_for(600ms);  // the previous case's gesture is over
    window_->clear();
    for (int state : c.clickStates) {
      sink_->postPointer(PointerEvent::leftDown, at, state);
      sink_->postPointer(PointerEvent::leftUp, at, state);
    }
    const std::size_t expected = static_cast<std::size_t>(c.clickStates.back());
    ASSERT_TRUE(window_->waitFor([&](const auto& e) { return count(e, Kind::buttonRelease) == expected; }))
        << describe(window_->events());
    std::this_thread::sleep_for(50ms);
    const auto events = window_->events();
    const auto presses = ofKind(events, Kind::buttonPress);
    ASSERT_EQ(presses.size(), expected);
    EXPECT_EQ(count(events, Kind::buttonRelease), expected);
    // Within any client's double-click time (xterm: 250 ms).
    EXPECT_LT(presses.back().at - presses.front().at, 250ms);
    for (const auto& p : presses) EXPECT_EQ(std::make_pair(p.x, p.y), std::make_pair(c.x, 60));
  }
}

TEST_F(X11InputSinkTest, ScrollIsOneClickPerFifteenPixelsWithTheRestCarried) {
  const auto [ox, oy] = openWindow();
  ASSERT_TRUE(window_);
  const Point at{ox + 100.0, oy + 100.0};
  struct Step {
    std::int32_t vertical, horizontal;
    int button;  // expected clicks of this button
    std::size_t clicks;
  };
  // Negative vertical scrolls down (button 5); positive horizontal towards
  // the left edge (button 6).
  for (const Step& s : {Step{-45, 0, 5, 3}, Step{7, 0, 4, 0}, Step{8, 0, 4, 1}, Step{0, 30, 6, 2}, Step{0, -14, 7, 0},
                        Step{0, -1, 7, 1}, Step{-7, 0, 5, 0}, Step{-8, 0, 5, 1}}) {
    SCOPED_TRACE(std::to_string(s.vertical) + "," + std::to_string(s.horizontal));
    window_->clear();
    sink_->postScroll(at, s.vertical, s.horizontal);
    // A marker click after the scroll: everything before it has arrived.
    sink_->postPointer(PointerEvent::rightDown, at, 1);
    sink_->postPointer(PointerEvent::rightUp, at, 1);
    ASSERT_TRUE(window_->waitFor([](const auto& e) { return count(e, Kind::buttonRelease, 3) == 1; }))
        << describe(window_->events());
    const auto events = window_->events();
    EXPECT_EQ(count(events, Kind::buttonPress, s.button), s.clicks);
    EXPECT_EQ(count(events, Kind::buttonPress), s.clicks + 1) << "no other button";
    for (const auto& e : ofKind(events, Kind::buttonPress))
      EXPECT_EQ(std::make_pair(e.x, e.y), std::make_pair(100, 100));
  }
}

TEST_F(X11InputSinkTest, KeysCarryExactlyTheStatedModifiers) {
  openWindow();
  ASSERT_TRUE(window_);
  struct Case {
    std::uint8_t flags;
    std::uint16_t mask;
    std::uint32_t keysym;
  };
  // Key code 0 is the A key. Command acts as Control.
  for (const Case& c : {Case{InputModifiers::command | InputModifiers::shift, kControl | kShift, 'A'}, Case{0, 0, 'a'},
                        Case{InputModifiers::option, kAlt, 'a'}, Case{InputModifiers::control, kControl, 'a'},
                        Case{InputModifiers::shift, kShift, 'A'},
                        Case{InputModifiers::command | InputModifiers::control, kControl, 'a'}}) {
    SCOPED_TRACE(int(c.flags));
    window_->clear();
    sink_->postKey(0, true, InputModifiers{c.flags});
    sink_->postKey(0, false, InputModifiers{c.flags});
    ASSERT_TRUE(window_->waitFor([](const auto& e) { return count(e, Kind::keyRelease, 38) == 1; }))
        << describe(window_->events());
    const auto presses = ofKind(window_->events(), Kind::keyPress);
    ASSERT_FALSE(presses.empty());
    EXPECT_EQ(presses.back().detail, 38);
    EXPECT_EQ(presses.back().state & kModifierMask, c.mask);
    EXPECT_EQ(presses.back().keysym, c.keysym);
    // Modifiers pressed for the key are let go with it.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(keysDown(), std::vector<int>{});
  }
}

TEST_F(X11InputSinkTest, UnwantedHeldModifiersAreReleasedAndUnknownCodesDropped) {
  openWindow();
  ASSERT_TRUE(window_);
  sink_->postKey(0x38, true, InputModifiers{InputModifiers::shift});  // the Shift key itself
  sink_->postKey(0x0B, true, InputModifiers{InputModifiers::shift});  // B with Shift: held Shift serves
  sink_->postKey(0x0B, false, InputModifiers{InputModifiers::shift});
  sink_->postKey(0x34, true, InputModifiers{});  // no key
  sink_->postKey(0x3F, true, InputModifiers{});  // fn: no key here
  sink_->postKey(500, true, InputModifiers{});   // beyond the table
  sink_->postKey(0x0B, true, InputModifiers{});  // B without: Shift must go
  sink_->postKey(0x0B, false, InputModifiers{});
  ASSERT_TRUE(window_->waitFor([](const auto& e) { return count(e, Kind::keyRelease, 56) == 2; }))
      << describe(window_->events());
  std::vector<std::pair<std::uint32_t, std::uint16_t>> letters;
  for (const auto& e : ofKind(window_->events(), Kind::keyPress)) {
    if (e.detail != 50) letters.emplace_back(e.keysym, e.state & kModifierMask);
  }
  const std::vector<std::pair<std::uint32_t, std::uint16_t>> expected{{'B', kShift}, {'b', 0}};
  EXPECT_EQ(letters, expected);
  EXPECT_EQ(count(window_->events(), Kind::keyPress, 50), 1u);
  EXPECT_EQ(keysDown(), std::vector<int>{});
}

// A click directly followed by keys: the window manager's click grab must
// not let the keys overtake the click.
TEST_F(X11InputSinkTest, KeysAfterAClickArriveAfterIt) {
  const auto [ox, oy] = openWindow();
  ASSERT_TRUE(window_);
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    window_->clear();
    sink_->postPointer(PointerEvent::leftDown, Point{ox + 20.0 + round * 10, oy + 20.0}, 1);
    sink_->postPointer(PointerEvent::leftUp, Point{ox + 20.0 + round * 10, oy + 20.0}, 1);
    sink_->postKey(0, true, InputModifiers{});
    sink_->postKey(0, false, InputModifiers{});
    ASSERT_TRUE(window_->waitFor([](const auto& e) { return count(e, Kind::keyRelease) == 1; }))
        << describe(window_->events());
    std::this_thread::sleep_for(50ms);
    std::vector<Kind> order;
    for (const auto& e : window_->events()) {
      if (e.kind != Kind::motion) order.push_back(e.kind);
    }
    const std::vector<Kind> expected{Kind::buttonPress, Kind::buttonRelease, Kind::keyPress, Kind::keyRelease};
    EXPECT_EQ(order, expected);
    std::this_thread::sleep_for(300ms);  // not a double click
  }
}

// A character of many code points types them in order, but no more than
// any real character has.
TEST_F(X11InputSinkTest, OverlongCharactersAreCut) {
  openWindow();
  ASSERT_TRUE(window_);
  std::string overlong = "a";
  for (int i = 0; i < 40; ++i) overlong += "\xCC\x81";  // combining acute accents
  sink_->postText(overlong, true);
  sink_->postText(overlong, false);
  sink_->postText("b", true);  // a marker: everything before it has arrived
  sink_->postText("b", false);
  ASSERT_TRUE(window_->waitFor([](const auto& e) { return EventWindow::typedBy(e).ends_with("b"); }))
      << describe(window_->events());
  std::string expected = "a";
  for (int i = 0; i < 31; ++i) expected += "\xCC\x81";
  EXPECT_EQ(window_->typed(), expected + "b");
}

// Caps Lock and the group change what each key gives without changing the
// keymap: text typed after they change, locally or from the device, must
// still arrive exactly. The sink has typed before, so it knows the keymap.
TEST_F(X11InputSinkTest, TextArrivesExactlyWhateverCapsLockAndTheGroupSay) {
  setLayout("us,ru");
  openWindow();
  ASSERT_TRUE(window_);
  // Letters of either alphabet in both cases, one the layout lacks in both
  // (ö), one without case (✓), digits and punctuation.
  const std::vector<std::string> characters{"H", "i", ",", " ", "W", "ö", "r", "l", "d", " ", "✓",
                                            "1", "2", " ", "ж", "Ж", "Ö", "!", "q", "Q", "z"};
  std::string expected;
  for (const auto& c : characters) expected += c;
  struct Case {
    const char* what;
    bool capsLock;
    bool deviceCapsLock;  // Caps Lock pressed through the sink instead
    unsigned group;
  };
  for (const Case& c :
       {Case{"Caps Lock", true, false, 0}, Case{"Caps Lock from the device", false, true, 0},
        Case{"second group", false, false, 1}, Case{"both", true, false, 1}, Case{"neither again", false, false, 0}}) {
    SCOPED_TRACE(c.what);
    sink_->postText("a", true);
    sink_->postText("a", false);
    ASSERT_TRUE(window_->waitFor([](const auto& e) { return EventWindow::typedBy(e) == "a"; })) << window_->typed();
    lockState(c.capsLock, c.group);
    if (c.deviceCapsLock) {
      sink_->postKey(0x39, true, InputModifiers{});
      sink_->postKey(0x39, false, InputModifiers{});
    }
    for (const auto& ch : characters) {
      sink_->postText(ch, true);
      sink_->postText(ch, false);
    }
    ASSERT_TRUE(window_->waitFor([&](const auto& e) { return EventWindow::typedBy(e).size() >= expected.size() + 1; }))
        << window_->typed();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(window_->typed(), "a" + expected);
    lockState(false, 0);
    window_->clear();
  }
  EXPECT_EQ(keysDown(), std::vector<int>{});
}

// Every client (the window manager most) does work for each keymap change:
// a run of text lends all its keycodes in one change, typed exactly, and
// gives them back in one, once typing has stopped for a while.
TEST_F(X11InputSinkTest, ARunOfTextLendsItsKeycodesInOneKeymapChange) {
  const auto before = coreKeymap();
  openWindow();
  ASSERT_TRUE(window_);
  // What one keymap change costs this client: lending for one character (the
  // server tells the core keyboard once or more per change).
  int start = window_->keymapChanges();
  const std::string_view one[] = {"✓"};
  EXPECT_EQ(sink_->typeText(one).typed, 1u);
  ASSERT_TRUE(window_->waitFor([&](const auto& e) { return EventWindow::typedBy(e) == "✓"; })) << window_->typed();
  ASSERT_TRUE(testing::waitUntil([&] { return !sink_->keymapLent(); }, 3s));
  ASSERT_TRUE(testing::waitUntil([&] { return window_->keymapChanges() - start >= 2; }, 2s));
  std::this_thread::sleep_for(200ms);
  const int perChange = (window_->keymapChanges() - start) / 2;  // lent, given back
  ASSERT_GE(perChange, 1);
  window_->clear();

  // Twelve characters the layout lacks, a letter and a check mark among
  // them: one change, not twelve.
  const std::vector<std::string> characters{"中", "文", "字", "符", "ж", "✓", "日", "本", "語", "한", "국", "어"};
  std::vector<std::string_view> views(characters.begin(), characters.end());
  std::string expected;
  for (const auto& c : characters) expected += c;
  start = window_->keymapChanges();
  const auto typed = sink_->typeText(views);
  EXPECT_EQ(typed.typed, characters.size());
  ASSERT_TRUE(window_->waitFor([&](const auto& e) { return EventWindow::typedBy(e).size() >= expected.size(); }))
      << window_->typed();
  EXPECT_EQ(window_->typed(), expected);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(window_->keymapChanges() - start, perChange);
  // The keycodes just used are not lent again within 50 ms: the next run
  // stops where it would need one and says how long to wait.
  std::vector<std::string> more;
  for (char32_t cp = 0x4E00; cp < 0x4E00 + 120; ++cp) {
    more.push_back(std::string{static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                               static_cast<char>(0x80 | (cp & 0x3F))});
  }
  std::vector<std::string_view> moreViews(more.begin(), more.end());
  const auto partly = sink_->typeText(moreViews);
  EXPECT_LT(partly.typed, more.size());
  EXPECT_GT(partly.retryAfter, Duration{});
  EXPECT_LE(partly.retryAfter, std::chrono::milliseconds(50));
  // Given back in one change too.
  ASSERT_TRUE(testing::waitUntil([&] { return !sink_->keymapLent(); }, 3s));
  EXPECT_EQ(coreKeymap(), before);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(window_->keymapChanges() - start, 3 * perChange) << "lent, lent, given back";
}

// UTF-8 of one code point.
std::string utf8(char32_t cp) {
  std::string s;
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return s;
}

// Types a text as a session does: slices of 64 characters, each slice taken
// up where the sink stopped, after the wait it asked for.
// What a terminal's program wrote to `file`, once it holds at least `size`
// bytes (or when `timeout` passed).
std::string readOnceAsLongAs(const std::filesystem::path& file, std::size_t size, std::chrono::milliseconds timeout) {
  std::string got;
  testing::waitUntil(
      [&] {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        got = s.str();
        return got.size() >= size;
      },
      timeout);
  return got;
}

void typeAll(X11InputSink& sink, const std::vector<std::string>& characters) {
  std::vector<std::string_view> views(characters.begin(), characters.end());
  std::size_t next = 0;
  for (int round = 0; next < views.size() && round < 10000; ++round) {
    const std::span<const std::string_view> slice(views.data() + next, std::min<std::size_t>(64, views.size() - next));
    const auto progress = sink.typeText(slice);
    next += progress.typed;
    if (progress.typed < slice.size()) std::this_thread::sleep_for(std::max<Duration>(progress.retryAfter, 1ms));
  }
}

// Long texts the layout lacks go through the few spare keycodes many times
// over, a symbol per level: each character must arrive as itself, in its
// place, whatever place it was given, with Shift where the layout or the
// place needs it and with Caps Lock on.
TEST_F(X11InputSinkTest, LongTextsOnLentKeycodesArriveExactlyAndInOrder) {
  struct Case {
    const char* what;
    std::vector<std::string> characters;
    bool capsLock = false;
  };
  std::vector<Case> cases;
  {
    Case c{"600 distinct CJK characters", {}};
    for (char32_t cp = 0x4E00; cp < 0x4E00 + 600; ++cp) c.characters.push_back(utf8(cp));
    cases.push_back(std::move(c));
  }
  {
    // Words of ASCII between runs of CJK, capitals and shifted punctuation.
    Case c{"ASCII and CJK mixed, with Shift", {}};
    for (int i = 0; i < 40; ++i) {
      for (const char* ascii : {"H", "i", ",", " ", "A", "!", "?", "z"}) c.characters.push_back(ascii);
      for (int k = 0; k < 6; ++k) c.characters.push_back(utf8(0x5000 + static_cast<char32_t>(i * 6 + k)));
    }
    cases.push_back(std::move(c));
  }
  {
    // Letters with two cases the layout lacks take a keycode of their own;
    // caseless ones around them a place each.
    Case c{"lent letters of both cases among CJK", {}};
    for (int i = 0; i < 30; ++i) {
      for (const char* lent : {"Ж", "ж", "Ö", "ö", "Ω"}) c.characters.push_back(lent);
      for (int k = 0; k < 8; ++k) c.characters.push_back(utf8(0x6000 + static_cast<char32_t>(i * 8 + k)));
    }
    cases.push_back(std::move(c));
  }
  {
    Case c{"repeats: runs of one character and 400 drawn from 100", {}};
    for (int k = 0; k < 20; ++k) c.characters.push_back("中");
    for (int k = 0; k < 400; ++k) c.characters.push_back(utf8(0x7000 + static_cast<char32_t>((k * 37) % 100)));
    for (int k = 0; k < 20; ++k) c.characters.push_back("文");
    cases.push_back(std::move(c));
  }
  {
    Case c{"CJK and lent letters with Caps Lock on", {}, true};
    for (int i = 0; i < 200; ++i) c.characters.push_back(utf8(0x8000 + static_cast<char32_t>(i)));
    for (const char* more : {"ö", "Ö", "a", "B", "ж", "✓"}) c.characters.push_back(more);
    cases.push_back(std::move(c));
  }
  openWindow();
  ASSERT_TRUE(window_);
  const auto before = coreKeymap();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    lockState(c.capsLock, 0);
    std::string expected;
    for (const auto& ch : c.characters) expected += ch;
    typeAll(*sink_, c.characters);
    ASSERT_TRUE(window_->waitFor([&](const auto& e) { return EventWindow::typedBy(e).size() >= expected.size(); }, 20s))
        << window_->typed().size() << " of " << expected.size() << " bytes";
    std::this_thread::sleep_for(50ms);
    const std::string got = window_->typed();
    std::size_t at = 0;
    while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
    EXPECT_EQ(got, expected) << "first difference at byte " << at;
    lockState(false, 0);
    window_->clear();
  }
  ASSERT_TRUE(testing::waitUntil([&] { return !sink_->keymapLent(); }, 3s));
  EXPECT_EQ(coreKeymap(), before);
  EXPECT_EQ(keysDown(), std::vector<int>{});
}

// A client reading keys through Xlib, not xkbcommon: characters on every
// level of the lent keycodes reach xterm's program exactly. Sixty of them
// fit the spare keycodes at once: Xlib notes a keymap change when it reads
// the event off the connection, ahead of the keys before it, so a place
// taken back while xterm is more than ~50 ms behind gives it the newer
// character (a slow client's limit, measured in the benchmark's notes).
TEST_F(X11InputSinkTest, LentCharactersOnEveryLevelTypedIntoXtermReachItsProgram) {
  const auto file =
      std::filesystem::temp_directory_path() / ("corvalin-input-long-" + std::to_string(::getpid()) + ".txt");
  std::filesystem::remove(file);
  ASSERT_GT(
      server_->spawn({"env", "LC_ALL=C.UTF-8", "xterm", "-u8", "-e", "sh", "-c", "cat > \"$1\"", "sh", file.string()}),
      0);
  // The window manager may still be taking in the keymap changes of the
  // tests before (it grabs its keys anew for each, seconds on a busy
  // machine): typing starts once xterm itself has the focus.
  ASSERT_TRUE(testing::waitUntil([&] { return std::filesystem::exists(file) && focusIn("XTerm"); }, 30s));
  std::this_thread::sleep_for(300ms);
  std::vector<std::string> characters;
  std::string text;
  for (int i = 0; i < 60; ++i) {
    characters.push_back(utf8(0x4E00 + static_cast<char32_t>(i)));
    if (i % 20 == 19) characters.push_back(i % 40 == 39 ? "Ö" : "x");
  }
  characters.push_back("\n");
  for (const auto& c : characters) text += c;
  typeAll(*sink_, characters);
  const std::string got = readOnceAsLongAs(file, text.size(), 20s);
  EXPECT_EQ(got, text);
  std::filesystem::remove(file);
}

class X11InputSinkTextTest : public X11InputSinkTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(X11InputSinkTextTest, TextArrivesExactlyAndTheKeymapIsRestored) {
  setLayout(GetParam());
  const auto before = coreKeymap();
  ASSERT_EQ(before.size(), 248u);
  openWindow();
  ASSERT_TRUE(window_);
  // "e" with a combining accent is one character of two code points.
  const std::vector<std::string> characters{"h", "é",         "l",    "l", "o", " ", "✓", "\n",
                                            "Z", "e\xCC\x81", "\r\n", "ß", "@", "€", "y"};
  std::string expected;
  for (const auto& c : characters) {
    sink_->postText(c, true);
    sink_->postText(c, false);
    expected += c == "\r\n" ? "\n" : c;
  }
  ASSERT_TRUE(window_->waitFor([&](const auto& e) { return EventWindow::typedBy(e).ends_with("y"); }))
      << window_->typed();
  EXPECT_EQ(window_->typed(), expected);
  for (const auto& e : ofKind(window_->events(), Kind::keyPress)) {
    EXPECT_EQ(e.state & ~(kShift | kLevelThree) & kModifierMask, 0) << "only Shift and AltGr, for " << e.text;
  }
  // The layout's own keys where it has them: @ is Shift+2 on US and AltGr+Q
  // on German keyboards.
  const auto presses = ofKind(window_->events(), Kind::keyPress);
  const auto at = std::find_if(presses.begin(), presses.end(), [](const auto& e) { return e.text == "@"; });
  ASSERT_NE(at, presses.end());
  if (GetParam() == "de") {
    EXPECT_EQ(at->detail, 24);
    EXPECT_EQ(at->state & kModifierMask, kLevelThree);
  } else {
    EXPECT_EQ(at->detail, 11);
    EXPECT_EQ(at->state & kModifierMask, kShift);
  }
  EXPECT_TRUE(sink_->keymapLent());
  ASSERT_TRUE(testing::waitUntil([&] { return !sink_->keymapLent(); }, 3s));
  EXPECT_EQ(coreKeymap(), before);
  EXPECT_EQ(keysDown(), std::vector<int>{});
}

TEST_P(X11InputSinkTextTest, TextTypedIntoXtermReachesItsProgram) {
  setLayout(GetParam());
  const auto file = std::filesystem::temp_directory_path() /
                    ("corvalin-input-" + std::to_string(::getpid()) + "-" + GetParam() + ".txt");
  std::filesystem::remove(file);
  ASSERT_GT(
      server_->spawn({"env", "LC_ALL=C.UTF-8", "xterm", "-u8", "-e", "sh", "-c", "cat > \"$1\"", "sh", file.string()}),
      0);
  // Typing starts once the terminal has focus and cat runs.
  ASSERT_TRUE(testing::waitUntil(
      [&] {
        auto focus = x11::fetch<xcb_get_input_focus_reply_t>(probe_->get(), xcb_get_input_focus_reply,
                                                             xcb_get_input_focus(probe_->get()));
        return std::filesystem::exists(file) && focus && focus->focus != probe_->root() && focus->focus > 1;
      },
      10s));
  std::this_thread::sleep_for(300ms);
  // The greeting, then two characters behind AltGr on German keyboards.
  const std::string text = "héllo ✓\n@€\n";
  for (const std::string c : {"h", "é", "l", "l", "o", " ", "✓", "\n", "@", "€", "\n"}) {
    sink_->postText(c, true);
    sink_->postText(c, false);
  }
  const std::string got = readOnceAsLongAs(file, text.size(), 10s);
  EXPECT_EQ(got, text);
  std::filesystem::remove(file);
}

INSTANTIATE_TEST_SUITE_P(Layouts, X11InputSinkTextTest, ::testing::Values("us", "de"));

// A device that vanishes mid-gesture leaves nothing held.
TEST_F(X11InputSinkTest, NothingStaysPressed) {
  const auto [ox, oy] = openWindow();
  ASSERT_TRUE(window_);
  const auto keymap = coreKeymap();
  struct Case {
    const char* name;
    bool text;     // a character held down instead of keys and buttons
    bool destroy;  // the sink goes instead of releaseAll
  };
  for (const Case& c :
       {Case{"releaseAll", false, false}, Case{"destroyed", false, true}, Case{"text, destroyed", true, true}}) {
    SCOPED_TRACE(c.name);
    if (!sink_) sink_ = makeSink();
    if (c.text) {
      sink_->postText("\xE2\x9C\x93", true);  // a check mark: a lent keycode
      ASSERT_TRUE(testing::waitUntil([&] { return keysDown().size() == 1; })) << keysDown().size();
      EXPECT_NE(coreKeymap(), keymap);
    } else {
      sink_->postKey(0x38, true, InputModifiers{InputModifiers::shift});    // the Shift key
      sink_->postKey(0x01, true, InputModifiers{InputModifiers::command});  // S with Control
      sink_->postPointer(PointerEvent::leftDown, Point{ox + 50.0, oy + 50.0}, 1);
      sink_->postPointer(PointerEvent::rightDown, Point{ox + 50.0, oy + 50.0}, 1);
      ASSERT_TRUE(testing::waitUntil([&] { return pointerButtons() == (XCB_BUTTON_MASK_1 | XCB_BUTTON_MASK_3); }));
      // Control and S; Shift was let go as S does not want it.
      ASSERT_TRUE(testing::waitUntil([&] { return keysDown() == std::vector<int>{37, 39}; })) << keysDown().size();
    }
    if (c.destroy) {
      sink_.reset();
    } else {
      sink_->releaseAll();
    }
    EXPECT_TRUE(testing::waitUntil([&] { return pointerButtons() == 0 && keysDown().empty(); }))
        << "buttons " << pointerButtons() << ", keys " << keysDown().size();
    EXPECT_EQ(coreKeymap(), keymap);
    std::this_thread::sleep_for(600ms);  // no double click with the next round
  }
}

}  // namespace
}  // namespace corvalin
