#include "support/dispatch/queue_check.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "manual_queue.h"
#include "support/dispatch/main_queue.h"
#include "support/dispatch/serial_queue.h"

namespace corvalin::testing {
namespace {

using namespace std::chrono_literals;

// A class that belongs to one queue, checked the way product classes are.
class Owned {
 public:
  explicit Owned(QueuePtr queue) : queue_(std::move(queue)) {}
  int touch() {
    CORVALIN_DCHECK_ON(queue_);
    return ++touched_;
  }

 private:
  QueuePtr queue_;
  int touched_ = 0;
};

// ---- isCurrent, which the check relies on -----------------------------------

TEST(ManualQueue, IsCurrentOnlyInsideItsOwnTasksOnTheRunningThread) {
  auto queue = std::make_shared<ManualQueue>("test.manual");
  auto other = std::make_shared<ManualQueue>("test.other");
  EXPECT_FALSE(queue->isCurrent());
  bool inside = false;
  bool otherInside = true;
  bool fromAnotherThread = true;
  queue->post([&] {
    inside = queue->isCurrent();
    otherInside = other->isCurrent();
    std::thread([&] { fromAnotherThread = queue->isCurrent(); }).join();
  });
  EXPECT_EQ(queue->drain(), 1u);
  EXPECT_TRUE(inside);
  EXPECT_FALSE(otherInside);
  EXPECT_FALSE(fromAnotherThread);
  EXPECT_FALSE(queue->isCurrent());
}

TEST(ManualQueue, NestedDrainKeepsTheOuterTaskCurrent) {
  auto queue = std::make_shared<ManualQueue>("test.nested");
  bool afterNested = false;
  queue->post([&] {
    queue->post([] {});
    queue->drain();
    afterNested = queue->isCurrent();
  });
  queue->drain();
  EXPECT_TRUE(afterNested);
  EXPECT_FALSE(queue->isCurrent());
}

TEST(ManualQueue, RunNowRunsAtOnceAsOneOfItsTasks) {
  auto queue = std::make_shared<ManualQueue>("test.now");
  std::vector<std::string> order;
  queue->post([&] { order.push_back("queued"); });
  queue->runNow([&] {
    EXPECT_TRUE(queue->isCurrent());
    order.push_back("now");
  });
  EXPECT_FALSE(queue->isCurrent());
  EXPECT_EQ(queue->pending(), 1u);  // the queued task still waits its turn
  queue->drain();
  EXPECT_EQ(order, (std::vector<std::string>{"now", "queued"}));
}

// ---- the check passes on the owning queue -----------------------------------

TEST(QueueCheck, PassesInsideTasksOfEveryKindOfQueue) {
  auto manual = std::make_shared<ManualQueue>("test.manual");
  Owned onManual(manual);
  manual->runNow([&] { EXPECT_EQ(onManual.touch(), 1); });

  auto serial = SerialQueue::create("test.serial");
  Owned onSerial(serial);
  int touched = 0;
  serial->sync([&] { touched = onSerial.touch(); });
  EXPECT_EQ(touched, 1);

  auto main = MainQueue::shared();
  Owned onMain(main);
  touched = 0;
  main->post([&] { touched = onMain.touch(); });
  EXPECT_TRUE(main->runUntil([&] { return touched == 1; }, 5000ms));
}

// Debug builds evaluate the queue expression once; release builds compile
// the check out and never evaluate it.
TEST(QueueCheck, EvaluatesItsArgumentOnlyInDebugBuilds) {
  auto queue = std::make_shared<ManualQueue>("test.eval");
  int evaluated = 0;
  auto queueOf = [&] {
    ++evaluated;
    return queue;
  };
  queue->runNow([&] { CORVALIN_DCHECK_ON(queueOf()); });
#ifdef NDEBUG
  EXPECT_EQ(evaluated, 0);
#else
  EXPECT_EQ(evaluated, 1);
#endif
}

// ---- the check fires on a call from the wrong place --------------------------

TEST(QueueCheckDeathTest, WrongQueueCallLogsTheQueueAndThePlaceThenAborts) {
#ifdef NDEBUG
  GTEST_SKIP() << "the queue check is compiled out of release builds";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto owner = SerialQueue::create("test.owner");
  auto stranger = SerialQueue::create("test.stranger");
  Owned owned(owner);
  const std::string where = "must run on queue 'test.owner'; called on thread '";
  // From the test's own thread, outside any queue.
  EXPECT_DEATH(owned.touch(), "queue check failed: touch \\(.*queue_check_test.cpp:[0-9]+\\) " + where);
  // From a task of another queue.
  EXPECT_DEATH(stranger->sync([&] { owned.touch(); }), where + "test.stranger'");
  // A class that was never given its queue.
  Owned orphan(nullptr);
  EXPECT_DEATH(orphan.touch(), "touch .* must run on a queue, but it has none");
#endif
}

}  // namespace
}  // namespace corvalin::testing
