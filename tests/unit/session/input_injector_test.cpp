// Input from the device into the streamed window, in virtual time: the
// injector on its own with a scripted window system and a recording sink,
// then through a whole session (dispatch, stream stop, close).

#include "session/input_injector.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <iterator>
#include <limits>

#include "catalog/fake_workspace.h"
#include "fake_input_sink.h"
#include "fake_window_system.h"
#include "media/fake_capture_source.h"
#include "media/recording_encoder.h"
#include "session/stream_controller.h"
#include "session_test_support.h"

namespace corvalin::testing {
namespace {

using namespace std::chrono_literals;
using Kind = InputEvent::Kind;
using Mouse = ClientMessage::Mouse;
using Scroll = ClientMessage::Scroll;
using Key = ClientMessage::Key;
using Text = ClientMessage::Text;

constexpr std::int32_t kPid = 42;
constexpr std::int32_t kOtherPid = 7;
const Rect kFrame{100, 100, 1000, 500};

InputEvent pointer(PointerEvent event, Point point, int clickState = 1) {
  return InputEvent::pointerEvent(event, point, clickState);
}
InputEvent text(std::string character, bool down) {
  return InputEvent::textEvent(std::move(character), down);
}
InputEvent key(VirtualKeyCode code, bool down, std::uint8_t modifiers = 0) {
  return InputEvent::keyEvent(code, down, modifiers);
}
Mouse mouse(MouseAction action, MouseButton button, double x, double y, std::int64_t clickCount = 1) {
  return Mouse{action, button, x, y, clickCount};
}

class InputInjectorTest : public SessionTest {
 protected:
  void SetUp() override {
    windows->setScreens({Screen{1, {0, 0, 1920, 1080}, {0, 0, 1920, 1050}, 1, "left"}});
    windows->addWindow(fakeWindow(100, kPid, kFrame, "notes.txt"));
    windows->setFrontmost(kPid);
    windows->clearCalls();
    capture->content.displays = {{1, {0, 0, 1920, 1080}, 1}};
    capture->content.applications = {{kPid}};
    workspace->setInstalled({WorkspaceApp{"org.example.Editor", "Editor", "/usr/share/applications/e.desktop", {}}});
    workspace->setRunning({RunningApp{kPid, WorkspaceApp{"org.example.Editor", "Editor", "/usr/bin/editor", {}}}});
    environment->platform = SessionPlatform{workspace, windows, capture, nullptr, nullptr, sink, encoders.factory()};
    environment->screenList = {DisplayInfo{1, "left", 1920, 1080}};
    SessionTest::SetUp();
    injector = InputInjector::create(InputInjector::Services{sink, windows, runtime.scheduler(), queue});
    streamer = CaptureStreamer::forWindow(WindowTarget{100, kPid, kFrame, "notes.txt"}, services());
  }

  CaptureStreamer::Services services() { return CaptureStreamer::Services{capture, windows, runtime.runtime(), {}}; }

  // One message into the injector on its queue, then everything that follows
  // without time passing.
  void inject(InputInjector::Message message, CaptureStreamer::Ptr target = nullptr) {
    queue->post([this, message, target = target ? target : streamer] { injector->handle(message, target); });
    run();
  }

  // Another application's window covering the streamed one, in front.
  void cover() {
    windows->addWindowInFront(fakeWindow(200, kOtherPid, {0, 0, 1920, 1050}, "cover"));
    windows->setFrontmost(kOtherPid);
    windows->clearCalls();
  }

  std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>();
  std::shared_ptr<FakeWindowSystem> windows = std::make_shared<FakeWindowSystem>();
  std::shared_ptr<FakeCaptureSource> capture = std::make_shared<FakeCaptureSource>();
  std::shared_ptr<FakeInputSink> sink = std::make_shared<FakeInputSink>();
  RecordingEncoders encoders;
  QueuePtr queue = runtime.makeSerialQueue("corvalin.session");
  InputInjector::Ptr injector;
  CaptureStreamer::Ptr streamer;
};

TEST_F(InputInjectorTest, PositionsAreClampedToTheStreamedArea) {
  struct Case {
    double x, y;
    Point point;
  } cases[] = {
      // The far edges map to the last point inside the frame (1099, 599): the
      // edge itself is the first point of whatever lies beyond the window.
      {-0.5, 2, {100, 599}},  // left edge, bottom edge
      {0.5, 0.25, {600, 225}}, {0, 0, {100, 100}},         {1, 1, {1099, 599}},
      {3, -1, {1099, 100}},    {0.9995, 0.5, {1099, 350}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(InputInjector::mapPosition(c.x, c.y, kFrame), c.point) << c.x << ", " << c.y;
    inject(mouse(MouseAction::move, MouseButton::left, c.x, c.y));
    EXPECT_EQ(sink->lastPosted(), pointer(PointerEvent::moved, c.point)) << c.x << ", " << c.y;
  }
}

TEST_F(InputInjectorTest, APressBeyondTheFarCornerLandsInsideTheWindowAtOnce) {
  // The window is in front: a press at or past the bottom-right corner hits
  // the window's own last point, so it is posted without a raise.
  inject(mouse(MouseAction::down, MouseButton::left, 1, 2));
  inject(mouse(MouseAction::up, MouseButton::left, 1, 2));
  EXPECT_EQ(sink->events(), (std::vector<InputEvent>{pointer(PointerEvent::leftDown, {1099, 599}),
                                                     pointer(PointerEvent::leftUp, {1099, 599})}));
  EXPECT_TRUE(windows->callsOf(FakeWindowSystem::Kind::raise).empty());
}

TEST_F(InputInjectorTest, APressOnACoveredWindowRaisesItAndIsPostedAfterTheFirstSuccessfulPoll) {
  cover();
  LogCapture logs;
  inject(mouse(MouseAction::down, MouseButton::left, 0.5, 0.5));
  EXPECT_TRUE(sink->events().empty());
  EXPECT_TRUE(injector->isRaising());
  EXPECT_EQ(windows->callsOf(FakeWindowSystem::Kind::frontmost).size(), 1u);
  EXPECT_EQ(windows->callsOf(FakeWindowSystem::Kind::raise).size(), 1u);
  // The window manager takes its time: the first two polls still see the
  // other application in front.
  windows->setFrontmost(kOtherPid);
  runtime.advance(40ms);
  EXPECT_TRUE(sink->events().empty());
  windows->setFrontmost(kPid);
  runtime.advance(20ms);
  EXPECT_EQ(sink->events(), (std::vector<InputEvent>{pointer(PointerEvent::leftDown, {600, 350})}));
  EXPECT_FALSE(injector->isRaising());
  EXPECT_FALSE(injector->droppingMouse());
  EXPECT_EQ(injector->buttonDown(), MouseButton::left);
  const auto lines = logs.text();
  EXPECT_NE(lines.find("raised 42 after 60 ms"), std::string::npos) << lines;
  // Already in front: no raise, no log, no wait.
  LogCapture quiet;
  windows->clearCalls();
  inject(mouse(MouseAction::up, MouseButton::left, 0.5, 0.5));
  inject(mouse(MouseAction::down, MouseButton::left, 0.5, 0.5, 2));
  EXPECT_EQ(sink->lastPosted(), pointer(PointerEvent::leftDown, {600, 350}, 2));
  EXPECT_TRUE(windows->calls().empty());
  EXPECT_EQ(quiet.text().find("raised"), std::string::npos);
}

TEST_F(InputInjectorTest, TheFirstPollSucceedingIsLoggedAsTwentyMilliseconds) {
  cover();
  LogCapture logs;
  inject(Key{0, true, {}});
  runtime.advance(20ms);
  EXPECT_EQ(sink->events(), (std::vector<InputEvent>{key(0, true)}));
  EXPECT_NE(logs.text().find("raised 42 after 20 ms"), std::string::npos);
}

TEST_F(InputInjectorTest, AfterAFailedRaiseTheGestureIsDroppedUntilItsReleaseButMovesPass) {
  cover();
  LogCapture logs;
  inject(mouse(MouseAction::down, MouseButton::left, 0.5, 0.5));
  windows->setFrontmost(kOtherPid);  // the other application keeps the focus
  runtime.advance(580ms);
  EXPECT_TRUE(injector->isRaising());
  runtime.advance(20ms);
  EXPECT_FALSE(injector->isRaising());
  EXPECT_TRUE(sink->events().empty());
  EXPECT_TRUE(injector->droppingMouse());
  const auto lines = logs.text();
  EXPECT_NE(lines.find("input dropped: 42 could not be brought in front"), std::string::npos) << lines;
  EXPECT_EQ(lines.find("raised"), std::string::npos) << lines;

  inject(mouse(MouseAction::drag, MouseButton::left, 0.6, 0.5));
  inject(mouse(MouseAction::move, MouseButton::left, 0.7, 0.5));
  inject(mouse(MouseAction::up, MouseButton::left, 0.7, 0.5));
  // The move is a plain move: nothing was pressed.
  EXPECT_EQ(sink->events(), (std::vector<InputEvent>{pointer(PointerEvent::moved, {800, 350})}));
  EXPECT_FALSE(injector->droppingMouse());
  // The next gesture is not dropped.
  inject(mouse(MouseAction::drag, MouseButton::left, 0.1, 0.1));
  EXPECT_EQ(sink->lastPosted(), pointer(PointerEvent::leftDragged, {200, 150}));
}

TEST_F(InputInjectorTest, InputArrivingDuringARaiseFollowsItInOrder) {
  cover();
  inject(mouse(MouseAction::down, MouseButton::left, 0.5, 0.5));
  inject(mouse(MouseAction::move, MouseButton::left, 0.6, 0.5));
  inject(Key{56, false, {}});
  inject(Text{"x"});
  inject(mouse(MouseAction::up, MouseButton::left, 0.6, 0.5));
  EXPECT_TRUE(sink->events().empty());
  runtime.advance(20ms);
  EXPECT_EQ(sink->events(), (std::vector<InputEvent>{
                                pointer(PointerEvent::leftDown, {600, 350}),
                                pointer(PointerEvent::leftDragged, {700, 350}),
                                key(56, false),
                                text("x", true),
                                text("x", false),
                                pointer(PointerEvent::leftUp, {700, 350}),
                            }));
}

TEST_F(InputInjectorTest, WhatWaitsBehindARaiseIsBounded) {
  cover();
  LogCapture logs;
  inject(mouse(MouseAction::down, MouseButton::left, 0.5, 0.5));
  for (int i = 0; i < 1'500; ++i) {
    queue->post([this] { injector->handle(mouse(MouseAction::move, MouseButton::left, 0.5, 0.5), streamer); });
  }
  run();
  runtime.advance(20ms);
  EXPECT_EQ(sink->events().size(), 1u + InputInjector::kMaxWaitingMessages);
  const auto lines = logs.text();
  EXPECT_NE(lines.find("input dropped: too much input waiting for 42 to come in front"), std::string::npos) << lines;
  // Bytes count too: two texts of 10 MiB do not both wait.
  inject(mouse(MouseAction::up, MouseButton::left, 0.5, 0.5));
  cover();
  sink->clear();
  const std::string big(10 * 1024 * 1024, 'x');
  inject(Key{1, true, {}});
  inject(Text{big});
  inject(Text{big});
  inject(Key{1, false, {}});
  runtime.advance(20ms);
  // The key press, one text (a press and a release per character), the key
  // release.
  ASSERT_EQ(sink->events().size(), 1 + 2 * InputInjector::kTextLimit + 1);
  EXPECT_EQ(sink->events().front(), key(1, true));
  EXPECT_EQ(sink->events().back(), key(1, false));
  // After the raise the bound starts afresh: input flows again.
  sink->clear();
  inject(mouse(MouseAction::move, MouseButton::left, 0.5, 0.5));
  EXPECT_EQ(sink->events().size(), 1u);
}

// A flood during a raise must not cost the release of a press taken in: the
// key would stay held and repeat, the button stay down. Releases of nothing
// taken in are still dropped past the bound.
TEST_F(InputInjectorTest, TheBoundNeverDropsTheReleaseOfAPressTakenIn) {
  struct Case {
    const char* what;
    bool pressBeforeTheRaise;  // posted at once, then a click needs a raise
    bool button;               // a left button instead of key 1
  };
  for (const Case& c :
       {Case{"key pressed while waiting", false, false}, Case{"key pressed before the raise", true, false},
        Case{"button pressed while waiting", false, true}}) {
    SCOPED_TRACE(c.what);
    queue->post([this] { injector->releaseAll(); });
    run();
    windows->setFrontmost(kPid);
    sink->clear();
    if (c.pressBeforeTheRaise) {
      inject(Key{1, true, {}});
      ASSERT_EQ(sink->keysHeld(), std::vector<VirtualKeyCode>{1});
      cover();
      inject(mouse(MouseAction::down, MouseButton::right, 0.5, 0.5));
    } else {
      cover();
      inject(c.button ? InputInjector::Message{mouse(MouseAction::down, MouseButton::left, 0.5, 0.5)}
                      : InputInjector::Message{Key{1, true, {}}});
    }
    ASSERT_TRUE(injector->isRaising());
    for (std::size_t i = 0; i < InputInjector::kMaxWaitingMessages + 10; ++i) {
      queue->post([this] { injector->handle(mouse(MouseAction::move, MouseButton::right, 0.4, 0.5), streamer); });
    }
    run();
    // Past the bound: the owed release passes, a second one and releases of
    // what was never pressed do not.
    const auto rightUp = mouse(MouseAction::up, MouseButton::right, 0.5, 0.5);
    if (c.pressBeforeTheRaise) inject(rightUp);  // owed: its press waits
    inject(rightUp);
    const InputInjector::Message release =
        c.button ? InputInjector::Message{mouse(MouseAction::up, MouseButton::left, 0.5, 0.5)}
                 : InputInjector::Message{Key{1, false, {}}};
    inject(release);
    inject(release);
    inject(Key{2, false, {}});
    runtime.advance(20ms);
    EXPECT_FALSE(injector->isRaising());
    EXPECT_TRUE(sink->keysHeld().empty());
    EXPECT_FALSE(sink->leftHeld());
    EXPECT_FALSE(sink->rightHeld());
    const auto& events = sink->events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), c.button ? pointer(PointerEvent::leftUp, {600, 350}) : key(1, false));
    EXPECT_EQ(sink->eventsOf(Kind::key).size(), c.button ? 0u : 2u);
    // The press being raised for, the moves that fit behind it, the owed
    // release; before the raise also the posted key press and the click's
    // release.
    EXPECT_EQ(events.size(), 1 + InputInjector::kMaxWaitingMessages + (c.pressBeforeTheRaise ? 3u : 1u));
  }
}

TEST_F(InputInjectorTest, ReleasingEverythingEndsARaiseAndDropsWhatWaitsBehindIt) {
  cover();
  LogCapture logs;
  inject(mouse(MouseAction::down, MouseButton::left, 0.5, 0.5));
  inject(Text{"abc"});
  queue->post([this] { injector->releaseAll(); });
  run();
  windows->setFrontmost(kPid);
  runtime.advance(700ms);
  EXPECT_EQ(sink->events(), (std::vector<InputEvent>{InputEvent::releaseAllEvent()}));
  EXPECT_FALSE(injector->isRaising());
  EXPECT_EQ(logs.text().find("raised"), std::string::npos);
}

TEST_F(InputInjectorTest, MovesDragWhileTheLeftButtonIsDownAndOnlyThen) {
  struct Step {
    Mouse message;
    InputEvent posted;
  } steps[] = {
      {mouse(MouseAction::move, MouseButton::left, 0.1, 0.2), pointer(PointerEvent::moved, {200, 200})},
      {mouse(MouseAction::down, MouseButton::left, 0.1, 0.2), pointer(PointerEvent::leftDown, {200, 200})},
      {mouse(MouseAction::move, MouseButton::left, 0.2, 0.2), pointer(PointerEvent::leftDragged, {300, 200})},
      // The held button decides, not the one the message names.
      {mouse(MouseAction::move, MouseButton::right, 0.3, 0.2), pointer(PointerEvent::leftDragged, {400, 200})},
      {mouse(MouseAction::drag, MouseButton::left, 0.4, 0.2), pointer(PointerEvent::leftDragged, {500, 200})},
      {mouse(MouseAction::up, MouseButton::left, 0.4, 0.2), pointer(PointerEvent::leftUp, {500, 200})},
      {mouse(MouseAction::move, MouseButton::left, 0.5, 0.2), pointer(PointerEvent::moved, {600, 200})},
      {mouse(MouseAction::down, MouseButton::right, 0.5, 0.2), pointer(PointerEvent::rightDown, {600, 200})},
      {mouse(MouseAction::move, MouseButton::right, 0.6, 0.2), pointer(PointerEvent::moved, {700, 200})},
      {mouse(MouseAction::drag, MouseButton::right, 0.7, 0.2), pointer(PointerEvent::rightDragged, {800, 200})},
      {mouse(MouseAction::up, MouseButton::right, 0.7, 0.2), pointer(PointerEvent::rightUp, {800, 200})},
  };
  for (const auto& step : steps) {
    inject(step.message);
    EXPECT_EQ(sink->lastPosted(), step.posted);
  }
  EXPECT_EQ(sink->events().size(), std::size(steps));
  EXPECT_FALSE(injector->buttonDown());
}

TEST_F(InputInjectorTest, ClickStateIsTheCountFromTwoAndOneBelow) {
  const std::pair<std::int64_t, int> cases[] = {
      {0, 1}, {1, 1}, {-3, 1}, {2, 2}, {3, 3}, {std::numeric_limits<std::int64_t>::max(), INT_MAX},
  };
  for (const auto& [count, state] : cases) {
    inject(mouse(MouseAction::down, MouseButton::left, 0.5, 0.5, count));
    EXPECT_EQ(sink->lastPosted(), pointer(PointerEvent::leftDown, {600, 350}, state)) << count;
    inject(mouse(MouseAction::up, MouseButton::left, 0.5, 0.5, count));
    EXPECT_EQ(sink->lastPosted(), pointer(PointerEvent::leftUp, {600, 350}, state)) << count;
  }
}

TEST_F(InputInjectorTest, ScrollDeltasAreRoundedHalfAwayFromZeroAndEmptyOrHugeOnesDropped) {
  const double huge = 5e6;  // × 1000 points: beyond 32 bits
  struct Case {
    Scroll message;
    std::optional<InputEvent> posted;
  } cases[] = {
      {{0.5, 0.5, 0, 0.1}, InputEvent::scrollEvent({600, 350}, 50, 0)},
      {{0.5, 0.5, -0.25, 0}, InputEvent::scrollEvent({600, 350}, 0, -250)},
      {{0.5, 0.5, 0.0005, 0.001}, InputEvent::scrollEvent({600, 350}, 1, 1)},      // 0.5 each
      {{0.5, 0.5, -0.0005, -0.001}, InputEvent::scrollEvent({600, 350}, -1, -1)},  // -0.5 each
      {{0.5, 0.5, 0.0004, 0.0004}, std::nullopt},                                  // 0.4 and 0.2
      {{0.5, 0.5, 0, 0}, std::nullopt},
      {{0.5, 0.5, huge, 0}, std::nullopt},
      {{0.5, 0.5, 0.1, -huge}, std::nullopt},
      // The last wheel values that fit, and the first ones past them.
      {{0.5, 0.5, 2147483647.0 / 1000, 0}, InputEvent::scrollEvent({600, 350}, 0, INT32_MAX)},
      {{0.5, 0.5, -2147483648.0 / 1000, 0}, InputEvent::scrollEvent({600, 350}, 0, INT32_MIN)},
      {{0.5, 0.5, 2147483648.0 / 1000, 0}, std::nullopt},
      {{0.5, 0.5, 0, -2147483649.0 / 500}, std::nullopt},
      {{-1, 0.2, 0, 0.1}, InputEvent::scrollEvent({100, 200}, 50, 0)},
      // Past the bottom edge: the window's last row, which it owns.
      {{0.5, 3, 0, 0.1}, InputEvent::scrollEvent({600, 599}, 50, 0)},
  };
  for (const auto& c : cases) {
    sink->clear();
    inject(c.message);
    if (c.posted) {
      EXPECT_EQ(sink->events(), std::vector<InputEvent>{*c.posted}) << c.message.dx << " " << c.message.dy;
    } else {
      EXPECT_TRUE(sink->events().empty()) << c.message.dx << " " << c.message.dy;
    }
  }
}

TEST_F(InputInjectorTest, WindowStreamsScrollOnlyWhatTheApplicationShowsThereDisplaysAnywhere) {
  windows->addWindowInFront(fakeWindow(200, kOtherPid, {100, 100, 300, 300}, "palette"));
  inject(Scroll{0.1, 0.1, 0, 0.1});  // under the palette
  EXPECT_TRUE(sink->events().empty());
  inject(Scroll{0.8, 0.8, 0, 0.1});
  EXPECT_EQ(sink->events(), std::vector<InputEvent>{InputEvent::scrollEvent({900, 500}, 50, 0)});
  EXPECT_TRUE(windows->callsOf(FakeWindowSystem::Kind::raise).empty());

  auto display = CaptureStreamer::forDisplay(1, services());
  sink->clear();
  inject(Scroll{0.1, 0.1, 0, 0.1}, display);
  EXPECT_EQ(sink->events(), std::vector<InputEvent>{InputEvent::scrollEvent({192, 108}, 108, 0)});
}

TEST_F(InputInjectorTest, ADisplayStreamNeverRaises) {
  cover();
  auto display = CaptureStreamer::forDisplay(1, services());
  inject(mouse(MouseAction::down, MouseButton::left, 0.5, 0.5), display);
  inject(Key{12, true, {}}, display);
  inject(Text{"q"}, display);
  EXPECT_EQ(sink->events(), (std::vector<InputEvent>{pointer(PointerEvent::leftDown, {960, 540}), key(12, true),
                                                     text("q", true), text("q", false)}));
  EXPECT_TRUE(windows->calls().empty());
}

TEST_F(InputInjectorTest, KeysCarryExactlyTheirModifiersAndReleasesNeedNoRaise) {
  const std::pair<std::uint8_t, std::uint8_t> cases[] = {
      {3, InputModifiers::command | InputModifiers::shift},
      {0, 0},
      {15, 15},
      {0xF4, InputModifiers::option},  // bits of 16 to 128 mean nothing
      {16, 0},
  };
  for (const auto& [raw, flags] : cases) {
    inject(Key{8, true, KeyModifiers{raw}});
    EXPECT_EQ(sink->lastPosted(), key(8, true, flags)) << int(raw);
    inject(Key{8, false, KeyModifiers{raw}});
    EXPECT_EQ(sink->lastPosted(), key(8, false, flags)) << int(raw);
  }
  cover();
  sink->clear();
  inject(Key{56, false, KeyModifiers{2}});
  EXPECT_EQ(sink->events(), (std::vector<InputEvent>{key(56, false, InputModifiers::shift)}));
  EXPECT_TRUE(windows->calls().empty());
  // A press waits for the raise.
  inject(Key{56, true, KeyModifiers{2}});
  EXPECT_EQ(sink->events().size(), 1u);
  runtime.advance(20ms);
  EXPECT_EQ(sink->lastPosted(), key(56, true, InputModifiers::shift));
}

TEST_F(InputInjectorTest, TextIsTypedCharacterByCharacterWithLineBreaksAsReturn) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<InputEvent> posted;
  } cases[] = {
      {"a LF b",
       "a\nb",
       {text("a", true), text("a", false), key(kReturnKeyCode, true), key(kReturnKeyCode, false), text("b", true),
        text("b", false)}},
      {"CR alone", "\r", {key(kReturnKeyCode, true), key(kReturnKeyCode, false)}},
      {"CR LF is one character", "\r\n", {text("\r\n", true), text("\r\n", false)}},
      {"accent stays with its letter",
       "e\xCC\x81!",
       {text("e\xCC\x81", true), text("e\xCC\x81", false), text("!", true), text("!", false)}},
      {"check mark", "\xE2\x9C\x93", {text("\xE2\x9C\x93", true), text("\xE2\x9C\x93", false)}},
      {"empty", "", {}},
      {"broken UTF-8", "a\xFF", {}},
  };
  for (const auto& c : cases) {
    sink->clear();
    inject(Text{c.text});
    EXPECT_EQ(sink->events(), c.posted) << c.what;
  }
}

// A long text does not hold the session queue: it is typed a slice at a
// time, pointer input goes between slices, keys and later texts keep their
// place behind it, and a sink that must wait is given the time it asks for.
TEST_F(InputInjectorTest, LongTextsAreTypedInSlicesThatPointerInputPasses) {
  std::string letters;
  for (int i = 0; i < 150; ++i) letters += static_cast<char>('a' + i % 26);
  struct Case {
    const char* what;
    std::size_t perCall;  // what the sink types per call (0: all it is given)
    std::size_t beforeTheMove;
  };
  for (const Case& c : {Case{"sink never waits", 0, InputInjector::kTextSlice}, Case{"sink waits", 10, 10}}) {
    SCOPED_TRACE(c.what);
    sink->clear();
    sink->textPerCall = c.perCall;
    // Everything arrives together, as one read from the device would bring it.
    queue->post([this, letters] { injector->handle(Text{letters}, streamer); });
    queue->post([this] { injector->handle(Key{1, true, {}}, streamer); });
    queue->post([this] { injector->handle(Text{"z"}, streamer); });
    queue->post([this] { injector->handle(mouse(MouseAction::move, MouseButton::left, 0.5, 0.5), streamer); });
    run();
    const auto& events = sink->events();
    const auto move = std::find(events.begin(), events.end(), pointer(PointerEvent::moved, {600, 350}));
    ASSERT_NE(move, events.end());
    EXPECT_EQ(static_cast<std::size_t>(move - events.begin()), 2 * c.beforeTheMove) << "the move waited for the text";
    runtime.advance(2s);
    std::vector<InputEvent> expected;
    for (std::size_t i = 0; i < letters.size(); ++i) {
      if (i == c.beforeTheMove) expected.push_back(pointer(PointerEvent::moved, {600, 350}));
      expected.push_back(text(std::string(1, letters[i]), true));
      expected.push_back(text(std::string(1, letters[i]), false));
    }
    expected.push_back(key(1, true));
    expected.push_back(text("z", true));
    expected.push_back(text("z", false));
    EXPECT_EQ(sink->events(), expected);
    queue->post([this] { injector->releaseAll(); });
    run();
  }
  // Each wait is the sink's: 150 characters at 10 a call take 14 waits.
  sink->clear();
  sink->textPerCall = 10;
  sink->textWait = 50ms;
  inject(Text{letters});
  runtime.advance(14 * 50ms - 1ms);
  EXPECT_EQ(sink->eventsOf(Kind::text).size(), 2 * 140u);
  runtime.advance(1ms);
  EXPECT_EQ(sink->eventsOf(Kind::text).size(), 2 * 150u);
  // Stopping the stream ends the typing.
  sink->clear();
  inject(Text{letters});
  queue->post([this] { injector->releaseAll(); });
  run();
  runtime.advance(2s);
  EXPECT_EQ(sink->eventsOf(Kind::text).size(), 2 * 10u);
}

TEST_F(InputInjectorTest, TextIsCutAtTenThousandCharactersNotCodeUnits) {
  // Each character is two code points (e + combining acute, 3 bytes).
  std::string long_text;
  for (int i = 0; i < 10'001; ++i) long_text += "e\xCC\x81";
  long_text += "z";
  cover();
  inject(Text{long_text});
  runtime.advance(20ms);
  const auto& events = sink->events();
  ASSERT_EQ(events.size(), 20'000u);
  EXPECT_EQ(events.front(), text("e\xCC\x81", true));
  EXPECT_EQ(events.back(), text("e\xCC\x81", false));
  // One raise for the whole text.
  EXPECT_EQ(windows->callsOf(FakeWindowSystem::Kind::frontmost).size(), 1u);
}

TEST_F(InputInjectorTest, PositionsAndDeltasThatAreNoNumbersAreDropped) {
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  inject(mouse(MouseAction::move, MouseButton::left, nan, 0.5));
  inject(mouse(MouseAction::down, MouseButton::left, 0.5, inf));
  inject(Scroll{0.5, 0.5, nan, 0.1});
  inject(Scroll{0.5, 0.5, 0.1, -inf});
  inject(Scroll{inf, 0.5, 0.1, 0.1});
  EXPECT_TRUE(sink->events().empty());
  EXPECT_FALSE(injector->buttonDown());
}

// ---- Through a session ------------------------------------------------------

class SessionInputTest : public InputInjectorTest {
 protected:
  void open() {
    sendMessage(device, ClientMessage::Open{"org.example.Editor", std::nullopt});
    ASSERT_TRUE(session->streaming().streamer());
  }
  std::shared_ptr<MemoryStream> device;
};

TEST_F(SessionInputTest, InputReachesTheSinkOnlyWhileAStreamRuns) {
  device = admitted();
  sendMessage(device, mouse(MouseAction::down, MouseButton::left, 0.5, 0.5));
  sendMessage(device, Scroll{0.5, 0.5, 0, 0.1});
  sendMessage(device, Key{0, true, {}});
  sendMessage(device, Text{"a"});
  EXPECT_TRUE(sink->events().empty());

  open();
  sink->clear();
  sendRaw(device, R"({"mouse":{"action":"down","button":"left","x":0.5,"y":0.5,"clickCount":1}})");
  sendRaw(device, R"({"scroll":{"x":0.5,"y":0.5,"dx":0,"dy":0.1}})");
  sendRaw(device, R"({"key":{"keyCode":56,"down":true,"modifiers":10}})");
  sendRaw(device, R"({"text":{"_0":"a\n"}})");
  EXPECT_EQ(sink->events(), (std::vector<InputEvent>{
                                pointer(PointerEvent::leftDown, {600, 350}),
                                InputEvent::scrollEvent({600, 350}, 50, 0),
                                key(56, true, InputModifiers::shift | InputModifiers::control),
                                text("a", true),
                                text("a", false),
                                key(kReturnKeyCode, true),
                                key(kReturnKeyCode, false),
                            }));

  // Stopping the stream lets go of everything; later input is ignored.
  sendMessage(device, ClientMessage::StopStream{});
  EXPECT_EQ(sink->lastPosted(), InputEvent::releaseAllEvent());
  EXPECT_FALSE(sink->leftHeld());
  EXPECT_TRUE(sink->keysHeld().empty());
  sink->clear();
  sendMessage(device, mouse(MouseAction::up, MouseButton::left, 0.5, 0.5));
  sendMessage(device, Key{56, false, {}});
  EXPECT_TRUE(sink->events().empty());
}

TEST_F(SessionInputTest, ClosingTheSessionReleasesWhatTheDeviceHeld) {
  device = admitted();
  open();
  sendMessage(device, Key{56, true, KeyModifiers{2}});
  sendMessage(device, mouse(MouseAction::down, MouseButton::left, 0.5, 0.5));
  ASSERT_TRUE(sink->leftHeld());
  ASSERT_EQ(sink->keysHeld(), std::vector<VirtualKeyCode>{56});
  // The device vanishes: its connection fails.
  group->reportState(ConnectionState::failed);
  run();
  EXPECT_TRUE(isClosed());
  EXPECT_EQ(sink->lastPosted(), InputEvent::releaseAllEvent());
  EXPECT_FALSE(sink->leftHeld());
  EXPECT_TRUE(sink->keysHeld().empty());
}

TEST_F(SessionInputTest, ANewOpenReleasesWhatTheOldStreamHeld) {
  device = admitted();
  open();
  sendMessage(device, mouse(MouseAction::down, MouseButton::right, 0.5, 0.5));
  ASSERT_TRUE(sink->rightHeld());
  open();
  EXPECT_FALSE(sink->rightHeld());
}

TEST_F(SessionInputTest, ARaiseHoldsBackOnlyInputNotTheSessionsOtherRequests) {
  device = admitted();
  open();
  cover();
  sink->clear();
  const auto before = receivedCases().size();
  sendMessage(device, Key{0, true, {}});
  sendMessage(device, ClientMessage::RequestApps{});
  sendMessage(device, Key{0, false, {}});
  // The lists were answered while the raise waits.
  EXPECT_EQ(receivedCases().size(), before + 2);
  EXPECT_TRUE(sink->events().empty());
  EXPECT_TRUE(session->input().isRaising());
  runtime.advance(20ms);
  EXPECT_EQ(sink->events(), (std::vector<InputEvent>{key(0, true), key(0, false)}));
}

}  // namespace
}  // namespace corvalin::testing
