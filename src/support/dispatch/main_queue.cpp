#include "support/dispatch/main_queue.h"

#include <glib.h>

#include <deque>
#include <mutex>

namespace corvalin {

// Tasks wait in one deque and are drained by a single idle source, which
// keeps strict posting order however many threads post.
struct MainQueue::State {
  std::mutex mutex;
  std::deque<Task> tasks;
  bool scheduled = false;

  static gboolean drain(gpointer data) {
    auto* state = static_cast<State*>(data);
    std::deque<Task> batch;
    {
      std::lock_guard lock(state->mutex);
      batch.swap(state->tasks);
      state->scheduled = false;
    }
    for (auto& task : batch) {
      task();
      task = nullptr;
    }
    return G_SOURCE_REMOVE;
  }
};

std::shared_ptr<MainQueue> MainQueue::shared() {
  static const std::shared_ptr<MainQueue> queue = std::make_shared<MainQueue>();
  return queue;
}

MainQueue::MainQueue() : state_(std::make_shared<State>()) {}
MainQueue::~MainQueue() = default;

void MainQueue::post(Task task) {
  bool schedule = false;
  {
    std::lock_guard lock(state_->mutex);
    state_->tasks.push_back(std::move(task));
    schedule = !state_->scheduled;
    state_->scheduled = true;
  }
  if (!schedule) return;
  // The state is shared for the life of the process (the queue is a
  // process-wide singleton), so the raw pointer stays valid.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, &State::drain, state_.get(), nullptr);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

bool MainQueue::isCurrent() const {
  return g_main_context_is_owner(g_main_context_default());
}

bool MainQueue::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  GMainContext* context = g_main_context_default();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  if (!g_main_context_acquire(context)) return false;
  bool finished = done();
  while (!finished && std::chrono::steady_clock::now() < deadline) {
    // A short timeout source keeps the wait bounded without busy looping.
    GSource* tick = g_timeout_source_new(10);
    g_source_set_callback(
        tick, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(tick, context);
    g_main_context_iteration(context, TRUE);
    g_source_destroy(tick);
    g_source_unref(tick);
    finished = done();
  }
  g_main_context_release(context);
  return finished;
}

}  // namespace corvalin
