// The system's libraries loaded when first needed: a missing library or
// call is an error in words, never a crash at the first digest or desktop
// action.
#ifndef _WIN32

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/user_dirs.h"

namespace ks {
namespace {

TEST(Library, LoadedCallsWorkAndMissingOnesAreErrors) {
  auto missing = fs::loadLibrary("libkestrune-none.so.0");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().msg.find("libkestrune-none.so.0"), std::string::npos) << missing.error().msg;

  auto libc = fs::loadLibrary("libc.so.6");
  ASSERT_TRUE(libc) << libc.error().msg;
  decltype(&::getpid) pid = nullptr;
  std::string why;
  ASSERT_TRUE(fs::librarySymbol(*libc, "getpid", pid, why)) << why;
  EXPECT_EQ(pid(), ::getpid());
  decltype(&::getpid) none = nullptr;
  EXPECT_FALSE(fs::librarySymbol(*libc, "kestrune_no_such_call", none, why));
  EXPECT_NE(why.find("kestrune_no_such_call"), std::string::npos) << why;
  EXPECT_EQ(none, nullptr);
}

}  // namespace
}  // namespace ks

#endif
