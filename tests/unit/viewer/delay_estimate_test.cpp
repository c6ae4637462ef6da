#include "viewer/delay_estimate.h"

#include <gtest/gtest.h>

namespace corvalin::viewer {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kMs = 1'000'000;  // nanoseconds
constexpr std::int64_t t0 = 5'000 * kMs;

TEST(DelayEstimate, HalfTheRoundTripPlusTheMeanTimeOnThisDevice) {
  DelayEstimate estimate;
  // First datagram at t, drawn 4 ms and 8 ms later: 6 ms here, 10 ms on the way.
  estimate.drawn(t0, t0 + 4 * kMs);
  estimate.drawn(t0 + 16 * kMs, t0 + 24 * kMs);
  const auto millis = estimate.takeMillis(20ms);
  ASSERT_TRUE(millis);
  EXPECT_DOUBLE_EQ(*millis, 16.0);
  // Each period counts only its own pictures.
  estimate.drawn(t0 + 40 * kMs, t0 + 41 * kMs);
  EXPECT_DOUBLE_EQ(estimate.takeMillis(3ms).value_or(-1), 2.5);
}

TEST(DelayEstimate, NothingToShowWithoutARoundTripOrAPicture) {
  DelayEstimate estimate;
  EXPECT_FALSE(estimate.takeMillis(20ms));  // no picture
  estimate.drawn(t0, t0 + 4 * kMs);
  EXPECT_FALSE(estimate.takeMillis(std::nullopt));  // not measured yet
  EXPECT_FALSE(estimate.takeMillis(20ms));          // that picture was in the last period
  estimate.drawn(t0, t0 + 4 * kMs);
  EXPECT_FALSE(estimate.takeMillis(0us));  // no sample is not a zero round trip
}

TEST(DelayEstimate, PicturesWithoutTimedArrivalAreLeftOut) {
  DelayEstimate estimate;
  estimate.drawn(0, t0);              // arrival not timed
  estimate.drawn(t0 + 10 * kMs, t0);  // drawn "before" it came
  estimate.drawn(t0, t0 + 2 * kMs);   // the one that counts
  EXPECT_DOUBLE_EQ(estimate.takeMillis(2ms).value_or(-1), 3.0);
  estimate.drawn(0, t0);
  EXPECT_FALSE(estimate.takeMillis(2ms));
}

}  // namespace
}  // namespace corvalin::viewer
