#pragma once

#include <memory>
#include <string>
#include <vector>

#include "manual_queue.h"
#include "support/dispatch/runtime.h"
#include "support/dispatch/scheduler.h"

namespace corvalin::testing {

// Virtual time: nothing fires until advance() moves the clock.
class VirtualScheduler final : public Scheduler {
 public:
  TimePoint now() const override { return now_; }

  // The earliest pending timer due at or before `limit`, removed and fired
  // (posted to its queue) with the clock set to its due time. False if none.
  bool fireNext(TimePoint limit);
  void setNow(TimePoint time) { now_ = time; }
  std::size_t pendingTimers() const;

 protected:
  void add(Entry entry) override;

 private:
  TimePoint now_{std::chrono::hours(1000)};
  std::uint64_t sequence_ = 0;
  std::vector<std::pair<Entry, std::uint64_t>> entries_;
};

// A whole runtime in one thread: a manual main queue, manual serial queues
// and virtual time.
class VirtualRuntime final : public QueueFactory {
 public:
  VirtualRuntime();

  Runtime runtime();
  std::shared_ptr<ManualQueue> mainQueue() const { return main_; }
  std::shared_ptr<VirtualScheduler> scheduler() const { return scheduler_; }

  QueuePtr makeSerialQueue(std::string label) override;
  // How many serial queues were made (each is a thread in the real runtime).
  std::size_t queuesMade() const { return made_; }

  // Drains every queue until all are idle.
  void runUntilIdle();
  // Moves virtual time forward, firing timers in order and draining the
  // queues after each.
  void advance(Duration duration);

 private:
  std::shared_ptr<ManualQueue> main_;
  std::shared_ptr<VirtualScheduler> scheduler_;
  std::vector<std::weak_ptr<ManualQueue>> queues_;
  std::size_t made_ = 0;
};

}  // namespace corvalin::testing
