#include "placement/display_awake.h"

#include <gtest/gtest.h>

#include <thread>

#include "counting_display_power.h"

namespace corvalin {
namespace {

using testing::CountingDisplayPower;

TEST(DisplayAwake, HoldIsIdempotentButDeclaresActivityEveryTime) {
  auto power = std::make_shared<CountingDisplayPower>();
  DisplayAwake awake(power);
  awake.hold();
  awake.hold();
  EXPECT_EQ(power->assertionNames(), std::vector<std::string>{"Corvalin: a device is streaming"});
  EXPECT_EQ(power->activities().size(), 2u);
  EXPECT_EQ(power->activities()[0], "Corvalin: a device is streaming");
  EXPECT_EQ(power->held().size(), 1u);
  EXPECT_TRUE(awake.isHolding());
}

TEST(DisplayAwake, ReleaseWithoutHoldDoesNothing) {
  auto power = std::make_shared<CountingDisplayPower>();
  DisplayAwake awake(power);
  awake.release();
  EXPECT_TRUE(power->released().empty());
}

TEST(DisplayAwake, HoldReleaseHoldTakesANewAssertion) {
  auto power = std::make_shared<CountingDisplayPower>();
  DisplayAwake awake(power);
  awake.hold();
  awake.release();
  awake.release();
  awake.hold();
  EXPECT_EQ(power->assertionNames().size(), 2u);
  EXPECT_EQ(power->released(), std::vector<std::uint32_t>{1});
  EXPECT_EQ(power->held(), std::set<std::uint32_t>{2});
}

TEST(DisplayAwake, DestructionReleases) {
  auto power = std::make_shared<CountingDisplayPower>();
  { DisplayAwake(power).hold(); }
  EXPECT_TRUE(power->held().empty());
  EXPECT_EQ(power->released().size(), 1u);
}

TEST(DisplayAwake, FailedCreationHoldsNothingAndIsRetried) {
  auto power = std::make_shared<CountingDisplayPower>();
  DisplayAwake awake(power);
  power->failCreation = true;
  awake.hold();
  EXPECT_FALSE(awake.isHolding());
  awake.release();
  EXPECT_TRUE(power->released().empty());
  power->failCreation = false;
  awake.hold();
  EXPECT_TRUE(awake.isHolding());
}

TEST(DisplayAwake, ConcurrentHoldAndReleaseKeepOneAssertionAtMost) {
  auto power = std::make_shared<CountingDisplayPower>();
  DisplayAwake awake(power);
  std::thread a([&] {
    for (int i = 0; i < 2000; ++i) awake.hold();
  });
  std::thread b([&] {
    for (int i = 0; i < 2000; ++i) awake.release();
  });
  a.join();
  b.join();
  EXPECT_LE(power->held().size(), 1u);
  EXPECT_EQ(power->held().size(), awake.isHolding() ? 1u : 0u);
  EXPECT_EQ(power->assertionNames().size(), power->released().size() + power->held().size());
}

}  // namespace
}  // namespace corvalin
