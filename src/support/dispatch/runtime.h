#pragma once

#include <memory>

#include "support/dispatch/queue.h"
#include "support/dispatch/scheduler.h"

namespace corvalin {

// What a component needs to run its work: the main queue, a scheduler for
// delays and a factory for serial queues. Production code gets real threads
// and the real clock; unit tests get queues they drain by hand and virtual
// time.
struct Runtime {
  QueuePtr main;
  SchedulerPtr scheduler;
  std::shared_ptr<QueueFactory> queues;
};

// The real runtime: GLib main queue, timer thread, one thread per queue.
Runtime makeSystemRuntime();

}  // namespace corvalin
