#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/dispatch/main_queue.h"
#include "support/dispatch/pending_queue.h"
#include "support/dispatch/serial_queue.h"
#include "support/dispatch/system_scheduler.h"
#include "support/dispatch/weak.h"
#include "virtual_runtime.h"

using namespace std::chrono_literals;

namespace corvalin {
namespace {

TEST(SerialQueue, RunsTasksOneAtATimeInPostingOrderFromManyThreads) {
  auto queue = SerialQueue::create("test.order");
  std::vector<int> seen;
  std::atomic<int> running{0};
  bool overlapped = false;
  constexpr int kThreads = 4, kPerThread = 500;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        queue->post([&, value = t * kPerThread + i] {
          if (running.fetch_add(1) != 0) overlapped = true;
          seen.push_back(value);
          running.fetch_sub(1);
        });
      }
    });
  }
  for (auto& poster : posters) poster.join();
  queue->sync([] {});
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(seen.size(), size_t{kThreads * kPerThread});
  // Per poster, its own tasks keep their order.
  for (int t = 0; t < kThreads; ++t) {
    int last = -1;
    for (int value : seen) {
      if (value / kPerThread != t) continue;
      EXPECT_GT(value, last);
      last = value;
    }
  }
}

TEST(SerialQueue, SyncOnItselfThrowsInsteadOfDeadlocking) {
  auto queue = SerialQueue::create("test.sync");
  bool threw = false;
  queue->sync([&] {
    EXPECT_TRUE(queue->isCurrent());
    try {
      queue->sync([] {});
    } catch (const std::logic_error&) {
      threw = true;
    }
  });
  EXPECT_TRUE(threw);
  EXPECT_FALSE(queue->isCurrent());
}

TEST(SerialQueue, PendingTasksRunBeforeTheQueueGoesAway) {
  std::atomic<int> ran{0};
  {
    auto queue = SerialQueue::create("test.drain");
    for (int i = 0; i < 100; ++i) queue->post([&] { ran++; });
  }
  EXPECT_EQ(ran.load(), 100);
}

TEST(SerialQueue, LastReferenceDroppedByItsOwnTaskIsSafe) {
  std::promise<void> done;
  {
    auto queue = SerialQueue::create("test.self");
    auto* raw = queue.get();
    raw->post([queue = std::move(queue), &done]() mutable {
      queue.reset();  // may destroy the queue from its own thread
      done.set_value();
    });
  }
  EXPECT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
}

TEST(SystemScheduler, OneShotFiresOnceAndCancelledTimersNever) {
  auto scheduler = std::make_shared<SystemScheduler>();
  auto queue = SerialQueue::create("test.timers");
  std::atomic<int> fired{0}, cancelled{0};
  Timer keep = scheduler->after(queue, 20ms, [&] { fired++; });
  Timer drop = scheduler->after(queue, 20ms, [&] { cancelled++; });
  drop.cancel();
  {
    Timer scoped = scheduler->after(queue, 20ms, [&] { cancelled++; });
  }  // destroyed = cancelled
  std::this_thread::sleep_for(150ms);
  queue->sync([] {});
  EXPECT_EQ(fired.load(), 1);
  EXPECT_EQ(cancelled.load(), 0);
  EXPECT_FALSE(keep.isScheduled());
}

TEST(SystemScheduler, RepeatingTimerStopsWhenCancelledFromItsQueue) {
  auto scheduler = std::make_shared<SystemScheduler>();
  auto queue = SerialQueue::create("test.repeat");
  std::atomic<int> ticks{0};
  Timer timer;
  std::promise<void> third;
  queue->sync([&] {
    timer = scheduler->every(queue, 5ms, [&] {
      if (++ticks == 3) {
        timer.cancel();
        third.set_value();
      }
    });
  });
  ASSERT_EQ(third.get_future().wait_for(5s), std::future_status::ready);
  std::this_thread::sleep_for(50ms);
  queue->sync([] {});
  EXPECT_EQ(ticks.load(), 3);
}

TEST(VirtualTime, TimersFireInDueOrderOnlyWhenTimeAdvances) {
  testing::VirtualRuntime virtualTime;
  auto runtime = virtualTime.runtime();
  auto queue = runtime.queues->makeSerialQueue("session");
  std::vector<std::string> order;
  Timer hello = runtime.scheduler->after(queue, 15s, [&] { order.push_back("hello 15s"); });
  Timer handshake = runtime.scheduler->after(queue, 10s, [&] { order.push_back("handshake 10s"); });
  Timer late = runtime.scheduler->after(queue, 120s, [&] { order.push_back("expiry 120s"); });
  Timer tick = runtime.scheduler->every(runtime.main, 1s, [&] { order.push_back("tick"); });

  virtualTime.advance(9s);
  EXPECT_EQ(std::count(order.begin(), order.end(), "tick"), 9);
  EXPECT_EQ(std::count(order.begin(), order.end(), "handshake 10s"), 0);
  tick.cancel();
  order.clear();
  virtualTime.advance(6s);
  EXPECT_EQ(order, (std::vector<std::string>{"handshake 10s", "hello 15s"}));
  late.cancel();
  virtualTime.advance(200s);
  EXPECT_EQ(order.size(), 2u);
}

TEST(VirtualTime, TimersScheduledByTimersUseTheVirtualClock) {
  testing::VirtualRuntime virtualTime;
  auto runtime = virtualTime.runtime();
  std::vector<TimePoint> firedAt;
  const TimePoint start = runtime.scheduler->now();
  Timer second;
  Timer first = runtime.scheduler->after(runtime.main, 1s, [&] {
    firedAt.push_back(runtime.scheduler->now());
    second = runtime.scheduler->after(runtime.main, 700ms, [&] { firedAt.push_back(runtime.scheduler->now()); });
  });
  virtualTime.advance(2s);
  ASSERT_EQ(firedAt.size(), 2u);
  EXPECT_EQ(firedAt[0] - start, 1s);
  EXPECT_EQ(firedAt[1] - start, 1700ms);
}

TEST(VirtualTime, TimerOfAGoneQueueDoesNothing) {
  testing::VirtualRuntime virtualTime;
  auto runtime = virtualTime.runtime();
  int fired = 0;
  auto queue = runtime.queues->makeSerialQueue("short-lived");
  Timer timer = runtime.scheduler->after(queue, 1s, [&] { fired++; });
  queue.reset();
  virtualTime.advance(5s);
  EXPECT_EQ(fired, 0);
}

struct Owner : std::enable_shared_from_this<Owner> {
  int calls = 0;
};

TEST(Weakly, CallbackDoesNothingOnceTheOwnerIsGone) {
  auto owner = std::make_shared<Owner>();
  auto callback = weakly(owner, [](Owner& self, int amount) { self.calls += amount; });
  callback(2);
  EXPECT_EQ(owner->calls, 2);
  std::weak_ptr<Owner> watch = owner;
  owner.reset();
  EXPECT_TRUE(watch.expired());
  callback(5);  // must not touch freed memory (ASan checks)
}

TEST(PendingQueue, HoldsTasksUntilStartedThenRunsFirstAndTheRestInOrder) {
  testing::VirtualRuntime virtualTime;
  auto queue = virtualTime.runtime().queues->makeSerialQueue("late");
  PendingQueue pending;
  std::vector<int> seen;
  pending.post([&] { seen.push_back(1); });
  pending.post([&] { seen.push_back(2); });
  EXPECT_FALSE(pending.queue());
  virtualTime.runUntilIdle();
  EXPECT_TRUE(seen.empty());
  EXPECT_TRUE(pending.start(queue, [&] { seen.push_back(0); }));
  EXPECT_FALSE(pending.start(queue, [&] { seen.push_back(-1); }));  // only once
  pending.post([&] { seen.push_back(3); });
  virtualTime.runUntilIdle();
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(pending.queue(), queue);
}

TEST(MainQueue, RunsPostedTasksInOrderOnTheGLibContext) {
  auto main = MainQueue::shared();
  std::vector<int> seen;
  std::thread other([&] {
    for (int i = 0; i < 50; ++i)
      main->post([&, i] {
        EXPECT_TRUE(main->isCurrent());
        seen.push_back(i);
      });
  });
  other.join();
  EXPECT_TRUE(main->runUntil([&] { return seen.size() == 50; }, 5000ms));
  for (int i = 0; i < 50; ++i) EXPECT_EQ(seen[i], i);
  EXPECT_FALSE(main->isCurrent());
}

}  // namespace
}  // namespace corvalin
