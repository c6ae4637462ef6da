#include "support/dispatch/scheduler.h"

#include <optional>

namespace corvalin {

Timer Scheduler::after(const QueuePtr& queue, Duration delay, Task task) {
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  add(Entry{now() + delay, Duration::zero(), queue, std::make_shared<Task>(std::move(task)), cancelled});
  return Timer(cancelled);
}

Timer Scheduler::every(const QueuePtr& queue, Duration interval, Task task) {
  if (interval <= Duration::zero()) interval = std::chrono::milliseconds(1);
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  add(Entry{now() + interval, interval, queue, std::make_shared<Task>(std::move(task)), cancelled});
  return Timer(cancelled);
}

std::optional<Scheduler::Entry> Scheduler::fire(Entry entry) {
  if (entry.cancelled->load()) return std::nullopt;
  auto queue = entry.queue.lock();
  if (!queue) return std::nullopt;
  const bool repeating = entry.interval > Duration::zero();
  queue->post([task = entry.task, cancelled = entry.cancelled, repeating] {
    // Checked on the target queue, so a cancel made there always wins.
    if (cancelled->load()) return;
    if (!repeating) cancelled->store(true);
    (*task)();
  });
  if (!repeating) return std::nullopt;
  entry.due += entry.interval;
  return entry;
}

}  // namespace corvalin
