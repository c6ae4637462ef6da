// Work handed to the loop before a packet was sent is done before that
// packet is read: a flow attached by a posted task must see the first
// datagram that arrives after it was opened.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>

#include "quic/quic_loop.h"

namespace corvalin::quic {
namespace {

using namespace std::chrono_literals;

TEST(QuicLoopOrder, TasksPostedBeforeAnFdBecameReadableRunBeforeItsHandler) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
  auto loop = QuicLoop::create("test.loop");
  std::promise<void> firstRead;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<bool> taskRan{false};
  std::promise<bool> secondRead;
  int reads = 0;
  loop->post([&] {
    loop->reactor().addFd(fds[0], EPOLLIN, [&](std::uint32_t) {
      char byte;
      while (read(fds[0], &byte, 1) == 1) {
      }
      if (++reads == 1) {
        // Reported once, the descriptor stays on epoll's ready list; hold
        // the loop here so the next post and byte both wait for it.
        firstRead.set_value();
        released.wait();
      } else if (reads == 2) {
        secondRead.set_value(taskRan.load());
      }
    });
  });
  ASSERT_EQ(write(fds[1], "a", 1), 1);
  ASSERT_EQ(firstRead.get_future().wait_for(5s), std::future_status::ready);
  loop->post([&] { taskRan = true; });
  ASSERT_EQ(write(fds[1], "b", 1), 1);
  release.set_value();
  auto ranFirst = secondRead.get_future();
  ASSERT_EQ(ranFirst.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(ranFirst.get()) << "the byte written after the post was read before the posted task ran";
  std::promise<void> removed;
  loop->post([&] {
    loop->reactor().removeFd(fds[0]);
    removed.set_value();
  });
  removed.get_future().wait();
  loop.reset();
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
}  // namespace corvalin::quic
