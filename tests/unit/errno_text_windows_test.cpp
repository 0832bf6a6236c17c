// Windows error codes in the program's words, with the errno that code
// above the platform layer asks about.
#ifdef _WIN32

#include "platform/errno_text_windows.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/fs.h"

namespace ks::fs {
namespace {

TEST(WindowsErrors, KnownCodesReadAsOnLinuxAndCarryTheirErrno) {
  struct Case {
    uint32_t code;
    int err;
    const char* text;
    const char* friendly;
  } cases[] = {
      {2, ENOENT, "no such file or directory", "not found (deleted during the scan?)"},
      {3, ENOENT, "no such file or directory", "not found (deleted during the scan?)"},
      {5, EACCES, "permission denied", "access denied"},
      {32, EBUSY, "in use by another program", "in use by another program"},
      {80, EEXIST, "file exists", "file exists"},
      {183, EEXIST, "file exists", "file exists"},
      {4, EMFILE, "too many open files", "too many open files"},
      {267, ENOTDIR, "not a directory", "not found (deleted during the scan?)"},
  };
  for (const Case& c : cases) {
    const Error e = winError(c.code);
    EXPECT_EQ(e.msg, c.text) << c.code;
    EXPECT_EQ(e.code, c.err) << c.code;
    EXPECT_EQ(friendlyErr(e), c.friendly) << c.code;
  }
  EXPECT_TRUE(outOfDescriptors(winError(4)));
}

TEST(WindowsErrors, OtherCodesTakeTheSystemsTextInLowerCase) {
  // ERROR_INVALID_FUNCTION (1) is not in the table: the system's sentence,
  // first letter lower-cased, no full stop or line end.
  const Error e = winError(1);
  EXPECT_FALSE(knownWinError(1).has_value());
  EXPECT_EQ(e.code, 0);
  ASSERT_FALSE(e.msg.empty());
  EXPECT_FALSE(e.msg[0] >= 'A' && e.msg[0] <= 'Z') << e.msg;
  EXPECT_NE(e.msg.back(), '.');
  EXPECT_EQ(e.msg.find('\n'), std::string::npos);
  // A code the system has no text for still says which it was.
  EXPECT_EQ(winReason(0x2FFFFFFF), "system error 805306367");
}

}  // namespace
}  // namespace ks::fs

#endif  // _WIN32
