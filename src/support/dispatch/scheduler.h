#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

#include "support/dispatch/queue.h"

namespace corvalin {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;
using Duration = Clock::duration;

// Handle of a scheduled timer. Cancels the timer when cancelled, reset or
// destroyed. Cancelling from the timer's own queue guarantees the task does
// not run afterwards; from another queue a run already under way finishes.
class [[nodiscard]] Timer {
 public:
  Timer() = default;
  explicit Timer(std::shared_ptr<std::atomic<bool>> cancelled) : cancelled_(std::move(cancelled)) {}
  ~Timer() { cancel(); }

  Timer(Timer&& other) noexcept = default;
  Timer& operator=(Timer&& other) noexcept {
    if (this != &other) {
      cancel();
      cancelled_ = std::move(other.cancelled_);
    }
    return *this;
  }
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  void cancel() {
    if (cancelled_) cancelled_->store(true);
    cancelled_.reset();
  }
  bool isScheduled() const { return cancelled_ && !cancelled_->load(); }

 private:
  std::shared_ptr<std::atomic<bool>> cancelled_;
};

// Source of time and delayed work. Everything that waits goes through one,
// so tests can run 10-, 30- and 120-second rules in virtual time.
class Scheduler {
 public:
  virtual ~Scheduler() = default;

  virtual TimePoint now() const = 0;

  // Posts `task` to `queue` once, after `delay`. Nothing runs if the queue is
  // gone by then.
  Timer after(const QueuePtr& queue, Duration delay, Task task);

  // Posts `task` to `queue` every `interval`, first after one interval.
  Timer every(const QueuePtr& queue, Duration interval, Task task);

 protected:
  struct Entry {
    TimePoint due;
    Duration interval{};  // zero for one-shot timers
    std::weak_ptr<Queue> queue;
    std::shared_ptr<Task> task;
    std::shared_ptr<std::atomic<bool>> cancelled;
  };

  virtual void add(Entry entry) = 0;

  // Posts an entry that fell due to its queue; returns the follow-up entry
  // of a repeating timer, if any.
  static std::optional<Entry> fire(Entry entry);
};

using SchedulerPtr = std::shared_ptr<Scheduler>;

}  // namespace corvalin
