#pragma once

#include <memory>
#include <string>

#include "support/dispatch/queue.h"

namespace corvalin {

// A serial queue backed by its own thread. Tasks still pending when the last
// reference goes away are run before the thread ends; if that last reference
// is dropped by one of the queue's own tasks, the thread finishes detached.
class SerialQueue final : public Queue {
 public:
  static std::shared_ptr<SerialQueue> create(std::string label);
  ~SerialQueue() override;

  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  void post(Task task) override;
  bool isCurrent() const override;
  const std::string& label() const override { return label_; }

 private:
  struct State;
  explicit SerialQueue(std::string label);

  std::string label_;
  std::shared_ptr<State> state_;
};

class ThreadQueueFactory final : public QueueFactory {
 public:
  QueuePtr makeSerialQueue(std::string label) override { return SerialQueue::create(std::move(label)); }
};

}  // namespace corvalin
