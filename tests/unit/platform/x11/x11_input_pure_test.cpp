// The X11 input backend's pure parts: the spare keycode
// lending rules and the core keymap bookkeeping, without an X server.
#include <gtest/gtest.h>

#include "platform/x11/x11_keymap.h"
#include "platform/x11/x11_spare_keycodes.h"

namespace corvalin::x11 {
namespace {

using namespace std::chrono_literals;

TEST(SpareKeycodes, SameSymbolReusesItsKeycodeNewOnesTakeTheLeastRecentlyUsed) {
  SpareKeycodes pool({97, 93, 120});
  const TimePoint t0{std::chrono::hours(1)};
  auto a = pool.lease(0xe9, t0);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->keycode, 93);
  EXPECT_TRUE(a->bind);
  EXPECT_EQ(a->notBefore, t0);
  pool.pressed(93, t0);
  pool.released(93, t0 + 1ms);

  auto again = pool.lease(0xe9, t0 + 2ms);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->keycode, 93);
  EXPECT_FALSE(again->bind);

  auto b = pool.lease(0x1002713, t0 + 3ms);
  auto c = pool.lease(0xdf, t0 + 4ms);
  ASSERT_TRUE(b && c);
  EXPECT_EQ(b->keycode, 97);
  EXPECT_EQ(c->keycode, 120);
  EXPECT_EQ(pool.bound(), (std::vector<std::uint8_t>{93, 97, 120}));

  // All lent: the least recently used goes, not before 50 ms after its use.
  auto d = pool.lease(0xc4, t0 + 10ms);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->keycode, 93);
  EXPECT_TRUE(d->bind);
  EXPECT_EQ(d->notBefore, t0 + 2ms + SpareKeycodes::kReuseAfter);
  // Long unused: at once.
  auto e = pool.lease(0xd6, t0 + 500ms);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->keycode, 97);
  EXPECT_EQ(e->notBefore, t0 + 500ms);
}

TEST(SpareKeycodes, HeldKeycodesAreNeverTakenAndClearForgetsTheSymbols) {
  SpareKeycodes pool({10});
  const TimePoint t0{std::chrono::hours(1)};
  auto a = pool.lease(0xe9, t0);
  ASSERT_TRUE(a);
  pool.pressed(a->keycode, t0);
  EXPECT_TRUE(pool.anyHeld());
  EXPECT_FALSE(pool.lease(0xdf, t0 + 1s));
  pool.released(a->keycode, t0 + 1s);
  pool.clear();
  EXPECT_TRUE(pool.bound().empty());
  auto b = pool.lease(0xe9, t0 + 2s);
  ASSERT_TRUE(b);
  EXPECT_TRUE(b->bind) << "after the keymap was restored the symbol must be bound again";
  EXPECT_FALSE(SpareKeycodes().lease(0xe9, t0));
}

// A run of text asks first, without taking anything: a keycode is ready at
// once for its own symbol or when unused, else 50 ms after its last use.
TEST(SpareKeycodes, ReadyAtSaysWhenALeaseNeedsNoWaitAndChangesNothing) {
  SpareKeycodes pool({20, 21});
  const TimePoint t0{std::chrono::hours(1)};
  EXPECT_EQ(pool.readyAt(0xe9, t0), t0);
  EXPECT_TRUE(pool.bound().empty());
  ASSERT_TRUE(pool.lease(0xe9, t0));
  ASSERT_TRUE(pool.lease(0xdf, t0));
  EXPECT_EQ(pool.readyAt(0xe9, t0 + 1ms), t0 + 1ms) << "its own keycode";
  EXPECT_EQ(pool.readyAt(0xc4, t0 + 1ms), t0 + SpareKeycodes::kReuseAfter);
  EXPECT_EQ(pool.readyAt(0xc4, t0 + 80ms), t0 + 80ms);
  EXPECT_EQ(pool.bound(), (std::vector<std::uint8_t>{20, 21}));
  pool.pressed(20, t0 + 2ms);
  pool.pressed(21, t0 + 2ms);
  EXPECT_FALSE(pool.readyAt(0xc4, t0 + 1s)) << "every keycode held";
  EXPECT_FALSE(SpareKeycodes().readyAt(0xe9, t0));
}

TEST(CoreKeymap, EmptyKeycodesAreTheOnesWithoutAnySymbol) {
  CoreKeymap map;
  map.first = 8;
  map.perKeycode = 3;
  map.keysyms = {0, 0, 0, 0xff1b, 0, 0xff1b, 0, 0, 0x61, 0, 0, 0};
  EXPECT_EQ(map.keycodes(), 4u);
  EXPECT_EQ(map.empty(), (std::vector<std::uint8_t>{8, 11}));
}

}  // namespace
}  // namespace corvalin::x11
