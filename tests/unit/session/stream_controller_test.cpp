// Opening, streaming and stopping through a whole session: the device's
// messages in, what it hears back, what happened to the windows, the
// capture and the keep-awake assertion, all in virtual time.

#include "session/stream_controller.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <limits>
#include <thread>

#include "catalog/fake_workspace.h"
#include "counting_display_power.h"
#include "fake_window_system.h"
#include "media/fake_capture_source.h"
#include "media/recording_encoder.h"
#include "media/video_sender.h"
#include "protocol/fake_datagram_flow.h"
#include "session_test_support.h"

namespace corvalin::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kWindowReason =
    "The window was closed, minimized, or moved to another desktop or full screen on this computer";

class StreamControllerTest : public SessionTest {
 protected:
  void SetUp() override {
    windows->setScreens({Screen{1, {0, 0, 1920, 1080}, {0, 0, 1920, 1050}, 1, "left"}});
    capture->content.displays = {{1, {0, 0, 1920, 1080}, 1}};
    capture->content.applications = {{42}, {1000}};
    workspace->setInstalled({WorkspaceApp{"org.example.Editor", "Editor", "/usr/share/applications/e.desktop", {}},
                             WorkspaceApp{"org.example.Late", "Late", "/usr/share/applications/l.desktop", {}}});
    workspace->setRunning({RunningApp{42, WorkspaceApp{"org.example.Editor", "Editor", "/usr/bin/editor", {}}}});
    windows->addWindow(fakeWindow(100, 42, {100, 100, 800, 600}, "notes.txt"));
    environment->platform.workspace = workspace;
    environment->platform.windows = windows;
    environment->platform.capture = capture;
    environment->platform.awake = awake;
    environment->platform.encoders = encoders.factory();
    environment->screenList = {DisplayInfo{1, "left", 1920, 1080}};
    SessionTest::SetUp();
  }

  void withVideo() {
    flow->setAutoComplete(true);
    environment->nextVideoSender = VideoSender::create(flow);
  }

  void open(const std::string& bundleID, std::optional<Viewport> viewport = std::nullopt) {
    sendMessage(device, ClientMessage::Open{bundleID, viewport});
  }

  std::vector<ServerMessage> streamMessages() {
    std::vector<ServerMessage> result;
    for (auto& message : received()) {
      if (message.is<ServerMessage::Opening>() || message.is<ServerMessage::StreamStarted>() ||
          message.is<ServerMessage::StreamStopped>()) {
        result.push_back(message);
      }
    }
    return result;
  }

  std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>();
  std::shared_ptr<FakeWindowSystem> windows = std::make_shared<FakeWindowSystem>();
  std::shared_ptr<FakeCaptureSource> capture = std::make_shared<FakeCaptureSource>();
  std::shared_ptr<CountingDisplayPower> power = std::make_shared<CountingDisplayPower>();
  std::shared_ptr<DisplayAwake> awake = std::make_shared<DisplayAwake>(power);
  std::shared_ptr<FakeDatagramFlow> flow = std::make_shared<FakeDatagramFlow>();
  RecordingEncoders encoders;
  std::shared_ptr<MemoryStream> device;
};

using Opening = ServerMessage::Opening;
using Started = ServerMessage::StreamStarted;
using Stopped = ServerMessage::StreamStopped;

TEST_F(StreamControllerTest, OpenFitsTheWindowStreamsItAndStopPutsItBack) {
  device = admitted();
  LogCapture logs;
  open("org.example.Editor", Viewport{100, 100});
  EXPECT_EQ(streamMessages(), (std::vector<ServerMessage>{Opening{"org.example.Editor"}}));
  runtime.advance(100ms);  // the fit settles
  EXPECT_EQ(streamMessages(), (std::vector<ServerMessage>{Opening{"org.example.Editor"},
                                                          Started{"org.example.Editor", "notes.txt", 1.0}}));
  EXPECT_EQ(windows->window(100)->frame.size(), (Size{200, 150}));
  EXPECT_EQ(power->held().size(), 1u);
  ASSERT_TRUE(capture->lastStream());
  EXPECT_EQ(capture->lastStream()->filter, (CaptureFilter{1, 42}));
  EXPECT_EQ(capture->lastStream()->configuration.width, 200);
  EXPECT_FALSE(windows->callsOf(FakeWindowSystem::Kind::raise).empty());
  ASSERT_TRUE(session->streaming().streamer());
  EXPECT_EQ(session->streaming().streamingApp(), "org.example.Editor");
  EXPECT_EQ(updates.back().app, "org.example.Editor");

  sendMessage(device, ClientMessage::StopStream{});
  EXPECT_EQ(windows->window(100)->frame, (Rect{100, 100, 800, 600}));
  EXPECT_EQ(streamMessages().back(), (ServerMessage{Stopped{"org.example.Editor", std::nullopt}}));
  EXPECT_TRUE(power->held().empty());
  EXPECT_TRUE(capture->lastStream()->destroyed);
  EXPECT_FALSE(session->streaming().streamer());
  EXPECT_EQ(updates.back().app, std::nullopt);
  const auto text = logs.text();
  EXPECT_NE(text.find("streaming org.example.Editor: 200x150 pt, scale 1.0, video flow MISSING"), std::string::npos)
      << text;
  EXPECT_NE(text.find("fit: (100.0, 100.0, 800.0, 600.0) \u2192 asked"), std::string::npos) << text;
  EXPECT_NE(text.find("stream of org.example.Editor stopped: by the device; no video flow"), std::string::npos) << text;
}

TEST_F(StreamControllerTest, EncodedFramesLeaveAsDatagramsAndKeyframeRequestsReachTheEncoder) {
  withVideo();
  device = admitted();
  LogCapture logs;
  open("org.example.Editor");
  ASSERT_TRUE(session->streaming().streamer());
  ASSERT_TRUE(capture->deliverFrame(50));
  run();
  ASSERT_EQ(encoders.encodes().size(), 1u);
  VideoPacket packet;
  packet.isKeyframe = true;
  const std::uint8_t sps[] = {0x67, 1};
  const std::uint8_t slice[] = {0, 0, 0, 2, 0x65, 1};
  packet.parameterSets = {Bytes(std::begin(sps), std::end(sps))};
  packet.avcc = Bytes(std::begin(slice), std::end(slice));
  encoders.emit(0, packet);
  EXPECT_FALSE(flow->sent().empty());
  // A request that left the device before that key frame could have reached
  // it is not answered (the next test); this one comes later. The sender
  // times key frames on the real clock, a round trip being unknown here
  // counts as 10 ms.
  std::this_thread::sleep_for(KeyframeGate::kSlack + 30ms);
  sendMessage(device, ClientMessage::RequestKeyframe{});
  ASSERT_EQ(encoders.encodes().size(), 2u);
  EXPECT_TRUE(encoders.encodes()[1].keyframe);
  EXPECT_NE(logs.text().find("video flow ok"), std::string::npos);
}

TEST_F(StreamControllerTest, KeyframeRequestsThatCrossTheKeyFrameOnItsWayAreAnsweredOnce) {
  withVideo();
  device = admitted();
  LogCapture logs;
  open("org.example.Editor");
  ASSERT_TRUE(capture->deliverFrame(50));
  run();
  ASSERT_EQ(encoders.encodes().size(), 1u);
  // A device that lost a frame asks at once and again on its next tick;
  // the second request left before the answer could reach it.
  sendMessage(device, ClientMessage::RequestKeyframe{});
  sendMessage(device, ClientMessage::RequestKeyframe{});
  ASSERT_EQ(encoders.encodes().size(), 2u);
  EXPECT_TRUE(encoders.encodes()[1].keyframe);
  sendMessage(device, ClientMessage::StopStream{});
  EXPECT_NE(logs.text().find("2 key frame requests (1 coalesced)"), std::string::npos) << logs.text();
}

TEST_F(StreamControllerTest, AnOpenWithoutViewportOnlyClampsAndLeavesNothingToRestore) {
  windows->window(100)->frame = {1700, 100, 800, 600};  // partly off the right edge
  device = admitted();
  open("org.example.Editor");
  runtime.advance(100ms);
  EXPECT_EQ(windows->window(100)->frame.size(), (Size{800, 600}));
  EXPECT_LE(windows->window(100)->frame.maxX(), 1920);
  EXPECT_FALSE(session->streaming().restore());
  const Rect clamped = windows->window(100)->frame;
  sendMessage(device, ClientMessage::StopStream{});
  EXPECT_EQ(windows->window(100)->frame, clamped);
}

TEST_F(StreamControllerTest, ViewportChangesKeepTheFirstRestoreAndClearingPutsTheWindowBack) {
  device = admitted();
  open("org.example.Editor", Viewport{1000, 700});
  runtime.advance(100ms);
  ASSERT_TRUE(session->streaming().restore());
  EXPECT_EQ(session->streaming().restore()->frame, (Rect{100, 100, 800, 600}));
  sendMessage(device, ClientMessage::Viewport{Viewport{300, 300}});
  EXPECT_EQ(session->streaming().restore()->frame, (Rect{100, 100, 800, 600}));
  runtime.advance(250ms);  // the streamer notices the new frame
  sendMessage(device, ClientMessage::Viewport{std::nullopt});
  EXPECT_EQ(windows->window(100)->frame, (Rect{100, 100, 800, 600}));
  EXPECT_FALSE(session->streaming().restore());
}

TEST_F(StreamControllerTest, SmallZeroAndHugeViewportsAreFittedAndOnlyNonFiniteOnesDropped) {
  struct Case {
    Viewport viewport;
    Size fitted;
  };
  // The window never gets smaller than 200 x 150; a side beyond any screen
  // is bounded so that the other side keeps a usable size.
  const Case cases[] = {
      {{0, 0}, {200, 150}},
      {{100, 100}, {200, 150}},
      {{-5, 100}, {200, 150}},
      {{1e300, 700}, {1920, 82}},
  };
  device = admitted();
  for (const auto& c : cases) {
    SCOPED_TRACE(formatNumber(c.viewport.width) + "x" + formatNumber(c.viewport.height));
    open("org.example.Editor", c.viewport);
    runtime.advance(100ms);
    EXPECT_TRUE(streamMessages().back().is<ServerMessage::StreamStarted>());
    EXPECT_EQ(windows->window(100)->frame.size(), c.fitted);
    sendMessage(device, ClientMessage::StopStream{});
    EXPECT_EQ(windows->window(100)->frame, (Rect{100, 100, 800, 600}));
    // The same sizes as a viewport message during a stream.
    open("org.example.Editor", Viewport{1000, 700});
    runtime.advance(100ms);
    sendMessage(device, ClientMessage::Viewport{c.viewport});
    EXPECT_EQ(windows->window(100)->frame.size(), c.fitted);
    sendMessage(device, ClientMessage::StopStream{});
  }
  const double inf = std::numeric_limits<double>::infinity();
  for (const auto& bad : {Viewport{std::nan(""), 100}, Viewport{inf, 100}, Viewport{100, -inf}}) {
    EXPECT_FALSE(StreamController::isUsableViewport(bad));
  }
  EXPECT_TRUE(StreamController::isUsableViewport({0, 0}));
  // A viewport message that cannot be decoded to finite sizes changes nothing.
  open("org.example.Editor", Viewport{1000, 700});
  runtime.advance(100ms);
  const Rect fitted = windows->window(100)->frame;
  sendRaw(device, R"({"viewport":{"_0":{"width":1e999,"height":700}}})");
  EXPECT_EQ(windows->window(100)->frame, fitted);
  EXPECT_EQ(session->viewport(), (Viewport{1000, 700}));
}

TEST_F(StreamControllerTest, UnknownAppsAndMalformedDisplaysAreNotFound) {
  device = admitted();
  for (const std::string bundleID : {"org.example.Nothing", "", "display:abc", "display:"}) {
    SCOPED_TRACE(bundleID);
    open(bundleID);
    EXPECT_EQ(streamMessages().back(), (ServerMessage{Stopped{bundleID, std::string("App not found")}}));
  }
  EXPECT_TRUE(power->held().empty());
  EXPECT_TRUE(capture->streams().empty());
}

TEST_F(StreamControllerTest, DisplayStreamsStartWithTheDisplaysNameOrFailWithTheDisplayError) {
  device = admitted();
  LogCapture logs;
  open("display:1");
  EXPECT_EQ(streamMessages(), (std::vector<ServerMessage>{Opening{"display:1"}, Started{"display:1", "left", 1.0}}));
  EXPECT_EQ(capture->lastStream()->filter, (CaptureFilter{1, std::nullopt}));
  EXPECT_EQ(environment->removeVirtualDisplayCalls, 1);
  open("display:999");
  EXPECT_EQ(streamMessages().back(),
            (ServerMessage{Stopped{"display:999", std::string("That display isn't connected any more")}}));
  // The first stream ended silently when the second open began.
  EXPECT_EQ(streamMessages().size(), 4u);
  EXPECT_TRUE(capture->streams()[0]->destroyed);
  EXPECT_NE(logs.text().find("streaming display 1 (left): (0.0, 0.0, 1920.0, 1080.0), scale 1.0"), std::string::npos);
}

TEST_F(StreamControllerTest, AWindowClosedOnTheHostEndsTheStreamWithoutMovingIt) {
  device = admitted();
  open("org.example.Editor", Viewport{1000, 700});
  runtime.advance(100ms);
  const Rect fitted = windows->window(100)->frame;
  windows->window(100)->minimized = true;  // stays known to the window system, off screen
  windows->clearCalls();
  runtime.advance(1750ms);
  EXPECT_FALSE(streamMessages().back().is<ServerMessage::StreamStopped>());
  runtime.advance(250ms);
  EXPECT_EQ(streamMessages().back(), (ServerMessage{Stopped{"org.example.Editor", std::string(kWindowReason)}}));
  EXPECT_EQ(windows->window(100)->frame, fitted);
  EXPECT_TRUE(windows->callsOf(FakeWindowSystem::Kind::position).empty());
  EXPECT_TRUE(power->held().empty());
}

TEST_F(StreamControllerTest, NoWindowForFifteenSecondsReopensAndGivesUp) {
  device = admitted();
  LogCapture logs;
  open("org.example.Late");  // launched as pid 1000, never shows a window
  runtime.advance(14900ms);
  EXPECT_EQ(streamMessages().size(), 1u);
  runtime.advance(200ms);
  EXPECT_EQ(streamMessages().back(),
            (ServerMessage{Stopped{"org.example.Late",
                                   std::string("The app has no window on this desktop. If it's in full screen or on "
                                               "another desktop on this computer, move it to the main desktop.")}}));
  // It has no window anywhere, so there is nothing to activate; opening it
  // again activates the instance that is starting rather than a second one.
  EXPECT_EQ(workspace->activated(), (std::vector<int>{1000}));
  EXPECT_EQ(workspace->opened(), (std::vector<std::string>{"org.example.Late", "org.example.Late"}));
  const auto text = logs.text();
  EXPECT_EQ(text.find("activating the application"), std::string::npos) << text;
  EXPECT_NE(text.find("open org.example.Late: no window on screen; AX sees 0 window(s), restored 0 minimized"),
            std::string::npos);
  EXPECT_NE(text.find("open org.example.Late: still no window on screen after 15 s"), std::string::npos);
  EXPECT_TRUE(power->held().empty());
}

TEST_F(StreamControllerTest, AMinimizedWindowIsRestoredAfterTheFirstSecondAndAHalf) {
  windows->window(100)->minimized = true;
  device = admitted();
  LogCapture logs;
  open("org.example.Editor");
  runtime.advance(1500ms);
  EXPECT_EQ(streamMessages().size(), 1u);
  runtime.advance(150ms);  // un-minimized at the first round after 1.5 s
  runtime.advance(300ms);  // found, then the settle poll sees it still
  EXPECT_EQ(streamMessages().back(), (ServerMessage{Started{"org.example.Editor", "notes.txt", 1.0}}));
  const auto text = logs.text();
  EXPECT_NE(text.find("AX sees 1 window(s), restored 1 minimized"), std::string::npos) << text;
  EXPECT_NE(text.find("open org.example.Editor: switched desktop, window at (100.0, 100.0, 800.0, 600.0) after"),
            std::string::npos)
      << text;
}

TEST_F(StreamControllerTest, ASecondOpenCancelsTheFirstWhichNeverReports) {
  windows->window(100)->minimized = true;
  device = admitted();
  open("org.example.Editor");  // waits for its window
  open("display:1");
  runtime.advance(3s);  // the first open would have un-minimized its window by now
  EXPECT_EQ(streamMessages(), (std::vector<ServerMessage>{Opening{"org.example.Editor"}, Opening{"display:1"},
                                                          Started{"display:1", "left", 1.0}}));
  ASSERT_EQ(capture->streams().size(), 1u);
  EXPECT_FALSE(capture->streams()[0]->destroyed);
  EXPECT_TRUE(session->streaming().streamer()->isDisplayMode());
  EXPECT_EQ(session->openGeneration(), 2u);
  // Superseded before its 1.5 s: the window was never un-minimized.
  EXPECT_TRUE(windows->window(100)->minimized);
  EXPECT_TRUE(windows->callsOf(FakeWindowSystem::Kind::minimize).empty());
}

TEST_F(StreamControllerTest, AStaleOpenNeverFitsItsWindowNorTakesTheRestoreRecord) {
  // The first open has found its window but cannot reach it yet (the window
  // manager has not taken it on); meanwhile the second open, or the
  // session's end, overtakes it.
  for (const bool closeSession : {false, true}) {
    SCOPED_TRACE(closeSession ? "session closed" : "superseded");
    windows->addWindow(fakeWindow(200, 43, {900, 300, 640, 480}, "other"));
    capture->content.applications = {{42}, {43}};
    workspace->setRunning({RunningApp{42, WorkspaceApp{"org.example.Editor", "Editor", "/usr/bin/editor", {}}},
                           RunningApp{43, WorkspaceApp{"org.example.Other", "Other", "/usr/bin/other", {}}}});
    if (!device) device = admitted();
    windows->setElementsReadable(false);
    open("org.example.Editor", Viewport{1000, 700});
    runtime.advance(50ms);
    windows->setElementsReadable(true);
    if (closeSession) {
      session->close();
      run();
    } else {
      open("org.example.Other", Viewport{400, 300});
    }
    runtime.advance(2s);  // every retry of the first fit has come due
    EXPECT_EQ(windows->window(100)->frame, (Rect{100, 100, 800, 600}));
    if (!closeSession) {
      EXPECT_EQ(streamMessages().back(), (ServerMessage{Started{"org.example.Other", "other", 1.0}}));
      EXPECT_EQ(session->streaming().restore()->frame, (Rect{900, 300, 640, 480}));
      sendMessage(device, ClientMessage::StopStream{});
    }
    EXPECT_EQ(windows->window(100)->frame, (Rect{100, 100, 800, 600}));
    EXPECT_EQ(windows->window(200)->frame, (Rect{900, 300, 640, 480}));
    for (const auto& stream : capture->streams()) EXPECT_TRUE(stream->destroyed);
    windows->removeWindow(200);
  }
}

// A streamer's stop reaches the session as a task on its queue; by then a
// newer open may have replaced the streamer and still be waiting for its
// window. Only the current streamer speaks for the session: the late stop
// must not end the open that replaced it.
TEST_F(StreamControllerTest, AStopFromAReplacedStreamerLeavesTheNewerOpenAlone) {
  device = admitted();
  open("org.example.Editor");
  runtime.advance(100ms);
  ASSERT_EQ(streamMessages().back(), (ServerMessage{Started{"org.example.Editor", "notes.txt", 1.0}}));
  // What the first streamer's capture side calls when its window goes.
  const auto stopOfTheFirst = session->streaming().streamer()->onStop;
  open("org.example.Late");  // not running: launched, no window yet
  run();
  ASSERT_FALSE(session->streaming().streamer());
  stopOfTheFirst(std::string(kWindowReason));
  run();
  EXPECT_EQ(streamMessages().back(), (ServerMessage{Opening{"org.example.Late"}}));
  EXPECT_EQ(session->streaming().streamingApp(), "org.example.Late");
  EXPECT_EQ(power->held().size(), 1u) << "the open under way keeps the display awake";
  // The open goes on: its window appears and is streamed.
  windows->addWindowInFront(fakeWindow(300, 1000, {50, 60, 700, 500}, "late window"));
  windows->notifyClientListChanged();
  runtime.advance(10ms);
  EXPECT_EQ(streamMessages().back(), (ServerMessage{Started{"org.example.Late", "late window", 1.0}}));
}

TEST_F(StreamControllerTest, AWindowOfAProcessTheLauncherStartedIsFound) {
  // The launcher (pid 1000) starts the program (1001) and exits; the
  // program's window appears 400 ms later.
  workspace->launchUnlisted("org.example.Late");
  workspace->addChild(1000, 1001);
  capture->content.applications = {{1001}};
  device = admitted();
  LogCapture logs;
  open("org.example.Late", Viewport{1000, 700});
  runtime.advance(400ms);
  windows->addWindowInFront(fakeWindow(300, 1001, {50, 60, 700, 500}, "late window"));
  windows->notifyClientListChanged();
  runtime.advance(300ms);  // found at once, the fit settles
  EXPECT_EQ(streamMessages().back(), (ServerMessage{Started{"org.example.Late", "late window", 1.0}}));
  EXPECT_EQ(capture->lastStream()->filter, (CaptureFilter{1, 1001}));
  // It appeared by itself: nothing was activated, nothing had to settle.
  EXPECT_TRUE(workspace->activated().empty());
  const auto text = logs.text();
  EXPECT_EQ(text.find("activating the application"), std::string::npos) << text;
  EXPECT_EQ(text.find("switched desktop"), std::string::npos) << text;
  sendMessage(device, ClientMessage::StopStream{});
  EXPECT_EQ(windows->window(300)->frame, (Rect{50, 60, 700, 500}));
}

TEST_F(StreamControllerTest, TheReopensInstanceIsLookedAtToo) {
  // A launcher that cannot tell a starting program: the reopen after 1.5 s
  // starts pid 1001, and it is that one's child that shows the window.
  workspace->launchUnlisted("org.example.Late");
  workspace->addChild(1001, 1002);
  capture->content.applications = {{1002}};
  device = admitted();
  open("org.example.Late");
  runtime.advance(1700ms);
  EXPECT_EQ(workspace->opened().size(), 2u);
  windows->addWindowInFront(fakeWindow(300, 1002, {50, 60, 700, 500}, "late window"));
  windows->notifyClientListChanged();
  runtime.advance(300ms);
  EXPECT_EQ(streamMessages().back(), (ServerMessage{Started{"org.example.Late", "late window", 1.0}}));
}

// The opener looks for the launched app's window when the window list
// changes, not at its next round; a few looks follow shortly for a window
// listed before it is shown, and a slow round stays for changes the list
// does not report. None of these looks activates anything.
struct AppearingWindow {
  const char* what;
  Duration appearsAt;
  bool listChanges;                 // the window system reports the new window
  std::optional<Duration> shownAt;  // listed hidden first, shown then (no report)
  Duration streamsBy;
  friend void PrintTo(const AppearingWindow& c, std::ostream* os) { *os << c.what; }
};

class AppearingWindowTest : public StreamControllerTest, public ::testing::WithParamInterface<AppearingWindow> {};

TEST_P(AppearingWindowTest, TheNewWindowIsFoundWhenTheListSaysSo) {
  const AppearingWindow& c = GetParam();
  device = admitted();
  LogCapture logs;
  open("org.example.Late");  // not running: launched as pid 1000
  runtime.advance(c.appearsAt);
  FakeWindow window = fakeWindow(300, 1000, {50, 60, 700, 500}, "late window");
  window.onScreen = !c.shownAt;
  windows->addWindowInFront(window);
  if (c.listChanges) windows->notifyClientListChanged();
  if (c.shownAt) {
    runtime.advance(*c.shownAt - c.appearsAt);
    windows->window(300)->onScreen = true;
  }
  runtime.advance(c.streamsBy - (c.shownAt ? *c.shownAt : c.appearsAt));
  EXPECT_EQ(streamMessages().back(), (ServerMessage{Started{"org.example.Late", "late window", 1.0}}));
  EXPECT_TRUE(workspace->activated().empty());
  EXPECT_EQ(logs.text().find("activating the application"), std::string::npos) << logs.text();
}

INSTANTIATE_TEST_SUITE_P(Opener, AppearingWindowTest,
                         ::testing::Values(AppearingWindow{"listed and shown", 230ms, true, std::nullopt, 231ms},
                                           AppearingWindow{"listed, shown 20 ms later", 160ms, true, 180ms, 211ms},
                                           AppearingWindow{"never reported", 100ms, false, std::nullopt, 501ms}),
                         [](const ::testing::TestParamInfo<AppearingWindow>& info) {
                           std::string name = info.param.what;
                           std::erase_if(name, [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); });
                           return name;
                         });

TEST_F(StreamControllerTest, ABurstOfOpensCostsOneWorkQueueAndOneLaunch) {
  device = admitted();
  const auto queuesBefore = runtime.queuesMade();
  const auto openFrame = frame(MessageEncoder().encode(ClientMessage::Open{"org.example.Late", std::nullopt}).value());
  for (int i = 0; i < 200; ++i) device->send(openFrame, nullptr);
  run();
  runtime.advance(3s);
  EXPECT_EQ(runtime.queuesMade() - queuesBefore, 1u);
  int instances = 0;
  for (const auto& running : workspace->runningApps()) instances += running.app.bundleID == "org.example.Late";
  EXPECT_EQ(instances, 1);
  // Only the newest open launched and reopened; the others were cancelled
  // before they asked for anything.
  EXPECT_EQ(workspace->opened().size(), 2u);
  EXPECT_EQ(session->openGeneration(), 200u);
  // The newest opener still waits for a window and holds the scheduler that
  // holds its next round; let it give up as it would, so both are freed.
  runtime.advance(15s);
}

TEST_F(StreamControllerTest, CloseDuringAnOpenReportsNothing) {
  device = admitted();
  open("org.example.Editor", Viewport{1000, 700});  // fit under way
  session->close();
  run();
  runtime.advance(1s);
  EXPECT_EQ(streamMessages().size(), 1u);
  EXPECT_TRUE(power->held().empty());
  for (const auto& stream : capture->streams()) EXPECT_TRUE(stream->destroyed);
}

TEST_F(StreamControllerTest, StopWhileIdleSendsNothingButPublishes) {
  device = admitted();
  LogCapture logs;
  const auto before = updates.size();
  sendMessage(device, ClientMessage::StopStream{});
  EXPECT_TRUE(streamMessages().empty());
  EXPECT_EQ(updates.size(), before + 1);
  EXPECT_EQ(logs.text().find("stopped"), std::string::npos);
}

TEST_F(StreamControllerTest, CaptureStartFailureRestoresTheWindowAndTellsTheDevice) {
  capture->startError = Error{"X11", 2, "Composite is missing"};
  device = admitted();
  open("org.example.Editor", Viewport{1000, 700});
  runtime.advance(100ms);
  EXPECT_EQ(streamMessages().back(),
            (ServerMessage{Stopped{"org.example.Editor", std::string("Composite is missing")}}));
  EXPECT_EQ(windows->window(100)->frame, (Rect{100, 100, 800, 600}));
  EXPECT_TRUE(power->held().empty());
}

}  // namespace
}  // namespace corvalin::testing
