#include "manual_queue.h"

#include <stdexcept>

namespace corvalin::testing {

void ManualQueue::sync(Task task) {
  if (running_) throw std::logic_error("sync on the current queue '" + label_ + "' would deadlock");
  bool done = false;
  post([&] {
    task();
    done = true;
  });
  while (!done && !tasks_.empty()) {
    Task next = std::move(tasks_.front());
    tasks_.pop_front();
    running_ = true;
    next();
    running_ = false;
  }
}

std::size_t ManualQueue::drain() {
  std::size_t count = 0;
  while (!tasks_.empty()) {
    Task next = std::move(tasks_.front());
    tasks_.pop_front();
    running_ = true;
    next();
    running_ = false;
    ++count;
  }
  return count;
}

}  // namespace corvalin::testing
