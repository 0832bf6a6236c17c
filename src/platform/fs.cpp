// The listing's members that are the same on every system.
#include "platform/fs.h"

#include <cerrno>

namespace ks::fs {

Expected<void> listDir(const std::string& path, DirBuf& buf, FunctionRef<void(const Entry&)> cb, bool follow,
                       const FolderSource& from) {
  auto dir = KS_TRY(from.open(path, follow));
  return from.list(dir, buf, cb);
}

bool outOfDescriptors(const Error& e) { return e.code == EMFILE || e.code == ENFILE; }

std::string friendlyErr(const Error& e) {
  // Both systems give their errors an errno (on Windows the one its error
  // code maps to).
  switch (e.code) {
    case EACCES:
    case EPERM:
      return "access denied";
    case ENOENT:
    case ENOTDIR:
      return "not found (deleted during the scan?)";
    case EBUSY:
      return "in use by another program";
    default:
      return e.msg;
  }
}

}  // namespace ks::fs
