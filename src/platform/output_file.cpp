// The output file's members that are the same on every system.
#include "platform/output_file.h"

#include <utility>

namespace ks::fs {

OutputFile::OutputFile(OutputFile&& o) noexcept
    : fd_(std::move(o.fd_)),
      path_(std::move(o.path_)),
      dest_(std::move(o.dest_)),
      temp_(std::exchange(o.temp_, {})) {}

OutputFile& OutputFile::operator=(OutputFile&& o) noexcept {
  if (this != &o) {
    discard();
    fd_ = std::move(o.fd_);
    path_ = std::move(o.path_);
    dest_ = std::move(o.dest_);
    temp_ = std::exchange(o.temp_, {});
  }
  return *this;
}

}  // namespace ks::fs
