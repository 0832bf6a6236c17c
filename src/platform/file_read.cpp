// The hashing reader's members that are the same on every system.
#include "platform/file_read.h"

#include <fmt/format.h>

namespace ks::fs {

Expected<size_t> HashFile::readFull(std::span<std::byte> buf) {
  size_t got = 0;
  while (got < buf.size()) {
    auto n = KS_TRY(read(buf.subspan(got)));
    // Without this stop, a file that ends before the buffer is full would keep the loop running
    // forever.
    if (n == 0) break;
    got += n;
  }
  return got;
}

Expected<size_t> HashFile::readFullAt(std::span<std::byte> buf, int64_t offset) {
  size_t got = 0;
  while (got < buf.size()) {
    // With offset 100 and 30 bytes already read, the next call asks for offset 130.
    auto n = KS_TRY(readAt(buf.subspan(got), offset + static_cast<int64_t>(got)));
    if (n == 0) break;
    got += n;
  }
  return got;
}

Expected<void> HashFile::expectSize(int64_t expected) const {
  // Compares the length stored at open, so a later change goes unnoticed here.
  if (size_ == expected) return {};
  return fail(fmt::format("{} changed size since the scan ({} bytes, now {})", path_, expected, size_));
}

}  // namespace ks::fs
