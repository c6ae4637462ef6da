#include "quic/quic_loop.h"

#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "support/unique_fd.h"

namespace corvalin::quic {

struct QuicLoop::Core final : QuicLoop::Reactor {
  UniqueFd epollFd;
  UniqueFd wakeFd;
  std::mutex mutex;
  std::vector<Task> tasks;
  bool stopping = false;
  std::thread::id threadId;
  // Loop thread only.
  std::unordered_map<int, std::shared_ptr<FdHandler>> handlers;

  bool addFd(int fd, std::uint32_t events, FdHandler handler) override {
    epoll_event event{};
    event.events = events;
    event.data.fd = fd;
    if (epoll_ctl(epollFd.get(), EPOLL_CTL_ADD, fd, &event) != 0) return false;
    handlers[fd] = std::make_shared<FdHandler>(std::move(handler));
    return true;
  }

  void removeFd(int fd) override {
    epoll_ctl(epollFd.get(), EPOLL_CTL_DEL, fd, nullptr);
    handlers.erase(fd);
  }

  void post(Task task) override {
    {
      // Queued even while stopping: the tasks left are destroyed on the loop
      // thread (or with the core), never inside the caller's stack.
      std::lock_guard lock(mutex);
      tasks.push_back(std::move(task));
      if (tasks.size() > 1) return;  // a wake-up is already pending
    }
    wake();
  }

  void wake() {
    std::uint64_t one = 1;
    (void)!write(wakeFd.get(), &one, sizeof one);
  }

  void drainTasks() {
    std::vector<Task> batch;
    {
      std::lock_guard lock(mutex);
      batch.swap(tasks);
    }
    for (auto& task : batch) {
      task();
      task = nullptr;
    }
  }

  void run() {
    epoll_event events[64];
    for (;;) {
      {
        std::lock_guard lock(mutex);
        if (stopping) break;
      }
      int count = epoll_wait(epollFd.get(), events, 64, -1);
      if (count < 0) {
        if (errno == EINTR) continue;
        break;
      }
      // Posted work first, whatever order epoll reports: a descriptor it
      // reported last time is still first on its ready list, so a packet
      // could otherwise be read before the task posted ahead of it (a
      // datagram flow attached just before the peer's first datagram would
      // miss that datagram).
      for (int i = 0; i < count; ++i) {
        if (events[i].data.fd != wakeFd.get()) continue;
        std::uint64_t value;
        (void)!read(wakeFd.get(), &value, sizeof value);
        drainTasks();
      }
      for (int i = 0; i < count; ++i) {
        int fd = events[i].data.fd;
        if (fd == wakeFd.get()) continue;
        auto found = handlers.find(fd);
        if (found == handlers.end()) continue;  // removed by an earlier event
        auto handler = found->second;           // survives removeFd inside the call
        (*handler)(events[i].events);
      }
    }
    // Handlers and tasks own connection state whose destructors must run on
    // this thread.
    auto owned = std::move(handlers);
    handlers.clear();
    owned.clear();
    for (;;) {
      std::vector<Task> rest;
      {
        std::lock_guard lock(mutex);
        rest.swap(tasks);
      }
      if (rest.empty()) break;
      rest.clear();
    }
  }
};

std::shared_ptr<QuicLoop> QuicLoop::create(std::string label) {
  return std::shared_ptr<QuicLoop>(new QuicLoop(std::move(label)));
}

QuicLoop::QuicLoop(std::string label) : label_(std::move(label)), core_(std::make_shared<Core>()) {
  core_->epollFd.reset(epoll_create1(EPOLL_CLOEXEC));
  core_->wakeFd.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!core_->epollFd || !core_->wakeFd) throw std::runtime_error("QUIC loop: cannot create epoll/eventfd");
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = core_->wakeFd.get();
  epoll_ctl(core_->epollFd.get(), EPOLL_CTL_ADD, core_->wakeFd.get(), &event);
  std::lock_guard lock(core_->mutex);
  thread_ = std::thread([core = core_, name = label_] {
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    core->run();
  });
  core_->threadId = thread_.get_id();
}

QuicLoop::~QuicLoop() {
  {
    std::lock_guard lock(core_->mutex);
    core_->stopping = true;
  }
  core_->wake();
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else if (thread_.joinable()) {
    thread_.join();
  }
}

void QuicLoop::post(Task task) {
  core_->post(std::move(task));
}

bool QuicLoop::isCurrent() const {
  std::lock_guard lock(core_->mutex);
  return std::this_thread::get_id() == core_->threadId;
}

QuicLoop::Reactor& QuicLoop::reactor() {
  return *core_;
}

}  // namespace corvalin::quic
