#pragma once

#include <memory>

#include "support/dispatch/queue.h"

namespace corvalin {

// ---- Debug check that code runs on its queue -------------------------------
//
// CORVALIN_DCHECK_ON(queue) at the top of a method that belongs to one queue:
// in debug builds (NDEBUG not defined) it logs which queue was expected, on
// which thread the call came instead and where, then aborts. Release builds
// compile the check out and never evaluate the argument. `queue` may be a
// Queue reference, a pointer or a shared_ptr; a null queue fails the check.

// Logs the failed check and aborts.
[[noreturn]] void failQueueCheck(const Queue* queue, const char* file, int line, const char* function);

inline void checkOnQueue(const Queue* queue, const char* file, int line, const char* function) {
  if (queue == nullptr || !queue->isCurrent()) failQueueCheck(queue, file, line, function);
}
inline void checkOnQueue(const Queue& queue, const char* file, int line, const char* function) {
  checkOnQueue(&queue, file, line, function);
}
template <class Q>
void checkOnQueue(const std::shared_ptr<Q>& queue, const char* file, int line, const char* function) {
  checkOnQueue(static_cast<const Queue*>(queue.get()), file, line, function);
}

}  // namespace corvalin

#ifdef NDEBUG
#define CORVALIN_DCHECK_ON(queue) static_cast<void>(sizeof(queue))
#else
#define CORVALIN_DCHECK_ON(queue) ::corvalin::checkOnQueue((queue), __FILE__, __LINE__, __func__)
#endif
