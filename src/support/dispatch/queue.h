#pragma once

#include <functional>
#include <memory>
#include <string>

namespace corvalin {

using Task = std::function<void()>;

// A serial queue: tasks run one at a time, in the order they were posted.
// Every stateful class of the system belongs to exactly one queue; work
// crosses queues only by posting.
class Queue {
 public:
  virtual ~Queue() = default;

  virtual void post(Task task) = 0;

  // True while the calling thread is running one of this queue's tasks.
  virtual bool isCurrent() const = 0;

  virtual const std::string& label() const = 0;

  // Runs the task on this queue and waits for it. Calling it from the queue
  // itself would deadlock, so that throws std::logic_error instead.
  virtual void sync(Task task);
};

using QueuePtr = std::shared_ptr<Queue>;

// Makes the serial queues of sessions and capture streamers, so that tests
// can hand out queues they drive by hand.
class QueueFactory {
 public:
  virtual ~QueueFactory() = default;
  virtual QueuePtr makeSerialQueue(std::string label) = 0;
};

}  // namespace corvalin
