#include "impairment.h"

#include <gtest/gtest.h>

namespace corvalin::relay {
namespace {

using std::chrono::milliseconds;

const TimePoint kStart = TimePoint{} + std::chrono::hours(1);

TEST(ImpairedLink, AnUntouchedProfileDeliversEveryPacketAtOnce) {
  ImpairedLink link({}, 7, kStart);
  for (int i = 0; i < 1000; ++i) {
    const TimePoint now = kStart + milliseconds(i);
    const Verdict verdict = link.admit(now, 1200);
    ASSERT_EQ(verdict.fate, Fate::delivered);
    EXPECT_EQ(verdict.deliverAt, now);
  }
  EXPECT_EQ(link.counters().delivered, 1000u);
}

TEST(ImpairedLink, TheSameSeedGivesTheSameVerdictsAndAnotherSeedOthers) {
  ImpairmentProfile profile;
  profile.lossRate = 0.05;
  profile.burstLossRate = 0.03;
  profile.delay = milliseconds(15);
  profile.jitter = milliseconds(5);
  profile.reorderRate = 0.01;
  auto run = [&](std::uint64_t seed) {
    ImpairedLink link(profile, seed, kStart);
    std::vector<std::pair<int, TimePoint>> verdicts;
    for (int i = 0; i < 5000; ++i) {
      const Verdict v = link.admit(kStart + std::chrono::microseconds(200 * i), 1000);
      verdicts.emplace_back(static_cast<int>(v.fate), v.deliverAt);
    }
    return verdicts;
  };
  EXPECT_EQ(run(42), run(42));
  EXPECT_NE(run(42), run(43));
}

TEST(ImpairedLink, RandomLossComesCloseToItsRate) {
  ImpairmentProfile profile;
  profile.lossRate = 0.01;
  ImpairedLink link(profile, 3, kStart);
  const int packets = 200000;
  for (int i = 0; i < packets; ++i) link.admit(kStart + std::chrono::microseconds(i), 1200);
  const double share = static_cast<double>(link.counters().randomLoss) / packets;
  EXPECT_NEAR(share, 0.01, 0.001);
  EXPECT_EQ(link.counters().burstLoss, 0u);
}

TEST(ImpairedLink, BurstsHaveTheirLengthAndTheLongRunShare) {
  ImpairmentProfile profile;
  profile.burstLossRate = 0.03;
  profile.burstMin = 3;
  profile.burstMax = 10;
  ImpairedLink link(profile, 11, kStart);
  const int packets = 300000;
  std::vector<int> bursts;
  int run = 0;
  for (int i = 0; i < packets; ++i) {
    const bool lost = link.admit(kStart + std::chrono::microseconds(i), 1200).fate == Fate::burstLoss;
    if (lost) {
      ++run;
    } else if (run > 0) {
      bursts.push_back(run);
      run = 0;
    }
  }
  ASSERT_GT(bursts.size(), 500u);
  // Two bursts may touch (a new one starting right after one ends), so a
  // run is a whole number of bursts: never shorter than the shortest.
  for (int length : bursts) EXPECT_GE(length, 3);
  const double share = static_cast<double>(link.counters().burstLoss) / packets;
  EXPECT_NEAR(share, 0.03, 0.004);
  int longest = *std::max_element(bursts.begin(), bursts.end());
  EXPECT_GE(longest, 10);
}

TEST(ImpairedLink, ABottleneckSpacesPacketsAndDropsAtTheTailOfAFullQueue) {
  ImpairmentProfile profile;
  profile.rateBitsPerSecond = 10e6;  // a 1250-byte packet takes 1 ms
  profile.queueLimit = milliseconds(50);
  profile.delay = milliseconds(5);
  ImpairedLink link(profile, 1, kStart);
  std::vector<Verdict> verdicts;
  for (int i = 0; i < 100; ++i) verdicts.push_back(link.admit(kStart, 1250));
  int delivered = 0;
  for (int i = 0; i < 100; ++i) {
    if (verdicts[i].fate != Fate::delivered) {
      EXPECT_EQ(verdicts[i].fate, Fate::queueFull);
      EXPECT_GE(i, 50);
      continue;
    }
    ++delivered;
    EXPECT_EQ(verdicts[i].deliverAt, kStart + milliseconds(i + 1) + milliseconds(5)) << i;
  }
  EXPECT_EQ(delivered, 51);  // waits of 0 … 50 ms are within the queue
  // Once the queue has drained, packets pass again.
  EXPECT_EQ(link.admit(kStart + milliseconds(200), 1250).fate, Fate::delivered);
}

TEST(ImpairedLink, JitterStaysWithinItsBoundsAndKeepsOrderWhileReorderingOvertakes) {
  ImpairmentProfile profile;
  profile.delay = milliseconds(15);
  profile.jitter = milliseconds(3);
  ImpairedLink inOrder(profile, 5, kStart);
  TimePoint last{};
  for (int i = 0; i < 2000; ++i) {
    const TimePoint now = kStart + milliseconds(i);
    const Verdict v = inOrder.admit(now, 100);
    EXPECT_GE(v.deliverAt, now + milliseconds(12));
    EXPECT_LE(v.deliverAt, std::max(now + milliseconds(18), last));
    EXPECT_GE(v.deliverAt, last);
    last = v.deliverAt;
  }
  profile.jitter = {};
  profile.reorderRate = 0.1;
  profile.reorderDelay = milliseconds(10);
  ImpairedLink reordering(profile, 5, kStart);
  int overtaken = 0;
  TimePoint held{};
  for (int i = 0; i < 2000; ++i) {
    const Verdict v = reordering.admit(kStart + milliseconds(i), 100);
    if (v.deliverAt < held) ++overtaken;
    held = std::max(held, v.deliverAt);
  }
  EXPECT_GT(overtaken, 100);
  EXPECT_NEAR(static_cast<double>(reordering.counters().reordered), 200, 60);
}

TEST(ImpairedLink, AnOutageDropsEverythingInsideItOnly) {
  ImpairmentProfile profile;
  profile.outages.push_back({milliseconds(1000), milliseconds(3000)});
  ImpairedLink link(profile, 9, kStart);
  EXPECT_EQ(link.admit(kStart + milliseconds(999), 100).fate, Fate::delivered);
  EXPECT_EQ(link.admit(kStart + milliseconds(1000), 100).fate, Fate::outage);
  EXPECT_EQ(link.admit(kStart + milliseconds(3999), 100).fate, Fate::outage);
  EXPECT_EQ(link.admit(kStart + milliseconds(4000), 100).fate, Fate::delivered);
  EXPECT_EQ(link.counters().outage, 2u);
}

}  // namespace
}  // namespace corvalin::relay
