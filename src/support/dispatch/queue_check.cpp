#include "support/dispatch/queue_check.h"

#include <pthread.h>

#include <cstdlib>
#include <string>

#include "support/log.h"

namespace corvalin {

void failQueueCheck(const Queue* queue, const char* file, int line, const char* function) {
  char thread[16] = "?";
  pthread_getname_np(pthread_self(), thread, sizeof thread);
  const std::string expected = queue ? "queue '" + queue->label() + "'" : "a queue, but it has none";
  log(std::string("queue check failed: ") + function + " (" + file + ":" + std::to_string(line) + ") must run on " +
      expected + "; called on thread '" + thread + "'");
  flushLog();
  std::abort();
}

}  // namespace corvalin
