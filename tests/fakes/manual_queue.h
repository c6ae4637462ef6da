#pragma once

#include <deque>
#include <memory>
#include <string>

#include "support/dispatch/queue.h"

namespace corvalin::testing {

// A queue that runs nothing until the test drains it. Single-threaded: it
// belongs to the test's thread.
class ManualQueue final : public Queue {
 public:
  explicit ManualQueue(std::string label = "manual") : label_(std::move(label)) {}

  void post(Task task) override { tasks_.push_back(std::move(task)); }
  bool isCurrent() const override { return running_; }
  const std::string& label() const override { return label_; }
  // Single-threaded: run everything queued so far, up to and including the task.
  void sync(Task task) override;

  // Runs queued tasks (also those they post) until none is left; returns how
  // many ran.
  std::size_t drain();
  bool idle() const { return tasks_.empty(); }
  std::size_t pending() const { return tasks_.size(); }

 private:
  std::string label_;
  std::deque<Task> tasks_;
  bool running_ = false;
};

}  // namespace corvalin::testing
