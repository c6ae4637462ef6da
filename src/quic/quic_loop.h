#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "support/dispatch/queue.h"

namespace corvalin::quic {

// The I/O thread that owns every QUIC connection: one epoll set holding the
// UDP sockets and one timerfd per connection, plus an eventfd through which
// other threads hand it work. Everything registered here runs on that thread.
// post() and isCurrent() may be called from any thread; the rest only on the
// loop thread.
class QuicLoop final : public Queue {
 public:
  using FdHandler = std::function<void(std::uint32_t events)>;

  static std::shared_ptr<QuicLoop> create(std::string label = "corvalin.quic");
  ~QuicLoop() override;

  QuicLoop(const QuicLoop&) = delete;
  QuicLoop& operator=(const QuicLoop&) = delete;

  void post(Task task) override;
  bool isCurrent() const override;
  const std::string& label() const override { return label_; }

  // The epoll side, for objects that live on the loop thread. It outlives the
  // QuicLoop object itself (the thread keeps it until it ends), so loop-side
  // objects destroyed while the thread winds down may still use it.
  class Reactor {
   public:
    virtual ~Reactor() = default;
    // Loop thread only. A handler stays registered until removeFd or the end
    // of the thread; it must not outlive its fd.
    virtual bool addFd(int fd, std::uint32_t events, FdHandler handler) = 0;
    virtual void removeFd(int fd) = 0;
    // Any thread; dropped once the loop stops.
    virtual void post(Task task) = 0;
  };
  Reactor& reactor();

 private:
  // Shared with the thread, so that the loop may be released from one of its
  // own tasks: the thread then finishes on its own.
  struct Core;
  explicit QuicLoop(std::string label);

  std::string label_;
  std::shared_ptr<Core> core_;
  std::thread thread_;
};

using QuicLoopPtr = std::shared_ptr<QuicLoop>;

}  // namespace corvalin::quic
