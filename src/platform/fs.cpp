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

}  // namespace ks::fs
