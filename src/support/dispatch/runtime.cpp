#include "support/dispatch/runtime.h"

#include "support/dispatch/main_queue.h"
#include "support/dispatch/serial_queue.h"
#include "support/dispatch/system_scheduler.h"

namespace corvalin {

Runtime makeSystemRuntime() {
  return Runtime{MainQueue::shared(), std::make_shared<SystemScheduler>(), std::make_shared<ThreadQueueFactory>()};
}

}  // namespace corvalin
