#include "media/video_rate_controller.h"

#include <gtest/gtest.h>

#include <vector>

namespace corvalin {
namespace {

using std::chrono::milliseconds;

const TimePoint kStart = TimePoint{} + std::chrono::hours(1);
constexpr std::int64_t kMax = 16'000'000;
const Duration kTick = milliseconds(10);  // a picture every 10 ms or so

// A path in virtual time: each tick sends `perTick` datagrams and loses
// `lostPerTick` of them; the round trip is `rtt` over a base of `minRtt`.
struct Path {
  VideoRateController controller;
  TimePoint now = kStart;
  PathState state{milliseconds(30), milliseconds(30), 0, 0, 0, 0, 0};
  std::int64_t target = 0;

  void run(Duration length, std::uint64_t perTick, std::uint64_t lostPerTick) {
    for (const TimePoint end = now + length; now < end; now += kTick) {
      state.datagramsSent += perTick;
      state.datagramsLost += lostPerTick;
      target = controller.update(now, state, kMax);
    }
  }
};

TEST(VideoRateController, StartsAtTheMaximumAndStaysThereOnACleanPath) {
  Path path;
  path.run(std::chrono::seconds(5), 15, 0);
  EXPECT_EQ(path.target, kMax);
  EXPECT_EQ(path.controller.decreases(), 0u);
  // Without any word from the transport the maximum holds too.
  VideoRateController blind;
  EXPECT_EQ(blind.update(kStart, std::nullopt, kMax), kMax);
}

TEST(VideoRateController, HeavyLossLowersTheRateWithinOneRoundTrip) {
  Path path;
  path.run(std::chrono::seconds(1), 15, 0);
  ASSERT_EQ(path.target, kMax);
  // The link goes away, or a bottleneck's queue overflows: most of what is
  // sent is lost.
  const TimePoint lossStarts = path.now;
  while (path.target == kMax && path.now < lossStarts + std::chrono::seconds(1)) path.run(kTick, 15, 10);
  EXPECT_LE(path.now - lossStarts, path.state.smoothedRtt);
  EXPECT_EQ(path.target, static_cast<std::int64_t>(kMax * VideoRateController::kDecrease));
  // Not once per report: at most once per round trip.
  path.run(path.state.smoothedRtt - kTick, 15, 10);
  EXPECT_EQ(path.controller.decreases(), 1u);
}

TEST(VideoRateController, AGrowingQueueLowersTheRateAndTheDeliveryRateBoundsIt) {
  Path path;
  path.run(std::chrono::seconds(1), 15, 0);
  path.state.smoothedRtt = milliseconds(80);  // 50 ms queued over a 30 ms path
  path.state.deliveryRate = 1'000'000;        // 8 Mbit/s arrive
  path.run(kTick, 15, 0);
  EXPECT_EQ(path.target, static_cast<std::int64_t>(8'000'000 * VideoRateController::kDeliveredShare));
}

TEST(VideoRateController, DatagramsGoingStaleBeforeTheWindowLetsThemOutLowerTheRateToWhatItCarries) {
  Path path;
  path.state.congestionWindow = 30'000;  // 8 Mbit/s at 30 ms
  path.run(std::chrono::seconds(1), 15, 0);
  ASSERT_EQ(path.target, kMax);
  // One stale datagram is enough, at the next picture: nothing was lost on
  // the path, the host sends more than its window carries.
  path.state.datagramsExpired += 1;
  path.run(kTick, 15, 0);
  EXPECT_EQ(path.target, static_cast<std::int64_t>(8'000'000 * VideoRateController::kDeliveredShare));
  EXPECT_EQ(path.controller.decreases(), 1u);
}

struct LossCase {
  const char* name;
  std::uint64_t lostPerWindow;  // of 45 sent in each 30 ms round trip
  int queueMs;                  // smoothed round trip above the smallest
  bool lowers;
};

TEST(VideoRateController, WhichLossAndQueueingLowerTheRate) {
  const LossCase cases[] = {
      {"1 % random loss, no queue", 1, 0, false},         {"a burst of 10 in a round trip, no queue", 10, 0, false},
      {"a tenth lost, jitter only", 6, 5, false},         {"a queue well beyond the path's jitter", 0, 40, true},
      {"a tenth lost while a queue starts", 6, 15, true}, {"most lost (an outage, an overflowing queue)", 30, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Path path;
    path.state.smoothedRtt = milliseconds(30 + c.queueMs);
    for (int window = 0; window < 20; ++window) {
      path.run(milliseconds(20), 15, 0);
      path.run(kTick, 15, c.lostPerWindow);
    }
    EXPECT_EQ(path.controller.decreases() > 0, c.lowers);
    EXPECT_EQ(path.target < kMax, c.lowers);
  }
}

TEST(VideoRateController, AfterCongestionTheRateRisesGraduallyToTheMaximum) {
  Path path;
  path.run(std::chrono::seconds(1), 15, 0);
  // Congestion long enough to reach the floor.
  path.run(std::chrono::seconds(2), 15, 8);
  ASSERT_EQ(path.target, VideoRateController::floorFor(kMax));
  // Clean again: nothing for the hold (counted from the last round trip
  // judged congested), then small steps.
  path.run(VideoRateController::kHoldAfterCongestion - path.state.smoothedRtt, 15, 0);
  EXPECT_EQ(path.target, VideoRateController::floorFor(kMax));
  std::int64_t previous = path.target;
  std::vector<std::int64_t> steps;
  while (path.target < kMax && path.now < kStart + std::chrono::minutes(1)) {
    path.run(kTick, 15, 0);
    if (path.target != previous) {
      EXPECT_GT(path.target, previous);
      EXPECT_LE(static_cast<double>(path.target), static_cast<double>(previous) * VideoRateController::kIncrease + 1);
      steps.push_back(path.target);
      previous = path.target;
    }
  }
  EXPECT_EQ(path.target, kMax);
  // From 1 to 16 Mbit/s takes several seconds, not one jump.
  EXPECT_GE(steps.size(), 30u);
}

struct BoundsCase {
  const char* name;
  std::int64_t max;
  std::int64_t floor;
};

TEST(VideoRateController, BoundsHoldForEveryMaximum) {
  const BoundsCase cases[] = {
      {"1080p", 16'000'000, 1'000'000},
      {"4K", 80'000'000, 5'000'000},
      {"a maximum below the readable floor", 500'000, 500'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(VideoRateController::floorFor(c.max), c.floor);
    VideoRateController controller;
    PathState state{milliseconds(30), milliseconds(30), 0, 0, 0, 1, 0};  // 8 bit/s delivered: below any floor
    TimePoint now = kStart;
    std::int64_t lowest = c.max, highest = 0;
    for (int i = 0; i < 500; ++i, now += kTick) {
      state.datagramsSent += 10;
      state.datagramsLost += i < 300 ? 10 : 0;
      const auto target = controller.update(now, state, c.max);
      lowest = std::min(lowest, target);
      highest = std::max(highest, target);
    }
    EXPECT_EQ(lowest, c.floor);
    EXPECT_LE(highest, c.max);
    // A smaller maximum (a smaller window) applies at once.
    EXPECT_LE(controller.update(now, state, c.max / 2), c.max / 2);
  }
}

}  // namespace
}  // namespace corvalin
