#include "media/keyframe_gate.h"

#include <gtest/gtest.h>

namespace corvalin {
namespace {

using std::chrono::milliseconds;

const TimePoint kStart = TimePoint{} + std::chrono::hours(1);
const Duration kRtt = milliseconds(30);

TEST(KeyframeGate, OneKeyFrameInFlightAndRequestsThatCrossedItAreNotAnsweredAgain) {
  KeyframeGate gate;
  EXPECT_TRUE(gate.shouldAnswer(kStart, kRtt));
  // The device asks again before the key frame is even out: coalesced.
  EXPECT_FALSE(gate.shouldAnswer(kStart + milliseconds(5), kRtt));
  gate.keyframeSent(kStart + milliseconds(20));
  // Requests sent before that key frame could have reached the device.
  EXPECT_FALSE(gate.shouldAnswer(kStart + milliseconds(40), kRtt));
  EXPECT_FALSE(gate.shouldAnswer(kStart + milliseconds(79), kRtt));
  // One that comes later means the key frame did not arrive whole.
  EXPECT_TRUE(gate.shouldAnswer(kStart + milliseconds(81), kRtt));
}

TEST(KeyframeGate, AForcedKeyFrameThatNeverComesOutHoldsRequestsBackOnlyForAWhile) {
  KeyframeGate gate;
  ASSERT_TRUE(gate.shouldAnswer(kStart, kRtt));
  EXPECT_FALSE(gate.shouldAnswer(kStart + KeyframeGate::kMaxPending - milliseconds(1), kRtt));
  EXPECT_TRUE(gate.shouldAnswer(kStart + KeyframeGate::kMaxPending, kRtt));
}

TEST(KeyframeGate, AKeyFrameTheStreamSentByItselfCountsToo) {
  KeyframeGate gate;
  gate.keyframeSent(kStart);  // the stream's first picture
  EXPECT_FALSE(gate.shouldAnswer(kStart + milliseconds(10), milliseconds(100)));
  EXPECT_TRUE(gate.shouldAnswer(kStart + milliseconds(131), milliseconds(100)));
}

}  // namespace
}  // namespace corvalin
