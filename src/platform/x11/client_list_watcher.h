#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/window_system.h"
#include "platform/x11/x11_connection.h"
#include "support/dispatch/queue.h"
#include "support/result.h"
#include "support/unique_fd.h"

namespace corvalin {

// Tells when _NET_CLIENT_LIST changes (a window appeared or went), from a
// PropertyNotify on the root. Owns a connection of its own and a thread that
// waits on it; `changed` is posted to the given queue, once per burst of
// events. Destroying the watcher stops the thread, and no callback runs
// after that.
class ClientListWatcher final : public Observation {
 public:
  static Result<std::unique_ptr<ClientListWatcher>> start(const std::string& display, QueuePtr queue,
                                                          std::function<void()> changed);
  ~ClientListWatcher() override;

 private:
  ClientListWatcher(std::unique_ptr<x11::Connection> connection, UniqueFd wakeFd, QueuePtr queue,
                    std::function<void()> changed);
  void run();

  std::unique_ptr<x11::Connection> connection_;
  UniqueFd wakeFd_;
  QueuePtr queue_;
  std::shared_ptr<std::function<void()>> changed_;
  std::shared_ptr<std::atomic<bool>> alive_;
  std::thread thread_;
};

}  // namespace corvalin
