#include "shell/assets.h"

namespace ks {

const EmbeddedFile* findAsset(std::string_view uri) {
  std::string_view prefix = kOrigin;
  if (!uri.starts_with(prefix)) return nullptr;
  // The rest must be a path: kestrune://apple/… is another host, whose
  // "le/…" findPageFile refuses.
  return findPageFile(uri.substr(prefix.size()));
}

}  // namespace ks
