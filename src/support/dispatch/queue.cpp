#include "support/dispatch/queue.h"

#include <future>
#include <stdexcept>

namespace corvalin {

void Queue::sync(Task task) {
  if (isCurrent()) {
    throw std::logic_error("sync on the current queue '" + label() + "' would deadlock");
  }
  std::promise<void> done;
  auto finished = done.get_future();
  post([&task, &done] {
    try {
      task();
      done.set_value();
    } catch (...) {
      done.set_exception(std::current_exception());
    }
  });
  finished.get();
}

}  // namespace corvalin
