#include "manual_queue.h"

#include <stdexcept>

namespace corvalin::testing {

void ManualQueue::sync(Task task) {
  if (isCurrent()) throw std::logic_error("sync on the current queue '" + label_ + "' would deadlock");
  bool done = false;
  post([&] {
    task();
    done = true;
  });
  while (!done && !tasks_.empty()) {
    Task next = std::move(tasks_.front());
    tasks_.pop_front();
    runTask(next);
  }
}

void ManualQueue::runTask(const Task& task) {
  // Nested runs (a task that drains its own queue) restore the outer state.
  const std::thread::id outer = runner_.exchange(std::this_thread::get_id());
  struct Restore {
    std::atomic<std::thread::id>& runner;
    std::thread::id outer;
    ~Restore() { runner.store(outer); }
  } restore{runner_, outer};
  task();
}

void ManualQueue::runNow(const Task& task) {
  runTask(task);
}

std::size_t ManualQueue::drain() {
  std::size_t count = 0;
  while (!tasks_.empty()) {
    Task next = std::move(tasks_.front());
    tasks_.pop_front();
    runTask(next);
    ++count;
  }
  return count;
}

}  // namespace corvalin::testing
