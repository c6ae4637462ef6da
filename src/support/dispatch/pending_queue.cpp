#include "support/dispatch/pending_queue.h"

namespace corvalin {

bool PendingQueue::start(QueuePtr queue, Task first) {
  std::vector<Task> held;
  {
    std::lock_guard lock(mutex_);
    if (queue_) return false;
    queue_ = queue;
    held.swap(held_);
  }
  if (first) queue->post(std::move(first));
  for (auto& task : held) queue->post(std::move(task));
  return true;
}

void PendingQueue::post(Task task) {
  QueuePtr queue;
  {
    std::lock_guard lock(mutex_);
    if (!queue_) {
      held_.push_back(std::move(task));
      return;
    }
    queue = queue_;
  }
  queue->post(std::move(task));
}

QueuePtr PendingQueue::queue() const {
  std::lock_guard lock(mutex_);
  return queue_;
}

}  // namespace corvalin
