#include "media/capture_streamer.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "fake_window_system.h"
#include "media/fake_capture_source.h"
#include "media/recording_encoder.h"
#include "virtual_runtime.h"

namespace corvalin::testing {
namespace {

using namespace std::chrono_literals;

// ---- Configuration rules ----------------------------------------------------

struct ConfigurationCase {
  const char* name;
  Rect display;
  Rect window;
  double scale;
  Rect sourceRect;
  int width, height;
};

TEST(MakeConfiguration, OutputSizeRules) {
  const ConfigurationCase cases[] = {
      {"2x display, full size", {0, 0, 3000, 2000}, {0, 25, 1440, 900}, 2, {0, 25, 1440, 900}, 2880, 1800},
      {"capped at 3840x2160 pixels", {0, 0, 3000, 2000}, {0, 0, 2560, 1440}, 2, {0, 0, 2560, 1440}, 3840, 2160},
      {"fractions cut, 1x", {0, 0, 1920, 1080}, {10, 10, 1000.5, 700.3}, 1, {10, 10, 1000.5, 700.3}, 1000, 700},
      {"odd sides made even", {0, 0, 1920, 1080}, {0, 0, 1001, 701}, 1, {0, 0, 1001, 701}, 1000, 700},
      {"half off the right edge", {0, 0, 1920, 1080}, {1520, 100, 800, 600}, 1, {1520, 100, 400, 600}, 400, 600},
      {"relative to a second display", {1920, 0, 1280, 1024}, {2000, 50, 640, 480}, 1, {80, 50, 640, 480}, 640, 480},
      {"8192 side cap", {0, 0, 20000, 2000}, {0, 0, 10000, 100}, 1, {0, 0, 10000, 100}, 8192, 80},
      {"off the display: 2x2 square", {0, 0, 1920, 1080}, {3000, 3000, 100, 100}, 1, {0, 0, 2, 2}, 2, 2},
      {"too narrow: 2x2 square", {100, 0, 1920, 1080}, {2018.5, 10, 100, 100}, 1, {0, 0, 2, 2}, 2, 2},
      {"tiny output becomes 2", {0, 0, 1920, 1080}, {0, 0, 2.9, 500}, 1, {0, 0, 2.9, 500}, 2, 500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto configuration = makeConfiguration(CaptureDisplay{7, c.display, 1}, c.window, c.scale);
    EXPECT_EQ(configuration.sourceRect, c.sourceRect);
    EXPECT_EQ(configuration.width, c.width);
    EXPECT_EQ(configuration.height, c.height);
    EXPECT_EQ(configuration.maxFramesPerSecond, 60);
    EXPECT_LE(static_cast<double>(configuration.width) * configuration.height, 3840.0 * 2160.0);
  }
}

TEST(ChooseDisplay, LargestIntersectionEarlierOnTie) {
  const std::vector<CaptureDisplay> displays{{1, {0, 0, 1000, 1000}, 1}, {2, {1000, 0, 1000, 1000}, 1}};
  EXPECT_EQ(chooseDisplay(displays, {900, 0, 300, 100})->displayID, 2u);
  EXPECT_EQ(chooseDisplay(displays, {900, 0, 200, 100})->displayID, 1u);  // tie
  EXPECT_EQ(chooseDisplay(displays, {5000, 5000, 10, 10})->displayID, 1u);
  EXPECT_FALSE(chooseDisplay({}, {0, 0, 1, 1}));
}

// ---- The streamer on fakes, in virtual time ---------------------------------

class CaptureStreamerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static std::string folder = [] {
      char pattern[] = "/tmp/corvalin-capture-XXXXXX";
      return std::string(mkdtemp(pattern));
    }();
    setenv("XDG_STATE_HOME", folder.c_str(), 1);
  }

  void SetUp() override {
    windows->setScreens({Screen{1, {0, 0, 1920, 1080}, {0, 0, 1920, 1050}, 1, "left"},
                         Screen{2, {1920, 0, 1280, 1024}, {1920, 0, 1280, 1024}, 1, "right"}});
    source->content.displays = {{1, {0, 0, 1920, 1080}, 1}, {2, {1920, 0, 1280, 1024}, 1}};
    source->content.applications = {{42}, {43}};
    windows->addWindow(fakeWindow(100, 42, {100, 100, 800, 600}, "Editor"));
  }

  CaptureStreamer::Services services() {
    return CaptureStreamer::Services{source, windows, runtime.runtime(), encoders.factory()};
  }

  CaptureStreamer::Ptr makeWindowStreamer(std::uint32_t window = 100) {
    auto target = lookUpWindow(*windows, window);
    EXPECT_TRUE(target);
    auto streamer = CaptureStreamer::forWindow(*target, services());
    wire(streamer);
    return streamer;
  }

  void wire(const CaptureStreamer::Ptr& streamer) {
    streamer->isCongested = [this] { return congested; };
    streamer->onStop = [this](std::string reason) { stops.push_back(std::move(reason)); };
  }

  Result<void> start(const CaptureStreamer::Ptr& streamer) {
    std::optional<Result<void>> outcome;
    streamer->start([&](Result<void> result) { outcome = std::move(result); });
    runtime.runUntilIdle();
    EXPECT_TRUE(outcome.has_value());
    return outcome ? *outcome : Result<void>(Error{"Test", 0, "no completion"});
  }

  void frame(std::uint8_t shade = 100) {
    ASSERT_TRUE(source->deliverFrame(shade));
    runtime.runUntilIdle();
  }

  VirtualRuntime runtime;
  std::shared_ptr<FakeWindowSystem> windows = std::make_shared<FakeWindowSystem>();
  std::shared_ptr<FakeCaptureSource> source = std::make_shared<FakeCaptureSource>();
  RecordingEncoders encoders;
  bool congested = false;
  std::vector<std::string> stops;
};

TEST_F(CaptureStreamerTest, WindowStartCapturesOnlyTheAppCroppedToTheWindow) {
  auto streamer = makeWindowStreamer();
  ASSERT_TRUE(start(streamer).ok());
  auto stream = source->lastStream();
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->filter, (CaptureFilter{1, 42}));
  EXPECT_EQ(stream->configuration.sourceRect, (Rect{100, 100, 800, 600}));
  EXPECT_EQ(stream->configuration.width, 800);
  EXPECT_EQ(stream->configuration.height, 600);
  EXPECT_EQ(streamer->scale(), 1.0);
  EXPECT_EQ(streamer->frame(), (Rect{100, 100, 800, 600}));
}

// The picture's pixels per point are the capture display's own, whatever
// backing scale the desktop reports (Xft.dpi 192 makes it 2 on X11, where the
// root is in device pixels already): a 2 there must not upscale.
TEST_F(CaptureStreamerTest, ScaleIsTheCaptureDisplaysOwnNotTheDesktopsBackingScale) {
  struct Case {
    const char* name;
    double backingScale;  // what the window system reports for the screen
    double captureScale;  // what the capture display reports
    bool display;         // display mode, else window mode
    int width, height;
  };
  const Case cases[] = {
      {"window, 1x desktop", 1, 1, false, 800, 600},
      {"window, desktop reporting 2x", 2, 1, false, 800, 600},
      {"display, desktop reporting 2x", 2, 1, true, 1920, 1080},
      {"window, a capture display of 2 pixels per point", 1, 2, false, 1600, 1200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    windows->setScreens({Screen{1, {0, 0, 1920, 1080}, {0, 0, 1920, 1050}, c.backingScale, "left"},
                         Screen{2, {1920, 0, 1280, 1024}, {1920, 0, 1280, 1024}, c.backingScale, "right"}});
    source->content.displays = {{1, {0, 0, 1920, 1080}, c.captureScale}, {2, {1920, 0, 1280, 1024}, c.captureScale}};
    auto streamer = c.display ? CaptureStreamer::forDisplay(1, services()) : makeWindowStreamer();
    wire(streamer);
    ASSERT_TRUE(start(streamer).ok());
    const auto& configuration = source->lastStream()->configuration;
    EXPECT_EQ(configuration.width, c.width);
    EXPECT_EQ(configuration.height, c.height);
    EXPECT_EQ(streamer->scale(), c.captureScale);
    // A move keeps the same rule.
    if (!c.display) {
      windows->window(100)->frame = {120, 100, 800, 600};
      runtime.advance(250ms);
      ASSERT_FALSE(source->lastStream()->configurationUpdates.empty());
      EXPECT_EQ(source->lastStream()->configurationUpdates.back().width, c.width);
      windows->window(100)->frame = {100, 100, 800, 600};
    }
    streamer->stop();
    runtime.runUntilIdle();
  }
}

TEST_F(CaptureStreamerTest, StartErrorsCarryDomainCodeAndText) {
  struct Case {
    const char* name;
    std::function<CaptureStreamer::Ptr()> make;
    int code;
    std::string text;
  };
  const Case cases[] = {
      {"no app with the pid",
       [&] {
         auto s = CaptureStreamer::forWindow(WindowTarget{100, 99, {100, 100, 800, 600}, ""}, services());
         wire(s);
         return s;
       },
       1, "App not found for capture"},
      {"window off every display",
       [&] {
         auto s = CaptureStreamer::forWindow(WindowTarget{100, 42, {5000, 5000, 800, 600}, ""}, services());
         wire(s);
         return s;
       },
       4, capture_text::kWindowOffScreen},
      {"unknown display",
       [&] {
         auto s = CaptureStreamer::forDisplay(999, services());
         wire(s);
         return s;
       },
       5, "That display isn't connected any more"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = start(c.make());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), (Error{"Corvalin", c.code, c.text}));
  }
  EXPECT_TRUE(source->streams().empty());
  // The source's own failure passes through unchanged.
  source->startError = Error{"X11", 3, "no SHM"};
  auto result = start(makeWindowStreamer());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), (Error{"X11", 3, "no SHM"}));
}

TEST_F(CaptureStreamerTest, FirstFrameMakesAnEncoderAndAKeyframeSizeChangeMakesAnother) {
  auto streamer = makeWindowStreamer();
  ASSERT_TRUE(start(streamer).ok());
  frame(10);
  frame(11);
  // The window grows: the next picture has the new size.
  windows->window(100)->frame = {100, 100, 1000, 700};
  runtime.advance(250ms);
  ASSERT_EQ(source->lastStream()->configurationUpdates.size(), 1u);
  frame(12);
  frame(13);
  EXPECT_EQ(encoders.created(), (std::vector<std::pair<int, int>>{{800, 600}, {1000, 700}}));
  const auto encodes = encoders.encodes();
  ASSERT_EQ(encodes.size(), 4u);
  EXPECT_TRUE(encodes[0].keyframe);
  EXPECT_FALSE(encodes[1].keyframe);
  EXPECT_EQ(encodes[2].encoder, 1);
  EXPECT_TRUE(encodes[2].keyframe);
  EXPECT_FALSE(encodes[3].keyframe);
  EXPECT_EQ(encodes[3].firstLuma, 13);
}

TEST_F(CaptureStreamerTest, TheEncoderIsReadyBeforeTheFirstFrame) {
  auto streamer = makeWindowStreamer();
  ASSERT_TRUE(start(streamer).ok());
  EXPECT_EQ(encoders.created(), (std::vector<std::pair<int, int>>{{800, 600}}));
  frame(10);
  EXPECT_EQ(encoders.created().size(), 1u) << "the first frame made another encoder";
  ASSERT_EQ(encoders.encodes().size(), 1u);
  EXPECT_TRUE(encoders.encodes()[0].keyframe);
}

TEST_F(CaptureStreamerTest, FailedEncoderCreationDropsFramesAndRetries) {
  // Once when the stream starts (the size is known then), once with the
  // first frame.
  encoders.failNextCreations(2);
  auto streamer = makeWindowStreamer();
  ASSERT_TRUE(start(streamer).ok());
  frame(10);
  EXPECT_TRUE(encoders.encodes().empty());
  frame(11);
  ASSERT_EQ(encoders.encodes().size(), 1u);
  EXPECT_TRUE(encoders.encodes()[0].keyframe);
}

TEST_F(CaptureStreamerTest, CongestionSkipsFramesAndThePollSendsTheNewestOnce) {
  auto streamer = makeWindowStreamer();
  ASSERT_TRUE(start(streamer).ok());
  frame(10);
  congested = true;
  frame(20);
  frame(21);
  EXPECT_EQ(encoders.encodes().size(), 1u);
  runtime.advance(250ms);  // still congested: nothing
  EXPECT_EQ(encoders.encodes().size(), 1u);
  congested = false;
  runtime.advance(250ms);
  ASSERT_EQ(encoders.encodes().size(), 2u);
  EXPECT_EQ(encoders.encodes()[1].firstLuma, 21);
  runtime.advance(1s);  // sent once, not again
  EXPECT_EQ(encoders.encodes().size(), 2u);
}

TEST_F(CaptureStreamerTest, ForceKeyframeEncodesTheLastFrameEvenWhenCongested) {
  auto streamer = makeWindowStreamer();
  ASSERT_TRUE(start(streamer).ok());
  streamer->forceKeyframe();  // no frame yet: nothing to encode
  runtime.runUntilIdle();
  EXPECT_TRUE(encoders.encodes().empty());
  frame(10);
  frame(11);
  congested = true;
  streamer->forceKeyframe();
  runtime.runUntilIdle();
  const auto encodes = encoders.encodes();
  ASSERT_EQ(encodes.size(), 3u);
  EXPECT_TRUE(encodes[2].keyframe);
  EXPECT_EQ(encodes[2].firstLuma, 11);
}

TEST_F(CaptureStreamerTest, PacketsReachOnPacket) {
  auto streamer = makeWindowStreamer();
  std::vector<VideoPacket> packets;
  streamer->onPacket = [&](VideoPacket packet) { packets.push_back(std::move(packet)); };
  ASSERT_TRUE(start(streamer).ok());
  frame();
  VideoPacket packet;
  packet.isKeyframe = true;
  encoders.emit(0, packet);
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_TRUE(packets[0].isKeyframe);
}

TEST_F(CaptureStreamerTest, WindowGoneForEightPollsStopsOnceWithTheWindowReason) {
  auto streamer = makeWindowStreamer();
  ASSERT_TRUE(start(streamer).ok());
  windows->removeWindow(100);
  runtime.advance(1750ms);  // 7 misses are tolerated
  EXPECT_TRUE(stops.empty());
  runtime.advance(250ms);
  EXPECT_EQ(stops,
            (std::vector<std::string>{
                "The window was closed, minimized, or moved to another desktop or full screen on this computer"}));
  runtime.advance(5s);
  EXPECT_EQ(stops.size(), 1u);
  // Frames that still arrive after the end are ignored.
  frame();
  EXPECT_TRUE(encoders.encodes().empty());
}

TEST_F(CaptureStreamerTest, MinimizedForSixPollsLogsTheTimeAwayAndGoesOn) {
  auto streamer = makeWindowStreamer();
  ASSERT_TRUE(start(streamer).ok());
  ::testing::internal::CaptureStderr();
  windows->window(100)->minimized = true;
  runtime.advance(1500ms);
  windows->window(100)->minimized = false;
  runtime.advance(250ms);
  const auto text = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(text.find("capture: window 100 of 42 is off screen"), std::string::npos) << text;
  EXPECT_NE(text.find("capture: window back after 1500 ms"), std::string::npos) << text;
  EXPECT_EQ(text.find("is off screen", text.find("is off screen") + 1), std::string::npos) << "logged once";
  runtime.advance(5s);
  EXPECT_TRUE(stops.empty());
}

TEST_F(CaptureStreamerTest, FollowsAnotherWindowOfTheSameProcess) {
  auto streamer = makeWindowStreamer();
  ASSERT_TRUE(start(streamer).ok());
  windows->removeWindow(100);
  windows->addWindow(fakeWindow(101, 42, {200, 150, 640, 480}, "Other"));
  runtime.advance(250ms);
  EXPECT_EQ(streamer->windowID(), 101u);
  EXPECT_EQ(streamer->frame(), (Rect{200, 150, 640, 480}));
  ASSERT_EQ(source->lastStream()->configurationUpdates.size(), 1u);
  EXPECT_EQ(source->lastStream()->configuration.sourceRect, (Rect{200, 150, 640, 480}));
  EXPECT_TRUE(source->lastStream()->filterUpdates.empty());
}

TEST_F(CaptureStreamerTest, ReconfigureSwitchesTheFilterOnlyWhenTheCentreChangesDisplay) {
  auto streamer = makeWindowStreamer();
  ASSERT_TRUE(start(streamer).ok());
  auto stream = source->lastStream();
  // Dragged within the first display, partly over the second.
  windows->window(100)->frame = {1500, 100, 800, 600};
  runtime.advance(250ms);
  EXPECT_TRUE(stream->filterUpdates.empty());
  ASSERT_EQ(stream->configurationUpdates.size(), 1u);
  EXPECT_EQ(stream->configuration.sourceRect, (Rect{1500, 100, 420, 600}));
  // Its centre crosses to the second display.
  windows->window(100)->frame = {1800, 100, 800, 600};
  runtime.advance(250ms);
  EXPECT_EQ(stream->filterUpdates, (std::vector<CaptureFilter>{{2, 42}}));
  EXPECT_EQ(stream->configuration.sourceRect, (Rect{0, 100, 680, 600}));
  // Unchanged frame: no update.
  runtime.advance(250ms);
  EXPECT_EQ(stream->configurationUpdates.size(), 2u);
}

TEST_F(CaptureStreamerTest, FailedReconfigurationIsLoggedAndRetriedOnTheNextMove) {
  auto streamer = makeWindowStreamer();
  ASSERT_TRUE(start(streamer).ok());
  source->updateError = Error{"X11", 8, "BadMatch"};
  ::testing::internal::CaptureStderr();
  windows->window(100)->frame = {120, 100, 800, 600};
  runtime.advance(250ms);
  const auto text = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(text.find("updating capture failed: X11 8: BadMatch"), std::string::npos) << text;
  source->updateError.reset();
  windows->window(100)->frame = {140, 100, 800, 600};
  runtime.advance(250ms);
  ASSERT_EQ(source->lastStream()->configurationUpdates.size(), 1u);
  EXPECT_EQ(source->lastStream()->configuration.sourceRect.x, 140);
}

TEST_F(CaptureStreamerTest, StreamGoneStopsWithItsDescriptionOnce) {
  auto streamer = makeWindowStreamer();
  ASSERT_TRUE(start(streamer).ok());
  ASSERT_TRUE(source->deliver(capture::Gone{Error{"X11", 1, "the X connection was lost"}}));
  ASSERT_TRUE(source->deliver(capture::Gone{Error{"X11", 1, "again"}}));
  runtime.runUntilIdle();
  windows->removeWindow(100);
  runtime.advance(3s);
  EXPECT_EQ(stops, (std::vector<std::string>{"Capture stopped: the X connection was lost"}));
}

TEST_F(CaptureStreamerTest, StopBeforeTheFirstPollEndsQuietly) {
  auto streamer = makeWindowStreamer();
  ASSERT_TRUE(start(streamer).ok());
  auto stream = source->lastStream();
  streamer->stop();
  streamer.reset();  // the owner lets go at once
  runtime.runUntilIdle();
  EXPECT_TRUE(stream->destroyed);
  windows->removeWindow(100);
  runtime.advance(3s);
  EXPECT_TRUE(stops.empty());
  EXPECT_TRUE(encoders.encodes().empty());
  EXPECT_EQ(runtime.scheduler()->pendingTimers(), 0u);
}

TEST_F(CaptureStreamerTest, UnchangedAndTemporaryFailuresCostNothing) {
  auto streamer = makeWindowStreamer();
  ASSERT_TRUE(start(streamer).ok());
  ASSERT_TRUE(source->deliver(capture::Unchanged{}));
  ASSERT_TRUE(source->deliver(capture::TemporaryFailure{"pixmap not named yet"}));
  runtime.runUntilIdle();
  EXPECT_TRUE(encoders.encodes().empty());
  EXPECT_TRUE(stops.empty());
}

TEST_F(CaptureStreamerTest, ATemporaryFailureIsLoggedOncePerReason) {
  auto streamer = makeWindowStreamer();
  ASSERT_TRUE(start(streamer).ok());
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(source->deliver(capture::TemporaryFailure{"pixmap not named yet"}));
  runtime.runUntilIdle();
  ASSERT_TRUE(source->deliver(capture::TemporaryFailure{"pixmap not named yet"}));
  runtime.runUntilIdle();
  ASSERT_TRUE(source->deliver(capture::TemporaryFailure{"display not connected"}));
  runtime.runUntilIdle();
  const auto text = ::testing::internal::GetCapturedStderr();
  const auto count = [&](const std::string& needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("capture: no picture: pixmap not named yet"), 1u) << text;
  EXPECT_EQ(count("capture: no picture: display not connected"), 1u) << text;
  EXPECT_TRUE(stops.empty());
}

// Monitors removed or rearranged under a window stream: the stream goes on,
// on a display that is there, with the filter and its rectangle in one
// update.
TEST_F(CaptureStreamerTest, AWindowStreamFollowsItsWindowAcrossMonitorChanges) {
  struct Case {
    const char* name;
    std::vector<Screen> screens;  // after the change
    Rect windowAfter;             // where the window manager left it
    CaptureFilter filter;
    Rect sourceRect;
  };
  const Case cases[] = {
      {"the right monitor removed, window moved onto the left",
       {Screen{1, {0, 0, 1920, 1080}, {0, 0, 1920, 1050}, 1, "left"}},
       {300, 200, 800, 600},
       {1, 42},
       {300, 200, 800, 600}},
      {"the right monitor removed, window left where it was",
       {Screen{1, {0, 0, 1920, 1080}, {0, 0, 1920, 1050}, 1, "left"}},
       {2000, 100, 800, 600},
       {1, 42},
       {0, 0, 2, 2}},
      {"the right monitor moved below the left, window with it",
       {Screen{1, {0, 0, 1920, 1080}, {0, 0, 1920, 1050}, 1, "left"},
        Screen{2, {0, 1080, 1280, 1024}, {0, 1080, 1280, 1024}, 1, "right"}},
       {80, 1180, 800, 600},
       {2, 42},
       {80, 100, 800, 600}},
      {"the right monitor moved below the left, window not moved yet",
       {Screen{1, {0, 0, 1920, 1080}, {0, 0, 1920, 1050}, 1, "left"},
        Screen{2, {0, 1080, 1280, 1024}, {0, 1080, 1280, 1024}, 1, "right"}},
       {2000, 100, 800, 600},
       {1, 42},
       {0, 0, 2, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    windows->setScreens({Screen{1, {0, 0, 1920, 1080}, {0, 0, 1920, 1050}, 1, "left"},
                         Screen{2, {1920, 0, 1280, 1024}, {1920, 0, 1280, 1024}, 1, "right"}});
    source->content.displays = {{1, {0, 0, 1920, 1080}, 1}, {2, {1920, 0, 1280, 1024}, 1}};
    windows->window(100)->frame = {2000, 100, 800, 600};
    auto streamer = makeWindowStreamer();
    ASSERT_TRUE(start(streamer).ok());
    auto stream = source->lastStream();
    ASSERT_EQ(stream->filter, (CaptureFilter{2, 42}));
    windows->setScreens(c.screens);
    source->content.displays.clear();
    for (const Screen& screen : c.screens) source->content.displays.push_back({screen.displayID, screen.frame, 1});
    windows->window(100)->frame = c.windowAfter;
    // What the capture reports meanwhile does not end the stream.
    ASSERT_TRUE(source->deliver(capture::TemporaryFailure{"The captured display is not connected"}));
    runtime.advance(250ms);
    ASSERT_EQ(stream->filterUpdates.size(), 1u);
    EXPECT_EQ(stream->filterUpdates.back(), c.filter);
    EXPECT_EQ(stream->configuration.sourceRect, c.sourceRect);
    // One update carried both: no configuration of its own before or after.
    EXPECT_EQ(stream->configurationUpdates.size(), 1u);
    runtime.advance(3s);
    EXPECT_EQ(stream->filterUpdates.size(), 1u) << "the display was chosen again and again";
    EXPECT_TRUE(stops.empty());
    const std::size_t encoded = encoders.encodes().size();
    frame(50);
    EXPECT_EQ(encoders.encodes().size(), encoded + 1);
    streamer->stop();
    runtime.runUntilIdle();
  }
}

TEST_F(CaptureStreamerTest, DisplayStreamCapturesTheWholeDisplayAndEndsWhenItGoes) {
  auto streamer = CaptureStreamer::forDisplay(2, services());
  wire(streamer);
  EXPECT_EQ(streamer->frame(), (Rect{1920, 0, 1280, 1024}));
  ASSERT_TRUE(start(streamer).ok());
  auto stream = source->lastStream();
  EXPECT_EQ(stream->filter, (CaptureFilter{2, std::nullopt}));
  EXPECT_EQ(stream->configuration.sourceRect, (Rect{0, 0, 1280, 1024}));
  // A mode change: the configuration follows the new bounds.
  windows->screenList()[1].frame = {1920, 0, 1600, 1200};
  source->content.displays[1].frame = {1920, 0, 1600, 1200};
  runtime.advance(250ms);
  EXPECT_EQ(stream->configuration.width, 1600);
  EXPECT_EQ(streamer->frame(), (Rect{1920, 0, 1600, 1200}));
  // Unplugged.
  windows->screenList().pop_back();
  runtime.advance(1750ms);
  EXPECT_TRUE(stops.empty());
  runtime.advance(250ms);
  EXPECT_EQ(stops, (std::vector<std::string>{"The display was disconnected"}));
}

}  // namespace
}  // namespace corvalin::testing
