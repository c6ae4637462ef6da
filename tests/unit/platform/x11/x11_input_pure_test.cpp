// The X11 input backend's pure parts: the spare keycode
// lending rules and the core keymap bookkeeping, without an X server.
#include <gtest/gtest.h>

#include <array>

#include "platform/keyboard/key_codes.h"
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

// Characters without case share a keycode, one per level; one with two
// cases takes a keycode of its own (lower, upper). A keycode changing kind
// drops all its symbols, so every one of them must be free first.
TEST(SpareKeycodes, CaselessSymbolsShareAKeycodeALevelEachCasedPairsTakeOneWhole) {
  SpareKeycodes pool({30, 31}, 4);
  const TimePoint t0{std::chrono::hours(1)};
  struct Step {
    std::uint32_t symbol, shifted;
    Duration at;
    int keycode, level;
    bool bind;
    Duration notBefore;
  };
  const std::uint32_t cjk = 0x1004e00, check = 0x1002713, ouml = 0xf6, Ouml = 0xd6;
  for (const Step& s : {
           Step{cjk, cjk, 0ms, 30, 0, true, 0ms},           // first place
           Step{cjk + 1, cjk + 1, 1ms, 30, 1, true, 1ms},   // same keycode, Shift level
           Step{cjk + 2, cjk + 2, 2ms, 30, 2, true, 2ms},   // third level
           Step{cjk + 3, cjk + 3, 3ms, 30, 3, true, 3ms},   // both
           Step{cjk + 1, cjk + 1, 4ms, 30, 1, false, 4ms},  // its own place again
           Step{ouml, Ouml, 5ms, 31, 0, true, 5ms},         // a cased pair: the free keycode
           Step{ouml, Ouml, 6ms, 31, 0, false, 6ms},
           // Full: the least recently used place, 50 ms after its use.
           Step{check, check, 7ms, 30, 0, true, 50ms},
           // Another cased pair: the keycode all of whose places are free
           // soonest, 31 (56 ms), not 30, whose first place was just taken.
           Step{0xe4, 0xc4, 8ms, 31, 0, true, 56ms},
       }) {
    SCOPED_TRACE(s.symbol);
    auto lease = pool.lease(SpareKeycodes::Symbols{s.symbol, s.shifted}, t0 + s.at);
    ASSERT_TRUE(lease);
    EXPECT_EQ(lease->keycode, s.keycode);
    EXPECT_EQ(lease->level, s.level);
    EXPECT_EQ(lease->bind, s.bind);
    EXPECT_EQ(lease->notBefore, t0 + s.notBefore);
  }
  const SpareKeycodes::Key shared = pool.key(30);
  EXPECT_FALSE(shared.cased);
  EXPECT_EQ(shared.symbols, (std::array<std::uint32_t, 4>{check, cjk + 1, cjk + 2, cjk + 3}));
  const SpareKeycodes::Key pair = pool.key(31);
  EXPECT_TRUE(pair.cased);
  EXPECT_EQ(pair.symbols, (std::array<std::uint32_t, 4>{0xe4, 0xc4, 0, 0})) << "the old pair is gone";
  // Only two levels usable (no third-level key now): the places above are
  // neither found nor taken.
  EXPECT_EQ(pool.readyAt(SpareKeycodes::Symbols{cjk + 2, cjk + 2}, t0 + 9ms, 2), t0 + 54ms);
  auto two = pool.lease(SpareKeycodes::Symbols{cjk + 2, cjk + 2}, t0 + 60ms, 2);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->keycode, 30);
  EXPECT_LT(two->level, 2);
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
