#include "clock_pattern.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace cp = corvalin::clock_pattern;

namespace {

constexpr std::uint64_t kStamp = 123'456'789'012'345;  // about 34 hours of uptime, in ns

// A black screen of `width` x `height` grey pixels.
struct Screen {
  int width, height;
  std::vector<std::uint8_t> pixels;
  Screen(int w, int h) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h, 0) {}
  void fill(int x0, int y0, int w, int h, std::uint8_t level) {
    for (int y = std::max(0, y0); y < std::min(height, y0 + h); ++y)
      for (int x = std::max(0, x0); x < std::min(width, x0 + w); ++x)
        pixels[static_cast<std::size_t>(y) * width + x] = level;
  }
  // The row as corvalin-clock-window paints it, its client area at (x, y);
  // `white` as a lossy picture may show it.
  void paint(int x, int y, std::uint64_t stamp, std::uint8_t white = 255) {
    const int top = y + cp::kTop;
    fill(x + cp::kLeft, top, cp::kBlock, cp::kBlock, white);
    for (int bit = 0; bit < cp::kBits; ++bit) {
      const bool one = (stamp >> (cp::kBits - 1 - bit)) & 1;
      fill(x + cp::kLeft + (bit + 1) * cp::kBlock, top, cp::kBlock, cp::kBlock, one ? white : 0);
    }
  }
  std::optional<cp::Origin> locate(std::uint64_t notBefore = kStamp - 1'000'000'000,
                                   std::uint64_t notAfter = kStamp + 1'000'000'000) const {
    return cp::locate(pixels.data(), width, height, width, notBefore, notAfter);
  }
};

}  // namespace

TEST(ClockPatternLocate, FindsTheWindowsOriginWhereverTheRowShows) {
  struct Case {
    int x, y;
    std::uint8_t white;
  };
  // Inside the screen, at its top-left corner (a viewer without a frame),
  // with the client area's margin cut off by the screen's edges, and as a
  // lossy picture's greyish white.
  for (const Case c :
       {Case{137, 251, 255}, Case{0, 0, 255}, Case{-16, -16, 255}, Case{-20, -3, 255}, Case{300, 90, 200}}) {
    Screen screen(1400, 400);
    screen.paint(c.x, c.y, kStamp, c.white);
    const auto origin = screen.locate();
    ASSERT_TRUE(origin) << c.x << "," << c.y;
    EXPECT_EQ(origin->x, c.x);
    EXPECT_EQ(origin->y, c.y);
    const auto value =
        cp::read(screen.pixels.data(), screen.width, screen.height, screen.width, origin->x, origin->y, 1);
    EXPECT_EQ(value, kStamp);
  }
}

TEST(ClockPatternLocate, OtherWhiteContentIsNotTakenForAStamp) {
  Screen screen(1400, 600);
  // White boxes and a striped area above the row: any white pixel followed
  // by black 1040 px right reads as some 64-bit value.
  screen.fill(10, 10, 300, 40, 255);
  for (int x = 0; x < 1400; x += 32) screen.fill(x, 80, 16, 60, 255);
  screen.paint(200, 300, kStamp);
  const auto origin = screen.locate();
  ASSERT_TRUE(origin);
  EXPECT_EQ(origin->x, 200);
  EXPECT_EQ(origin->y, 300);
}

TEST(ClockPatternLocate, NoneWithoutAPlausibleStamp) {
  Screen screen(1400, 400);
  EXPECT_FALSE(screen.locate());
  screen.paint(100, 100, kStamp);
  // Stamps outside the window given (another clock, a misread) do not count.
  EXPECT_FALSE(screen.locate(kStamp + 1, kStamp + 2'000'000'000));
  EXPECT_FALSE(screen.locate(0, kStamp - 1));
  // A row cut short by the screen's right edge cannot be read.
  Screen narrow(900, 400);
  narrow.paint(0, 0, kStamp);
  EXPECT_FALSE(narrow.locate());
}

TEST(ClockPatternNewStamps, CountsEachStampOnceAndNeverAnOlderOrFutureOne) {
  cp::NewStamps stamps;
  EXPECT_TRUE(stamps.see(100, 150));
  EXPECT_FALSE(stamps.see(100, 160));  // the same picture again
  EXPECT_FALSE(stamps.see(90, 170));   // an older one (a stale or torn picture)
  EXPECT_FALSE(stamps.see(500, 180));  // painted after it was read: a misread
  EXPECT_TRUE(stamps.see(120, 190));
}
