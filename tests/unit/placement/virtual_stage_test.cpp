#include "placement/virtual_stage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "fake_virtual_displays.h"
#include "fake_window_system.h"
#include "support/settings.h"
#include "virtual_runtime.h"

namespace corvalin {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::FakeVirtualDisplays;
using testing::FakeWindow;
using testing::FakeWindowSystem;
using ::testing::HasSubstr;
using Kind = FakeWindowSystem::Kind;
using Staged = VirtualStage::Staged;

constexpr std::uint32_t kWindow = 42;
constexpr std::int32_t kPid = 7;
const Rect kFrame{100, 100, 800, 600};

class VirtualStageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server->setScreens({Screen{1, {0, 0, 1920, 1080}, {0, 0, 1920, 1050}, 1, "screen"}});
    server->addWindow(testing::fakeWindow(kWindow, kPid, kFrame, "Doc"));
    displays->initialScale = 1;
    displays->switchesUntil2x = 1;
  }

  std::shared_ptr<VirtualStage> makeStage() {
    return VirtualStage::create(
        rt.runtime(), server, displays, [this] { return setting; },
        [this](const std::string& line) {
          logs.push_back(line);
          logTimes.push_back(rt.scheduler()->now());
        });
  }

  // Stages the window and runs virtual time until the stage answers.
  std::optional<Staged> stageWindow(VirtualStage& stage, WindowTarget window = {kWindow, kPid, kFrame, "Doc"}) {
    bool answered = false;
    std::optional<Staged> result;
    stage.stage(window, [&](std::optional<Staged> staged) {
      answered = true;
      result = std::move(staged);
    });
    for (int i = 0; i < 600 && !answered; ++i) rt.advance(50ms);
    EXPECT_TRUE(answered);
    return result;
  }

  void unstageWindow(VirtualStage& stage, Staged staged) {
    bool done = false;
    stage.unstage(std::move(staged), [&] { done = true; });
    for (int i = 0; i < 600 && !done; ++i) rt.advance(50ms);
    EXPECT_TRUE(done);
  }

  // Where the system puts windows of a removed display: back on the primary.
  void returnWindowsOnRemoval() {
    displays->onRemoved = [this](std::uint32_t) {
      for (FakeWindow& w : server->windows()) {
        if (w.frame.x >= 1920) w.frame = {0, 0, w.frame.width, w.frame.height};
      }
    };
  }

  long msSince(TimePoint start, TimePoint t) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(t - start).count());
  }

  testing::VirtualRuntime rt;
  std::shared_ptr<FakeWindowSystem> server = std::make_shared<FakeWindowSystem>();
  std::shared_ptr<FakeVirtualDisplays> displays =
      std::make_shared<FakeVirtualDisplays>(server, [this] { return rt.scheduler()->now(); });
  bool setting = true;
  std::vector<std::string> logs;
  std::vector<TimePoint> logTimes;
};

TEST_F(VirtualStageTest, StagesOntoTheTwoXDisplayAndBack) {
  auto stage = makeStage();
  const auto staged = stageWindow(*stage);
  ASSERT_TRUE(staged);
  EXPECT_EQ(staged->window, (WindowTarget{kWindow, kPid, {2800, 0, 800, 600}, "Doc"}));
  EXPECT_EQ(staged->ax, (WindowElement{kWindow, kPid}));
  EXPECT_EQ(staged->original, kFrame);
  EXPECT_EQ(stage->displayID(), 100u);
  ASSERT_EQ(displays->requests.size(), 1u);
  EXPECT_EQ(displays->requests[0].name, "Corvalin");
  EXPECT_EQ(displays->requests[0].width, 2560u);
  EXPECT_EQ(displays->requests[0].height, 1440u);
  EXPECT_TRUE(displays->requests[0].hiDPI);
  EXPECT_THAT(logs, ElementsAre("sharper: virtual display 100 online at 2x, (1920.0, 0.0, 2560.0, 1440.0) after 75 ms",
                                "sharper: moved window 42 (100.0, 100.0, 800.0, 600.0) → (2800.0, 0.0, 800.0, "
                                "600.0) on 2x display 100"));

  logs.clear();
  returnWindowsOnRemoval();
  server->clearCalls();
  unstageWindow(*stage, *staged);
  EXPECT_EQ(stage->displayID(), std::nullopt);
  EXPECT_EQ(server->window(kWindow)->frame, kFrame);
  EXPECT_EQ(server->callsOf(Kind::position).size(), 2u);
  EXPECT_THAT(logs, ElementsAre("sharper: removing virtual display 100",
                                "sharper: window 42 back at (100.0, 100.0, 800.0, 600.0)"));
}

TEST_F(VirtualStageTest, LargeWindowShrinksToTheVisibleAreaSmallOneIsCentred) {
  auto stage = makeStage();
  server->window(kWindow)->frame = {0, 0, 3000, 2000};
  auto staged = stageWindow(*stage, {kWindow, kPid, {0, 0, 3000, 2000}, "Doc"});
  ASSERT_TRUE(staged);
  EXPECT_EQ(staged->window.frame, (Rect{1920, 0, 2560, 1440}));

  // 801 wide: 1920 + 1280 - 400.5 = 2799.5 rounds away from zero.
  returnWindowsOnRemoval();
  unstageWindow(*stage, *staged);
  server->window(kWindow)->frame = {10, 10, 801, 300};
  staged = stageWindow(*stage, {kWindow, kPid, {10, 10, 801, 300}, "Doc"});
  ASSERT_TRUE(staged);
  EXPECT_EQ(staged->window.frame, (Rect{2800, 0, 801, 300}));
}

TEST_F(VirtualStageTest, ModeSwitchAtEverySixthCheckThenRemovedAndRetried) {
  displays->switchesUntil2x = -1;  // never reaches 2x
  auto stage = makeStage();
  const TimePoint start = rt.scheduler()->now();
  EXPECT_FALSE(stageWindow(*stage));

  ASSERT_EQ(displays->switchTimes.size(), 4u * 7u);
  std::vector<long> firstAttempt;
  for (int i = 0; i < 7; ++i) firstAttempt.push_back(msSince(start, displays->switchTimes[i]));
  EXPECT_THAT(firstAttempt, ElementsAre(0, 450, 900, 1350, 1800, 2250, 2700));
  // Check 39 at 2925 ms fails, then 700 ms pause: the second display's first
  // check (and switch) at 3625 ms.
  EXPECT_EQ(msSince(start, displays->switchTimes[7]), 3625);
  EXPECT_EQ(displays->created, 4);
  EXPECT_EQ(displays->removed, 4);
  ASSERT_EQ(logs.size(), 8u);
  EXPECT_EQ(logs[0], "sharper: virtual display 100 didn't come online at 2x; removing it");
  EXPECT_EQ(logs[1], "sharper: removing virtual display 100");
  EXPECT_EQ(logs[7], "sharper: removing virtual display 103");
  EXPECT_EQ(stage->displayID(), std::nullopt);
}

TEST_F(VirtualStageTest, OnlineAfterTheSecondSwitch) {
  displays->switchesUntil2x = 2;
  auto stage = makeStage();
  ASSERT_TRUE(stageWindow(*stage));
  EXPECT_EQ(logs[0], "sharper: virtual display 100 online at 2x, (1920.0, 0.0, 2560.0, 1440.0) after 525 ms");
}

TEST_F(VirtualStageTest, CreationErrorsAreRetriedFourTimes) {
  displays->failCreations = 4;
  displays->failureText = "Virtual displays aren't available on this machine: no driver";
  auto stage = makeStage();
  const TimePoint start = rt.scheduler()->now();
  EXPECT_FALSE(stageWindow(*stage));
  const std::string retrying = "sharper: Virtual displays aren't available on this machine: no driver, retrying";
  EXPECT_THAT(logs, ElementsAre(retrying, retrying, retrying,
                                "sharper: Virtual displays aren't available on this machine: no driver"));
  EXPECT_EQ(msSince(start, logTimes[1]), 700);
  EXPECT_EQ(msSince(start, logTimes[3]), 2100);
  EXPECT_EQ(displays->createCalls, 4);
}

TEST_F(VirtualStageTest, WindowArrivingAfterTwoSecondsGetsItsFrameSetAgain) {
  std::vector<TimePoint> writes;
  std::optional<Rect> asked;
  server->onFrameWrite = [&](FakeWindow&, const FakeWindowSystem::Call& call) {
    writes.push_back(rt.scheduler()->now());
    if (call.kind == Kind::position) asked = Rect{call.origin.x, call.origin.y, 800, 600};
  };
  auto stage = makeStage();
  std::optional<Staged> result;
  bool answered = false;
  stage->stage({kWindow, kPid, kFrame, "Doc"}, [&](std::optional<Staged> s) {
    answered = true;
    result = s;
  });
  rt.advance(75ms);  // online at the second check
  ASSERT_EQ(writes.size(), 3u);
  const TimePoint moved = writes[0];
  rt.advance(1900ms);
  ASSERT_EQ(writes.size(), 6u) << "the frame is set once more";
  EXPECT_EQ(msSince(moved, writes[3]), 1500);
  server->window(kWindow)->frame = *asked;  // the window finally arrives, 2 s after the move
  rt.advance(200ms);
  ASSERT_TRUE(answered);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->window.frame, (Rect{2800, 0, 800, 600}));
  EXPECT_EQ(writes.size(), 6u);
}

TEST_F(VirtualStageTest, WindowThatNeverMovesIsPutBackAndStreamsAtOneX) {
  server->onFrameWrite = [](FakeWindow&, const FakeWindowSystem::Call&) {};  // ignores every move
  auto stage = makeStage();
  EXPECT_FALSE(stageWindow(*stage));
  EXPECT_THAT(logs, ElementsAre(HasSubstr("online at 2x"),
                                "sharper: window 42 didn't move to the virtual display (asked (2800.0, 0.0, 800.0, "
                                "600.0), AX says (100.0, 100.0, 800.0, 600.0), window server says (100.0, 100.0, "
                                "800.0, 600.0)); streaming it at 1x",
                                "sharper: removing virtual display 100",
                                "sharper: window 42 back at (100.0, 100.0, 800.0, 600.0)"));
}

TEST_F(VirtualStageTest, WindowOffThisDesktopPrintsTheNullRectangle) {
  server->onFrameWrite = [this](FakeWindow& w, const FakeWindowSystem::Call&) { w.onScreen = false; };
  auto stage = makeStage();
  EXPECT_FALSE(stageWindow(*stage));
  ASSERT_GE(logs.size(), 2u);
  EXPECT_THAT(logs[1], HasSubstr("window server says (inf, inf, 0.0, 0.0)); streaming it at 1x"));
  EXPECT_EQ(logs.back(), "sharper: window 42 back at (inf, inf, 0.0, 0.0) (not on this desktop)");
}

TEST_F(VirtualStageTest, WindowLeftOnTheRemovedDisplayGetsTwoReAddCycles) {
  auto stage = makeStage();
  auto staged = stageWindow(*stage);
  ASSERT_TRUE(staged);
  logs.clear();
  logTimes.clear();
  const TimePoint start = rt.scheduler()->now();
  unstageWindow(*stage, *staged);  // the window stays where the display was
  EXPECT_THAT(
      logs, ElementsAre("sharper: removing virtual display 100",
                        "sharper: window 42 not back after removing the display; re-adding it (attempt 1)",
                        HasSubstr("sharper: virtual display 101 online at 2x"), "sharper: removing virtual display 101",
                        "sharper: window 42 not back after removing the display; re-adding it (attempt 2)",
                        HasSubstr("sharper: virtual display 102 online at 2x"), "sharper: removing virtual display 102",
                        "sharper: window 42 didn't come back from the virtual display",
                        "sharper: window 42 back at (100.0, 100.0, 800.0, 600.0)"));
  // 20 return checks (1.9 s), then the re-added display is online after one
  // switch (75 ms), the window is found there at once, 300 ms pause.
  EXPECT_EQ(msSince(start, logTimes[1]), 1900);
  EXPECT_EQ(msSince(start, logTimes[3]), 1900 + 75 + 300);
  EXPECT_EQ(server->window(kWindow)->frame, kFrame) << "moved to its original frame regardless";
}

TEST_F(VirtualStageTest, ReAddFailingPutsTheWindowBackAtOnce) {
  auto stage = makeStage();
  auto staged = stageWindow(*stage);
  ASSERT_TRUE(staged);
  logs.clear();
  displays->failCreations = 4;
  unstageWindow(*stage, *staged);
  EXPECT_EQ(logs.size(), 1u + 1u + 4u + 1u);
  EXPECT_EQ(logs.back(), "sharper: window 42 back at (100.0, 100.0, 800.0, 600.0)");
}

TEST_F(VirtualStageTest, NoAXWindowRemovesTheDisplay) {
  server->setElementsReadable(false);
  auto stage = makeStage();
  EXPECT_FALSE(stageWindow(*stage));
  EXPECT_THAT(logs, ElementsAre(HasSubstr("online at 2x"), "sharper: no controllable window for 7",
                                "sharper: removing virtual display 100"));
}

TEST_F(VirtualStageTest, QuietlyOffWhenDisabledUnavailableOrWithoutAccess) {
  for (int variant = 0; variant < 3; ++variant) {
    setting = variant != 0;
    displays->reason = variant == 1 ? std::optional<std::string>("X11 has no per-display 2x scale") : std::nullopt;
    server->setWindowControl(variant != 2);
    auto stage = makeStage();
    EXPECT_FALSE(stageWindow(*stage)) << variant;
    EXPECT_EQ(displays->createCalls, 0) << variant;
    EXPECT_TRUE(logs.empty()) << variant;
    EXPECT_EQ(stage->unavailableReason().has_value(), variant == 1);
  }
}

TEST_F(VirtualStageTest, SettingAbsentCountsAsOn) {
  const auto folder = std::filesystem::temp_directory_path() / ("corvalin-stage-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  auto settings = std::make_shared<Settings>(folder / "settings.json");
  auto stage = VirtualStage::create(
      rt.runtime(), server, displays, [settings] { return settings->sharperWindows(); },
      [this](const std::string& line) { logs.push_back(line); });
  EXPECT_TRUE(stageWindow(*stage));
  std::filesystem::remove_all(folder);
}

TEST_F(VirtualStageTest, WindowOnATwoXScreenIsNotStaged) {
  // The window straddles a 1x and a 2x screen; the larger part decides.
  server->setScreens({Screen{1, {0, 0, 1000, 1000}, {0, 0, 1000, 1000}, 1, "a"},
                      Screen{2, {1000, 0, 1000, 1000}, {1000, 0, 1000, 1000}, 2, "b"}});
  auto stage = makeStage();
  EXPECT_FALSE(stageWindow(*stage, {kWindow, kPid, {900, 100, 400, 300}, "Doc"}));
  EXPECT_EQ(displays->createCalls, 0);
  EXPECT_TRUE(stageWindow(*stage, {kWindow, kPid, {700, 100, 400, 300}, "Doc"}));
  EXPECT_EQ(displays->createCalls, 1);

  server->setScreens({});
  auto other = makeStage();
  EXPECT_FALSE(stageWindow(*other)) << "no screens: counted as 2x";
}

TEST_F(VirtualStageTest, OperationsRunOneAfterAnother) {
  auto stage = makeStage();
  std::vector<std::string> order;
  VirtualStage::Done firstDone;
  stage->enqueue([&](VirtualStage::Done done) {
    order.push_back("first starts");
    firstDone = done;
  });
  stage->enqueue(
      [&](VirtualStage::Done done) {
        order.push_back("second");
        done();
      },
      [&] { order.push_back("second finished"); });
  bool staged = false;
  stage->stage({kWindow, kPid, kFrame, "Doc"}, [&](std::optional<Staged> s) { staged = s.has_value(); });
  rt.advance(1s);
  EXPECT_THAT(order, ElementsAre("first starts"));
  EXPECT_EQ(displays->createCalls, 0) << "stage waits for earlier operations";
  firstDone();
  rt.advance(1s);
  EXPECT_THAT(order, ElementsAre("first starts", "second", "second finished"));
  EXPECT_TRUE(staged);
}

TEST_F(VirtualStageTest, PlatformTerminationForgetsTheDisplay) {
  auto stage = makeStage();
  ASSERT_TRUE(stageWindow(*stage));
  logs.clear();
  displays->terminate();
  rt.runUntilIdle();
  EXPECT_THAT(logs, ElementsAre("sharper: the system removed the virtual display"));
  EXPECT_EQ(stage->displayID(), std::nullopt);
  bool done = false;
  stage->removeDisplay([&] { done = true; });
  rt.runUntilIdle();
  EXPECT_TRUE(done);
  EXPECT_EQ(logs.size(), 1u) << "nothing left to remove";
  EXPECT_EQ(displays->removed, 0);
}

TEST_F(VirtualStageTest, DestroyedStageCancelsItsWaits) {
  displays->switchesUntil2x = -1;
  auto stage = makeStage();
  bool answered = false;
  stage->stage({kWindow, kPid, kFrame, "Doc"}, [&](std::optional<Staged>) { answered = true; });
  rt.advance(200ms);
  stage.reset();
  rt.advance(20s);
  EXPECT_FALSE(answered);
  EXPECT_EQ(displays->removed, 1) << "the display ends with the stage";
}

}  // namespace
}  // namespace corvalin
