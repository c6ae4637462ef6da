#include "viewer/viewport_debouncer.h"

#include <gtest/gtest.h>

namespace corvalin::viewer {
namespace {

using namespace std::chrono_literals;
using Clock = ViewportDebouncer::Clock;

TEST(ViewportDebouncer, SendsOnceTheSizeIsStill) {
  ViewportDebouncer debouncer;
  const Clock::time_point t0{};
  EXPECT_FALSE(debouncer.deadline());
  debouncer.resized({800, 600}, t0);
  debouncer.resized({810, 600}, t0 + 40ms);
  debouncer.resized({820, 610}, t0 + 80ms);
  ASSERT_TRUE(debouncer.deadline());
  EXPECT_EQ(*debouncer.deadline(), t0 + 80ms + ViewportDebouncer::kQuiet);
  EXPECT_FALSE(debouncer.take(t0 + 200ms));
  EXPECT_EQ(debouncer.take(t0 + 230ms), (Viewport{820, 610}));
  EXPECT_FALSE(debouncer.deadline());
  EXPECT_FALSE(debouncer.take(t0 + 1s));
}

TEST(ViewportDebouncer, ALongDragStillRefitsEveryHalfSecond) {
  ViewportDebouncer debouncer;
  const Clock::time_point t0{};
  std::vector<Viewport> sent;
  // A drag: a new size every 20 ms for 1.2 s, the window asking when due.
  for (int step = 0; step <= 60; ++step) {
    const auto now = t0 + step * 20ms;
    if (auto size = debouncer.take(now)) sent.push_back(*size);
    debouncer.resized({800.0 + step, 600}, now);
  }
  EXPECT_EQ(sent.size(), 2u);  // at 500 ms and 1 s into the drag
  if (sent.size() == 2) {
    EXPECT_EQ(sent[0].width, 824);  // the size of 480 ms; the one of 500 ms came after asking
    EXPECT_EQ(sent[1].width, 849);
  }
  EXPECT_EQ(debouncer.take(t0 + 1200ms + ViewportDebouncer::kQuiet), (Viewport{860, 600}));
}

TEST(ViewportDebouncer, TheSizeTheHostHasIsNotSentAgain) {
  ViewportDebouncer debouncer;
  const Clock::time_point t0{};
  debouncer.sent({1024, 768});
  debouncer.resized({1024, 768}, t0);
  EXPECT_FALSE(debouncer.take(t0 + 1s));
  // Back and forth during one drag, ending where it began: nothing to send.
  debouncer.resized({900, 700}, t0 + 2s);
  debouncer.resized({1024, 768}, t0 + 2s + 50ms);
  EXPECT_FALSE(debouncer.take(t0 + 3s));
  debouncer.resized({900, 700}, t0 + 4s);
  EXPECT_EQ(debouncer.take(t0 + 5s), (Viewport{900, 700}));
}

}  // namespace
}  // namespace corvalin::viewer
