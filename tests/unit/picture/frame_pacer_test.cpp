#include "picture/frame_pacer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace corvalin {
namespace {

using namespace std::chrono_literals;
using TimePoint = FramePacer::TimePoint;

const TimePoint kStart = TimePoint{} + 1000s;

struct Picture {
  TimePoint at;
  std::chrono::nanoseconds lag;  // since the newest change it shows
};

// Feeds `changes` (in order) to a pacer and takes each picture when it is
// due, as a capture loop would; stops at `end`.
std::vector<Picture> run(FramePacer& pacer, const std::vector<TimePoint>& changes, TimePoint end) {
  std::vector<Picture> pictures;
  std::size_t next = 0;
  TimePoint newest{};
  for (;;) {
    const TimePoint upcoming = next < changes.size() ? changes[next] : end;
    if (pacer.pending() && pacer.due() <= upcoming) {
      const TimePoint at = std::max(pacer.due(), newest);
      pacer.took(at);
      pictures.push_back({at, at - newest});
      continue;
    }
    if (next >= changes.size()) break;
    newest = changes[next++];
    pacer.changed(newest);
  }
  return pictures;
}

std::vector<TimePoint> steady(double hertz, std::chrono::seconds length) {
  std::vector<TimePoint> changes;
  const auto period = std::chrono::duration<double>(1 / hertz);
  for (int i = 0; period * i < length; ++i) {
    changes.push_back(kStart + std::chrono::duration_cast<std::chrono::nanoseconds>(period * i));
  }
  return changes;
}

int mostInOneSecond(const std::vector<Picture>& pictures) {
  int most = 0;
  std::size_t first = 0;
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    while (pictures[i].at - pictures[first].at >= 1s) ++first;
    most = std::max(most, static_cast<int>(i - first + 1));
  }
  return most;
}

TEST(FramePacer, SourcesAroundTheCapKeepTheRateWithoutFallingBehind) {
  struct Case {
    double hertz;
    double minFps, maxFps;
    std::chrono::nanoseconds maxLag;
  };
  // A source a little faster than the cap (60.5 Hz) used to fall behind a
  // fixed tick by up to a whole interval; now each picture is taken when
  // its change is seen. Faster sources are held to the cap, slower ones get
  // every change at once.
  const Case cases[] = {
      {60.5, 59.0, 60.1, 0ns},     {59.0, 58.9, 59.1, 0ns},      {30.0, 29.9, 30.1, 0ns},
      {90.0, 57.0, 60.2, 16700us}, {120.0, 57.0, 60.2, 16700us}, {240.0, 57.0, 60.2, 16700us},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hertz);
    FramePacer pacer(60);
    const auto pictures = run(pacer, steady(c.hertz, 10s), kStart + 10s);
    const double fps =
        (pictures.size() - 1) / std::chrono::duration<double>(pictures.back().at - pictures.front().at).count();
    EXPECT_GE(fps, c.minFps);
    EXPECT_LE(fps, c.maxFps);
    EXPECT_LE(mostInOneSecond(pictures), 61);
    for (std::size_t i = 0; i < pictures.size(); ++i) {
      ASSERT_LE(pictures[i].lag, c.maxLag) << "picture " << i;
      if (i > 0) {
        ASSERT_GE(pictures[i].at - pictures[i - 1].at, 8333us) << "picture " << i;
      }
    }
  }
}

TEST(FramePacer, AChangeAfterAPauseIsTakenAtOnce) {
  FramePacer pacer(60);
  pacer.changed(kStart);
  EXPECT_EQ(pacer.due(), kStart);
  pacer.took(kStart);
  EXPECT_FALSE(pacer.pending());
  pacer.changed(kStart + 3s);
  EXPECT_EQ(pacer.due(), kStart + 3s);
}

TEST(FramePacer, AChangeRightAfterAPictureWaitsForTheNextOne) {
  FramePacer pacer(60);
  pacer.changed(kStart);
  pacer.took(kStart);
  pacer.changed(kStart + 1ms);
  EXPECT_EQ(pacer.due(), kStart + 1ms + 16666666ns);
}

TEST(FramePacer, AWaitingChangeIsTakenAnIntervalLaterWhenNoNewerOneComes) {
  FramePacer pacer(60);
  // Two pictures half an interval apart use the bucket up (1.5 → 0.5 → 0).
  pacer.changed(kStart);
  pacer.took(kStart);
  pacer.changed(kStart + 8400us);
  ASSERT_EQ(pacer.due(), kStart + 8400us);
  pacer.took(kStart + 8400us);
  // Short of credit: a change waits for a newer one, at most an interval.
  pacer.changed(kStart + 10ms);
  EXPECT_EQ(pacer.due(), kStart + 10ms + 16666666ns);
  // A newer change once the bucket holds a picture again is taken at once.
  pacer.changed(kStart + 26ms);
  EXPECT_EQ(pacer.due(), kStart + 26ms);
  // Without one, the last change of a burst still gets its picture.
  FramePacer quiet(60);
  quiet.changed(kStart);
  quiet.took(kStart);
  quiet.changed(kStart + 8400us);
  quiet.took(kStart + 8400us);
  quiet.changed(kStart + 10ms);
  const auto pictures = run(quiet, {}, kStart + 1s);
  ASSERT_EQ(pictures.size(), 1u);
  EXPECT_EQ(pictures[0].at, kStart + 10ms + 16666666ns);
}

TEST(FramePacer, TheRateFollowsTheConfiguration) {
  FramePacer pacer(60);
  pacer.setRate(10);
  const auto pictures = run(pacer, steady(60, 5s), kStart + 5s);
  const double fps =
      (pictures.size() - 1) / std::chrono::duration<double>(pictures.back().at - pictures.front().at).count();
  EXPECT_GE(fps, 9.5);
  EXPECT_LE(fps, 10.5);
}

}  // namespace
}  // namespace corvalin
