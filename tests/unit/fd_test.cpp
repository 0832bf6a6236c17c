// The owned descriptor: one owner at a time, closed exactly once. The
// POSIX descriptor's tests; the Windows handle has its own.
#ifndef _WIN32
#include "platform/fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <utility>

namespace ks::fs {
namespace {

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

int openNull() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

TEST(OwnedDescriptor, MovesLeaveNothingBehindAndTheLastOwnerClosesOnce) {
  const int fd = openNull();
  ASSERT_GE(fd, 0);
  int reused = -1;
  {
    Fd a(fd);
    Fd b(std::move(a));
    EXPECT_FALSE(a.ok());
    EXPECT_EQ(b.get(), fd);
    {
      Fd c;
      c = std::move(b);
      EXPECT_FALSE(b.ok());
      EXPECT_EQ(c.get(), fd);
    }
    EXPECT_FALSE(isOpen(fd));
    // The number is free again and the next open takes it: the moved-from
    // owners, which go out of scope now, must not close it.
    reused = openNull();
    EXPECT_EQ(reused, fd);
  }
  EXPECT_TRUE(isOpen(reused));
  ::close(reused);
}

TEST(OwnedDescriptor, TakingAnotherClosesTheOneHeld) {
  const int first = openNull();
  const int second = openNull();
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  Fd f(first);
  f.reset(second);
  EXPECT_FALSE(isOpen(first));
  EXPECT_TRUE(isOpen(second));
  Fd g(openNull());
  f = std::move(g);
  EXPECT_FALSE(isOpen(second));
  EXPECT_EQ(f.close(), 0);
  EXPECT_FALSE(f.ok());
  EXPECT_EQ(f.close(), 0);  // nothing held: nothing to close
}

}  // namespace
}  // namespace ks::fs

#endif  // _WIN32
