#include "placement/window_target.h"

#include <gtest/gtest.h>

#include "fake_window_system.h"

namespace corvalin {
namespace {

using testing::FakeWindow;
using testing::FakeWindowSystem;

WindowInfo entry(std::uint32_t number, std::int32_t pid, Rect bounds, int layer = 0,
                 std::optional<double> alpha = std::nullopt) {
  WindowInfo info;
  info.number = number;
  info.ownerPid = pid;
  info.bounds = bounds;
  info.layer = layer;
  info.alpha = alpha;
  info.isOnscreen = true;
  return info;
}

TEST(WindowFromInfo, RequiresNumberOwnerAndBounds) {
  WindowInfo full = entry(7, 42, {1, 2, 300, 200});
  full.name = "Editor";
  EXPECT_EQ(windowFromInfo(full), (WindowTarget{7, 42, {1, 2, 300, 200}, "Editor"}));

  WindowInfo unnamed = full;
  unnamed.name.reset();
  EXPECT_EQ(windowFromInfo(unnamed)->title, "");

  for (int missing = 0; missing < 3; ++missing) {
    WindowInfo partial = full;
    if (missing == 0) partial.number.reset();
    if (missing == 1) partial.ownerPid.reset();
    if (missing == 2) partial.bounds.reset();
    EXPECT_FALSE(windowFromInfo(partial)) << "missing field " << missing;
  }
}

TEST(MainWindow, SizeThresholdsAndLayer) {
  struct Case {
    const char* name;
    std::vector<WindowInfo> list;
    std::optional<std::uint32_t> expected;
  };
  const std::vector<Case> cases = {
      {"exactly 80 x 60 qualifies", {entry(1, 5, {0, 0, 80, 60})}, 1},
      {"79 wide is skipped for the next", {entry(1, 5, {0, 0, 79, 600}), entry(2, 5, {0, 0, 400, 300})}, 2},
      {"59 high is skipped for the next", {entry(1, 5, {0, 0, 800, 59}), entry(2, 5, {0, 0, 400, 300})}, 2},
      {"other layers never count", {entry(1, 5, {0, 0, 800, 600}, 3), entry(2, 5, {0, 0, 800, 600}, 20)}, {}},
      {"other owners are skipped", {entry(1, 6, {0, 0, 800, 600}), entry(2, 5, {0, 0, 100, 100})}, 2},
      {"front-most qualifying wins", {entry(3, 5, {0, 0, 500, 500}), entry(4, 5, {0, 0, 900, 900})}, 3},
      {"no window", {}, {}},
  };
  for (const Case& c : cases) {
    const auto found = mainWindowIn(c.list, 5);
    EXPECT_EQ(found ? std::optional<std::uint32_t>(found->windowID) : std::nullopt, c.expected) << c.name;
  }

  std::vector<WindowInfo> withoutLayer = {entry(1, 5, {0, 0, 800, 600})};
  withoutLayer[0].layer.reset();
  EXPECT_FALSE(mainWindowIn(withoutLayer, 5));
  std::vector<WindowInfo> withoutBounds = {entry(1, 5, {0, 0, 800, 600}), entry(2, 5, {0, 0, 800, 600})};
  withoutBounds[0].bounds.reset();
  EXPECT_EQ(mainWindowIn(withoutBounds, 5)->windowID, 2u);
}

TEST(OwnsPoint, LayersAlphaAndOwners) {
  const Point p{100, 100};
  const Rect over{50, 50, 200, 200};
  const Rect elsewhere{500, 500, 100, 100};
  struct Case {
    const char* name;
    std::vector<WindowInfo> list;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"own window at the point", {entry(1, 5, over)}, true},
      {"another app's window covers it", {entry(2, 9, over), entry(1, 5, over)}, false},
      {"a transparent window is passed over", {entry(2, 9, over, 0, 0.0), entry(1, 5, over)}, true},
      {"a window without alpha blocks", {entry(2, 9, over, 0, std::nullopt), entry(1, 5, over)}, false},
      {"a faint window still blocks", {entry(2, 9, over, 0, 0.01), entry(1, 5, over)}, false},
      {"layer 25 is looked through", {entry(2, 9, over, 25), entry(1, 5, over)}, true},
      {"layer 20 is looked through", {entry(2, 9, over, 20), entry(1, 5, over)}, true},
      {"layer 19 blocks", {entry(2, 9, over, 19), entry(1, 5, over)}, false},
      {"layer 3 blocks", {entry(2, 9, over, 3), entry(1, 5, over)}, false},
      {"negative layer is looked through", {entry(2, 9, over, -1), entry(1, 5, over)}, true},
      {"windows elsewhere do not matter", {entry(2, 9, elsewhere), entry(1, 5, over)}, true},
      {"own window elsewhere only", {entry(1, 5, elsewhere)}, false},
      {"far edge is outside", {entry(2, 9, {0, 0, 100, 100}), entry(1, 5, over)}, true},
      {"empty list", {}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(ownsPointIn(c.list, 5, p), c.expected) << c.name;

  std::vector<WindowInfo> incomplete = {entry(2, 9, over), entry(1, 5, over)};
  incomplete[0].layer.reset();  // entries lacking a layer are skipped, not blocking
  EXPECT_TRUE(ownsPointIn(incomplete, 5, p));
  incomplete[0].layer = 0;
  incomplete[0].ownerPid.reset();
  EXPECT_TRUE(ownsPointIn(incomplete, 5, p));
}

TEST(LookUpWindow, OnlyWhileOnScreen) {
  FakeWindowSystem server;
  server.addWindow(testing::fakeWindow(10, 3, {1, 2, 300, 200}, "A"));
  server.addWindow([] {
    auto w = testing::fakeWindow(11, 3, {1, 2, 300, 200});
    w.minimized = true;
    return w;
  }());
  EXPECT_EQ(lookUpWindow(server, 10), (WindowTarget{10, 3, {1, 2, 300, 200}, "A"}));
  EXPECT_FALSE(lookUpWindow(server, 11));
  EXPECT_FALSE(lookUpWindow(server, 12));
}

TEST(OwnsPoint, UsesTheWindowServer) {
  FakeWindowSystem server;
  server.addWindow([] {
    auto w = testing::fakeWindow(1, 9, {0, 0, 100, 100});
    w.layer = 24;
    return w;
  }());
  server.addWindow(testing::fakeWindow(2, 5, {0, 0, 400, 400}));
  EXPECT_TRUE(ownsPoint(server, 5, {50, 50}));
  server.window(1)->layer = 0;
  EXPECT_FALSE(ownsPoint(server, 5, {50, 50}));
  EXPECT_TRUE(ownsPoint(server, 5, {150, 150}));
  EXPECT_EQ(mainWindow(server, 9)->windowID, 1u);
}

}  // namespace
}  // namespace corvalin
