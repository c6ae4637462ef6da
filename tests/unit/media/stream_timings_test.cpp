#include "media/stream_timings.h"

#include <gtest/gtest.h>

#include "media/stage_histogram.h"

namespace corvalin {
namespace {

TEST(StageHistogram, PercentilesComeFromTheBinsAndTheLongestIsKept) {
  StageHistogram empty;
  EXPECT_EQ(empty.percentileMs(0.5), 0);

  StageHistogram h;
  // 98 short ones (1.0x ms), one of 30 ms, one of 250 ms (beyond the bins).
  for (int i = 0; i < 98; ++i) h.record(1'000'000 + i * 100);
  h.record(30'000'000);
  h.record(250'000'000);
  h.record(-5);  // a clock that went back counts as zero
  EXPECT_EQ(h.count(), 101u);
  EXPECT_DOUBLE_EQ(h.percentileMs(0.5), 1.1);
  EXPECT_DOUBLE_EQ(h.percentileMs(0.98), 1.1);
  EXPECT_DOUBLE_EQ(h.percentileMs(0.99), 30.1);  // the upper edge of its bin
  EXPECT_DOUBLE_EQ(h.percentileMs(1.0), 250.0);
  EXPECT_DOUBLE_EQ(h.maxMs(), 250.0);
}

TEST(StreamTimings, StagesNeedBothEndsStampedAndTheSummaryNamesEach) {
  struct Case {
    FrameTimes times;
    std::int64_t sent;
    const char* summary;
  };
  const Case cases[] = {
      {{1'000'000, 3'000'000, 8'000'000, 8'100'000, 14'000'000},
       14'500'000,
       "1 frames, capture p50 2.0 / p99 2.0 ms, convert p50 5.0 / p99 5.0, encode p50 6.0 / p99 6.0, send p50 0.5 / "
       "p99 0.5"},
      // A picture encoded again has no capture stamps: only encode and send.
      {{0, 0, 8'000'000, 8'100'000, 10'000'000},
       10'300'000,
       "1 frames, encode p50 2.0 / p99 2.0 ms, send p50 0.3 / p99 0.3"},
      {{}, 0, "1 frames"},
  };
  for (const Case& c : cases) {
    StreamTimings timings;
    timings.record(c.times, c.sent);
    EXPECT_EQ(timings.frames(), 1u);
    EXPECT_EQ(timings.summary(), c.summary);
  }
  EXPECT_EQ(StreamTimings().summary(), "0 frames");
}

}  // namespace
}  // namespace corvalin
