#include "virtual_runtime.h"

#include <algorithm>

namespace corvalin::testing {

void VirtualScheduler::add(Entry entry) {
  entries_.emplace_back(std::move(entry), sequence_++);
}

std::size_t VirtualScheduler::pendingTimers() const {
  return std::count_if(entries_.begin(), entries_.end(), [](const auto& e) { return !e.first.cancelled->load(); });
}

bool VirtualScheduler::fireNext(TimePoint limit) {
  auto best = entries_.end();
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->first.cancelled->load()) continue;
    if (it->first.due > limit) continue;
    if (best == entries_.end() || it->first.due < best->first.due ||
        (it->first.due == best->first.due && it->second < best->second)) {
      best = it;
    }
  }
  // Forget cancelled entries so that long tests do not accumulate them.
  if (best == entries_.end()) {
    std::erase_if(entries_, [](const auto& e) { return e.first.cancelled->load(); });
    return false;
  }
  Entry entry = std::move(best->first);
  entries_.erase(best);
  if (entry.due > now_) now_ = entry.due;
  if (auto next = fire(std::move(entry))) entries_.emplace_back(std::move(*next), sequence_++);
  return true;
}

VirtualRuntime::VirtualRuntime()
    : main_(std::make_shared<ManualQueue>("main")), scheduler_(std::make_shared<VirtualScheduler>()) {
  queues_.push_back(main_);
}

Runtime VirtualRuntime::runtime() {
  // The runtime refers back to this object as its queue factory without
  // owning it: the test fixture owns the VirtualRuntime.
  return Runtime{main_, scheduler_, std::shared_ptr<QueueFactory>(std::shared_ptr<QueueFactory>{}, this)};
}

QueuePtr VirtualRuntime::makeSerialQueue(std::string label) {
  auto queue = std::make_shared<ManualQueue>(std::move(label));
  queues_.push_back(queue);
  ++made_;
  return queue;
}

void VirtualRuntime::runUntilIdle() {
  for (;;) {
    std::size_t ran = 0;
    std::erase_if(queues_, [](const auto& weak) { return weak.expired(); });
    auto snapshot = queues_;
    for (auto& weak : snapshot) {
      if (auto queue = weak.lock()) ran += queue->drain();
    }
    if (ran == 0) return;
  }
}

void VirtualRuntime::advance(Duration duration) {
  const TimePoint target = scheduler_->now() + duration;
  runUntilIdle();
  while (scheduler_->fireNext(target)) runUntilIdle();
  scheduler_->setNow(target);
  runUntilIdle();
}

}  // namespace corvalin::testing
