#include "placement/window_placement.h"

#include <gtest/gtest.h>

#include <cmath>

#include "fake_window_system.h"

namespace corvalin {
namespace {

using testing::FakeWindow;
using testing::FakeWindowSystem;
using Kind = FakeWindowSystem::Kind;

Screen screen(std::uint32_t id, Rect frame, std::optional<Rect> visible = std::nullopt) {
  return Screen{id, frame, visible.value_or(frame), 1, ""};
}

TEST(ScreenVisibleFrame, PicksTheScreenOfTheCentre) {
  const std::vector<Screen> twoScreens = {
      screen(1, {0, 0, 1920, 1080}, Rect{0, 30, 1920, 1050}),
      screen(2, {1920, 0, 1280, 1024}, Rect{1920, 0, 1280, 1000}),
  };
  // Screens at equal distance from a point in the gap above them.
  const std::vector<Screen> apart = {
      screen(1, {0, 0, 1000, 1000}),
      screen(2, {1200, 0, 1000, 1000}),
  };
  struct Case {
    const char* name;
    const std::vector<Screen>& screens;
    Rect rect;
    Rect expected;
  };
  const std::vector<Screen> none;
  const std::vector<Case> cases = {
      {"centre on the first", twoScreens, {100, 100, 400, 300}, {0, 30, 1920, 1050}},
      {"centre on the second", twoScreens, {1900, 100, 400, 300}, {1920, 0, 1280, 1000}},
      {"straddling, centre decides", twoScreens, {1700, 100, 400, 300}, {0, 30, 1920, 1050}},
      {"below the second, nearest", twoScreens, {2000, 1100, 100, 100}, {1920, 0, 1280, 1000}},
      {"between two, the nearer", apart, {1000, 400, 180, 100}, {0, 0, 1000, 1000}},
      {"between two, nearer the second", apart, {1030, 400, 180, 100}, {1200, 0, 1000, 1000}},
      {"equal distance keeps the first", apart, {1050, 400, 100, 100}, {0, 0, 1000, 1000}},
      {"no screens: unchanged", none, {5, 6, 7, 8}, {5, 6, 7, 8}},
  };
  for (const Case& c : cases) EXPECT_EQ(screenVisibleFrame(c.screens, c.rect), c.expected) << c.name;
}

TEST(FitFrame, Rules) {
  const std::vector<Screen> large = {screen(1, {0, 0, 2560, 1440}, Rect{0, 25, 2560, 1415})};
  const std::vector<Screen> small = {screen(1, {0, 0, 1000, 800})};
  const std::vector<Screen> half = {screen(1, {0, 0, 500, 400})};
  struct Case {
    const char* name;
    const std::vector<Screen>& screens;
    Rect frame;
    double vw, vh;
    Rect expected;
  };
  const std::vector<Case> cases = {
      {"tiny viewport gets the minimum", large, {100, 100, 800, 600}, 100, 100, {100, 100, 200, 150}},
      {"fits as asked", large, {100, 100, 800, 600}, 1024, 768, {100, 100, 1024, 768}},
      {"scaled down uniformly", small, {0, 0, 500, 400}, 1600, 1200, {0, 0, 1000, 750}},
      {"never scaled up", small, {10, 10, 500, 400}, 300, 200, {10, 10, 300, 200}},
      {"left of the visible area moves to its edge", large, {-300, 200, 800, 600}, 400, 300, {0, 200, 400, 300}},
      {"above the visible area moves below the panel", large, {50, 0, 800, 600}, 400, 300, {50, 25, 400, 300}},
      {"pushed back from the right and bottom", small, {900, 700, 100, 100}, 400, 300, {600, 500, 400, 300}},
      // 1001 x 3000 in 1000 x 800: s = 800 / 3000, width = 266.93 -> 267
      {"rounded to whole points", small, {0, 0, 10, 10}, 1001, 3000, {0, 0, 267, 800}},
      // s = 0.5 exactly: 201 * 0.5 = 100.5 rounds away from zero
      {"NaN viewport counts as the minimum", large, {100, 100, 800, 600}, std::nan(""), 500, {100, 100, 200, 500}},
      {"infinite viewport counts as the minimum", small, {0, 0, 10, 10}, 300, HUGE_VAL, {0, 0, 300, 150}},
      {"halves round away from zero", half, {0, 0, 10, 10}, 201, 800, {0, 0, 101, 400}},
  };
  for (const Case& c : cases) EXPECT_EQ(fitFrame(c.screens, c.frame, c.vw, c.vh), c.expected) << c.name;
}

TEST(ClampFrame, Rules) {
  const std::vector<Screen> screens = {screen(1, {0, 0, 1920, 1080}, Rect{0, 0, 1920, 1040})};
  struct Case {
    const char* name;
    Rect frame;
    Rect expected;
  };
  const std::vector<Case> cases = {
      {"inside stays", {100.5, 200.25, 640.5, 480.75}, {100.5, 200.25, 640.5, 480.75}},
      {"larger than the area becomes the area", {-50, -50, 4000, 3000}, {0, 0, 1920, 1040}},
      {"hanging off the right edge", {1800, 100, 640, 480}, {1280, 100, 640, 480}},
      {"hanging below the dock", {100, 900, 640, 480}, {100, 560, 640, 480}},
  };
  for (const Case& c : cases) EXPECT_EQ(clampFrame(screens, c.frame), c.expected) << c.name;
}

class ElementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.addWindow(testing::fakeWindow(1, 5, {100, 100, 400, 300}));
    server.addWindow(testing::fakeWindow(2, 5, {600, 100, 400, 300}));
    server.addWindow(testing::fakeWindow(3, 9, {600, 100, 400, 300}));
  }
  FakeWindowSystem server;
};

TEST_F(ElementTest, FindAXWindowTolerance) {
  struct Case {
    const char* name;
    Rect frame;
    std::uint32_t expected;
  };
  const std::vector<Case> cases = {
      {"exact match", {600, 100, 400, 300}, 2},
      {"2.9 points off in width still matches", {600, 100, 402.9, 300}, 2},
      {"3.0 points off in width does not", {600, 100, 403, 300}, 1},
      {"2.9 off in x and y", {597.1, 102.9, 400, 300}, 2},
      {"3 off in height falls back to the first", {600, 100, 400, 297}, 1},
      {"nothing close: first window", {0, 0, 10, 10}, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(findWindowElement(server, 5, c.frame)->window, c.expected) << c.name;
  EXPECT_FALSE(findWindowElement(server, 77, {0, 0, 1, 1}));
  server.setElementsReadable(false);
  EXPECT_FALSE(findWindowElement(server, 5, {600, 100, 400, 300}));
}

TEST_F(ElementTest, SetWindowFrameWritesPositionSizePosition) {
  setWindowFrame(server, {2, 5}, {10, 20, 640, 480});
  const std::vector<FakeWindowSystem::Call> expected = {
      {Kind::position, 2, 5, {10, 20}, {}, false},
      {Kind::size, 2, 5, {}, {640, 480}, false},
      {Kind::position, 2, 5, {10, 20}, {}, false},
  };
  EXPECT_EQ(server.calls(), expected);
  EXPECT_EQ(readWindowFrame(server, {2, 5}), (Rect{10, 20, 640, 480}));
  EXPECT_FALSE(readWindowFrame(server, {99, 5}));
}

TEST_F(ElementTest, RaiseWindowActivatesAndRaisesTheMatchingWindow) {
  raiseWindow(server, 5, {600, 100, 400, 300});
  ASSERT_EQ(server.calls().size(), 2u);
  EXPECT_EQ(server.calls()[0].kind, Kind::frontmost);
  EXPECT_EQ(server.calls()[0].pid, 5);
  EXPECT_EQ(server.calls()[1].kind, Kind::raise);
  EXPECT_EQ(server.calls()[1].window, 2u);
  EXPECT_EQ(server.onScreenWindows().front().number, 2u);
}

TEST_F(ElementTest, RaiseWindowWithoutAccessReopensTheApplication) {
  server.setWindowControl(false);
  std::vector<std::int32_t> reopened;
  raiseWindow(server, 5, {600, 100, 400, 300}, [&](std::int32_t pid) { reopened.push_back(pid); });
  EXPECT_EQ(reopened, std::vector<std::int32_t>{5});
  EXPECT_TRUE(server.calls().empty());
}

TEST_F(ElementTest, UnminimizeWindows) {
  EXPECT_EQ(unminimizeWindows(server, 5), (UnminimizeResult{2, 0}));
  EXPECT_TRUE(server.callsOf(Kind::frontmost).empty()) << "nothing restored: frontmost untouched";

  server.window(2)->minimized = true;
  EXPECT_EQ(unminimizeWindows(server, 5), (UnminimizeResult{2, 1}));
  EXPECT_FALSE(server.window(2)->minimized);
  EXPECT_EQ(server.callsOf(Kind::frontmost).size(), 1u);

  server.setElementsReadable(false);
  EXPECT_EQ(unminimizeWindows(server, 5), (UnminimizeResult{0, 0}));
  server.setElementsReadable(true);
  server.setWindowControl(false);
  server.window(1)->minimized = true;
  EXPECT_EQ(unminimizeWindows(server, 5), (UnminimizeResult{0, 0}));
  EXPECT_TRUE(server.window(1)->minimized);
}

TEST(FormatRect, FractionalParts) {
  EXPECT_EQ(formatRect({25, 30, 800, 600}), "(25.0, 30.0, 800.0, 600.0)");
  EXPECT_EQ(formatRect({-3.5, 0.25, 591.1272727272727, 1e20}), "(-3.5, 0.25, 591.1272727272727, 1e+20)");
  EXPECT_EQ(formatRect(Rect::null()), "(inf, inf, 0.0, 0.0)");
}

}  // namespace
}  // namespace corvalin
