// Parts of the X11 backend that need no X server.
#include <gtest/gtest.h>

#include "fake_window_system.h"
#include "placement/virtual_stage.h"
#include "platform/x11/x11_size_hints.h"
#include "platform/x11/x11_virtual_displays.h"
#include "virtual_runtime.h"

namespace corvalin {
namespace {

TEST(SnapSize, FollowsSizeHints) {
  using x11::SizeHints;
  SizeHints xterm;  // 6 x 13 cells plus a border of 4 x 4
  xterm.baseWidth = 4, xterm.baseHeight = 4, xterm.widthIncrement = 6, xterm.heightIncrement = 13;
  SizeHints minimumOnly;
  minimumOnly.minWidth = 10, minimumOnly.minHeight = 20, minimumOnly.widthIncrement = 5,
  minimumOnly.heightIncrement = 5;
  SizeHints bounded;
  bounded.minWidth = 100, bounded.minHeight = 100, bounded.maxWidth = 300, bounded.maxHeight = 200;
  struct Case {
    const char* name;
    SizeHints hints;
    int width, height;
    std::pair<int, int> expected;
  };
  const std::vector<Case> cases = {
      {"no hints keep the size", SizeHints{}, 701, 333, {701, 333}},
      {"rounded down to whole cells", xterm, 701, 333, {700, 329}},
      {"exact cells stay", xterm, 700, 329, {700, 329}},
      {"the minimum stands in for the base", minimumOnly, 33, 44, {30, 40}},
      {"below the minimum grows to it", bounded, 50, 60, {100, 100}},
      {"above the maximum shrinks to it", bounded, 900, 900, {300, 200}},
      {"never zero", SizeHints{}, 0, -5, {1, 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(x11::snapSize(c.hints, c.width, c.height), c.expected) << c.name;
}

TEST(X11VirtualDisplays, StageStaysOffSilently) {
  testing::VirtualRuntime rt;
  auto server = std::make_shared<testing::FakeWindowSystem>();
  server->setScreens({Screen{1, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 1, "screen"}});
  server->addWindow(testing::fakeWindow(5, 9, {10, 10, 500, 400}));
  auto displays = std::make_shared<X11VirtualDisplays>();
  std::vector<std::string> logs;
  auto stage = VirtualStage::create(
      rt.runtime(), server, displays, [] { return true; }, [&](const std::string& line) { logs.push_back(line); });
  EXPECT_EQ(stage->unavailableReason(), std::optional<std::string>("X11 has no per-display 2x scale"));
  bool answered = false;
  stage->stage({5, 9, {10, 10, 500, 400}, ""}, [&](std::optional<VirtualStage::Staged> staged) {
    answered = true;
    EXPECT_FALSE(staged);
  });
  rt.runUntilIdle();
  EXPECT_TRUE(answered);
  EXPECT_TRUE(logs.empty());
  EXPECT_TRUE(server->calls().empty());
  EXPECT_EQ(stage->displayID(), std::nullopt);
}

}  // namespace
}  // namespace corvalin
