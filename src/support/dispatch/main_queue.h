#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "support/dispatch/queue.h"

namespace corvalin {

// The main queue: GLib's default main context. Whichever loop runs that
// context (Qt's event loop or the headless g_main_loop) runs these tasks, so
// the controller and the UI share one thread.
class MainQueue final : public Queue {
 public:
  static std::shared_ptr<MainQueue> shared();

  void post(Task task) override;
  bool isCurrent() const override;
  const std::string& label() const override { return label_; }

  // Runs the default main context until `done` returns true, for tools and
  // tests that have no loop of their own. Returns false on timeout.
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

  MainQueue();  // use shared(); public for make_shared
  ~MainQueue() override;

 private:
  struct State;
  std::string label_ = "main";
  std::shared_ptr<State> state_;
};

}  // namespace corvalin
