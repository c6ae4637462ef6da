#pragma once

#include <glib.h>

#include <functional>
#include <stdexcept>

namespace corvalin::testing {

// Runs `body` at once on the calling thread as a task of the real main
// queue: the thread owns GLib's default main context meanwhile, as it does
// while the main loop dispatches. For tests that call main-queue objects
// between turns of the loop they run by hand.
inline void runAsMainTask(const std::function<void()>& body) {
  GMainContext* context = g_main_context_default();
  if (!g_main_context_acquire(context)) throw std::logic_error("another thread runs the main queue");
  struct Release {
    GMainContext* context;
    ~Release() { g_main_context_release(context); }
  } release{context};
  body();
}

}  // namespace corvalin::testing
