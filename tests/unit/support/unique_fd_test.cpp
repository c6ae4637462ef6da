#include "support/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <type_traits>
#include <utility>

namespace corvalin {
namespace {

bool isOpen(int fd) {
  return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) {
      read = fds[0];
      write = fds[1];
    }
  }
};

static_assert(!std::is_copy_constructible_v<UniqueFd> && !std::is_copy_assignable_v<UniqueFd>);
static_assert(std::is_nothrow_move_constructible_v<UniqueFd> && std::is_nothrow_move_assignable_v<UniqueFd>);

TEST(UniqueFdTest, ClosesOnDestruction) {
  Pipe pipe;
  ASSERT_GE(pipe.read, 0);
  {
    UniqueFd reader(pipe.read);
    UniqueFd writer(pipe.write);
    EXPECT_EQ(reader.get(), pipe.read);
    EXPECT_TRUE(reader.valid());
    EXPECT_TRUE(isOpen(pipe.read));
  }
  EXPECT_FALSE(isOpen(pipe.read));
  EXPECT_FALSE(isOpen(pipe.write));
}

TEST(UniqueFdTest, EmptyHoldsNothing) {
  UniqueFd empty;
  EXPECT_EQ(empty.get(), -1);
  EXPECT_FALSE(empty);
  EXPECT_EQ(empty.release(), -1);
  EXPECT_EQ(empty.close(), 0);
  empty.reset();
  EXPECT_EQ(empty.get(), -1);
}

TEST(UniqueFdTest, MoveTransfersOwnershipAndAssignmentClosesTheOldOne) {
  Pipe first;
  Pipe second;
  ASSERT_GE(first.read, 0);
  ASSERT_GE(second.read, 0);
  UniqueFd a(first.read);
  UniqueFd b(std::move(a));
  EXPECT_EQ(a.get(), -1);
  EXPECT_EQ(b.get(), first.read);
  EXPECT_TRUE(isOpen(first.read));

  UniqueFd c(second.read);
  c = std::move(b);  // second.read is closed, first.read moves in
  EXPECT_FALSE(isOpen(second.read));
  EXPECT_TRUE(isOpen(first.read));
  EXPECT_EQ(c.get(), first.read);
  EXPECT_EQ(b.get(), -1);

  auto& self = c;
  c = std::move(self);
  EXPECT_EQ(c.get(), first.read);
  EXPECT_TRUE(isOpen(first.read));
  ::close(first.write);
  ::close(second.write);
}

TEST(UniqueFdTest, ReleaseGivesUpOwnershipWithoutClosing) {
  Pipe pipe;
  ASSERT_GE(pipe.read, 0);
  int kept = -1;
  {
    UniqueFd fd(pipe.read);
    kept = fd.release();
    EXPECT_EQ(fd.get(), -1);
  }
  EXPECT_EQ(kept, pipe.read);
  EXPECT_TRUE(isOpen(kept));
  ::close(kept);
  ::close(pipe.write);
}

TEST(UniqueFdTest, ResetClosesTheOldDescriptorButNotTheSameOne) {
  Pipe pipe;
  ASSERT_GE(pipe.read, 0);
  UniqueFd fd(pipe.read);
  fd.reset(pipe.read);  // same descriptor: must stay open
  EXPECT_TRUE(isOpen(pipe.read));
  fd.reset(pipe.write);
  EXPECT_FALSE(isOpen(pipe.read));
  EXPECT_TRUE(isOpen(pipe.write));
  fd.reset();
  EXPECT_FALSE(isOpen(pipe.write));
  EXPECT_EQ(fd.get(), -1);
}

TEST(UniqueFdTest, CloseReportsTheResultAndReleasesEitherWay) {
  Pipe pipe;
  ASSERT_GE(pipe.read, 0);
  UniqueFd fd(pipe.read);
  EXPECT_EQ(fd.close(), 0);
  EXPECT_EQ(fd.get(), -1);
  EXPECT_FALSE(isOpen(pipe.read));
  EXPECT_EQ(fd.close(), 0);  // nothing left to close

  // A descriptor that is not open: close fails with EBADF, and the holder
  // does not keep it (so its destructor does not try again).
  ::close(pipe.write);
  UniqueFd stale(pipe.write);
  errno = 0;
  EXPECT_EQ(stale.close(), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(stale.get(), -1);
}

}  // namespace
}  // namespace corvalin
