#pragma once

#include <mutex>
#include <vector>

#include "support/dispatch/queue.h"

namespace corvalin {

// Callbacks for a queue that is only named later (objects that report
// results before their owner started them on its queue): tasks posted
// before start() are held and then posted in order. Thread-safe.
class PendingQueue {
 public:
  // Sets the queue and posts `first` (if any), then the held tasks. False,
  // and nothing happens, when it was started already.
  bool start(QueuePtr queue, Task first = {});
  void post(Task task);
  // The queue once started, else null.
  QueuePtr queue() const;

 private:
  mutable std::mutex mutex_;
  QueuePtr queue_;
  std::vector<Task> held_;
};

}  // namespace corvalin
