#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <thread>

#include "support/dispatch/queue.h"

namespace corvalin::testing {

// A queue that runs nothing until the test drains it. Single-threaded: it
// belongs to the test's thread. isCurrent() is true only on the thread that
// runs one of its tasks, while it runs, so code that checks its queue passes
// when driven through tasks and fails when called from outside.
class ManualQueue final : public Queue {
 public:
  explicit ManualQueue(std::string label = "manual") : label_(std::move(label)) {}

  void post(Task task) override { tasks_.push_back(std::move(task)); }
  bool isCurrent() const override { return runner_.load() == std::this_thread::get_id(); }
  const std::string& label() const override { return label_; }
  // Single-threaded: run everything queued so far, up to and including the task.
  void sync(Task task) override;

  // Runs queued tasks (also those they post) until none is left; returns how
  // many ran.
  std::size_t drain();
  bool idle() const { return tasks_.empty(); }
  std::size_t pending() const { return tasks_.size(); }

  // Runs `task` at once as one of this queue's tasks, ahead of any queued
  // ones: for tests that call an operation of a class living on this queue
  // the way its owner does, from a task of that queue.
  void runNow(const Task& task);

 private:
  std::string label_;
  std::deque<Task> tasks_;
  // The thread running a task of this queue, if any.
  std::atomic<std::thread::id> runner_{};

  void runTask(const Task& task);
};

}  // namespace corvalin::testing
