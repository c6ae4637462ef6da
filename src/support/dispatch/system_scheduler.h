#pragma once

#include <memory>

#include "support/dispatch/scheduler.h"

namespace corvalin {

// The real scheduler: one timer thread that posts due tasks to their queues.
class SystemScheduler final : public Scheduler {
 public:
  SystemScheduler();
  ~SystemScheduler() override;
  SystemScheduler(const SystemScheduler&) = delete;
  SystemScheduler& operator=(const SystemScheduler&) = delete;

  TimePoint now() const override { return Clock::now(); }

 protected:
  void add(Entry entry) override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace corvalin
