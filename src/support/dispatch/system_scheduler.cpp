#include "support/dispatch/system_scheduler.h"

#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <queue>
#include <thread>
#include <vector>

namespace corvalin {

namespace {
struct Later {
  template <class E>
  bool operator()(const std::pair<E, std::uint64_t>& a, const std::pair<E, std::uint64_t>& b) const {
    if (a.first.due != b.first.due) return a.first.due > b.first.due;
    return a.second > b.second;  // equal due times fire in scheduling order
  }
};
}  // namespace

struct SystemScheduler::State {
  using Item = std::pair<Entry, std::uint64_t>;
  std::mutex mutex;
  std::condition_variable wake;
  std::priority_queue<Item, std::vector<Item>, Later> heap;
  std::uint64_t sequence = 0;
  bool stopping = false;
  std::thread thread;

  void run() {
    pthread_setname_np(pthread_self(), "corvalin.timer");
    std::unique_lock lock(mutex);
    while (!stopping) {
      if (heap.empty()) {
        wake.wait(lock);
        continue;
      }
      const TimePoint due = heap.top().first.due;
      if (Clock::now() < due) {
        wake.wait_until(lock, due);
        continue;
      }
      Entry entry = heap.top().first;
      heap.pop();
      lock.unlock();
      std::optional<Entry> next = fire(std::move(entry));
      lock.lock();
      if (next) heap.emplace(std::move(*next), sequence++);
    }
  }
};

SystemScheduler::SystemScheduler() : state_(std::make_unique<State>()) {
  state_->thread = std::thread([state = state_.get()] { state->run(); });
}

SystemScheduler::~SystemScheduler() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->wake.notify_one();
  state_->thread.join();
}

void SystemScheduler::add(Entry entry) {
  {
    std::lock_guard lock(state_->mutex);
    state_->heap.emplace(std::move(entry), state_->sequence++);
  }
  state_->wake.notify_one();
}

}  // namespace corvalin
