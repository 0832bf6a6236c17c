// Listing records to entries; pure, see dir_record_windows.h.
#include "platform/dir_record_windows.h"

#include <cstring>

#include "platform/wide.h"

namespace ks::fs::win {
namespace {

template <class T>
T at(std::string_view b, size_t off) {
  T v{};
  std::memcpy(&v, b.data() + off, sizeof v);
  return v;
}

}  // namespace

int64_t filetimeToUnix(int64_t ft) {
  if (ft <= 0) return 0;
  return ft / 10000000 - 11644473600LL;
}

Record readRecord(std::string_view bytes, uint64_t dev, std::string& name, Entry& e) {
  Record r;
  if (bytes.size() < kOffName) {
    r.skip = true;
    return r;
  }
  r.next = at<uint32_t>(bytes, kOffNext);
  const uint32_t nameBytes = at<uint32_t>(bytes, kOffNameLength);
  if (nameBytes % 2 != 0 || nameBytes > bytes.size() - kOffName) {
    r.skip = true;  // a record that does not fit its own length
    return r;
  }
  // The name is read unit by unit: a record built by hand need not be
  // aligned for wchar_t.
  std::wstring_view units;
  wchar_t local[128];
  std::wstring longName;
  const size_t count = nameBytes / 2;
  if (count <= std::size(local)) {
    std::memcpy(local, bytes.data() + kOffName, nameBytes);
    units = std::wstring_view(local, count);
  } else {
    longName.resize(count);
    std::memcpy(longName.data(), bytes.data() + kOffName, nameBytes);
    units = longName;
  }
  if (units == L"." || units == L"..") {
    r.skip = true;
    return r;
  }
  name.clear();
  appendNarrow(name, units);

  const uint32_t attrs = at<uint32_t>(bytes, kOffAttributes);
  const bool isDir = (attrs & kAttrDirectory) != 0;
  const bool isReparse = (attrs & kAttrReparse) != 0;
  const uint32_t tag = isReparse ? at<uint32_t>(bytes, kOffEaSize) : 0;
  // Symbolic links, junctions and folder mount points are name surrogates:
  // never followed, so a walk cannot loop. A folder that is a reparse point
  // with no tag at all is how Wine shows a link of the Unix side; it could
  // lead back up (/usr/bin/X11 -> .), so it is a link too.
  const bool isLink = isReparse && ((tag & kTagNameSurrogate) != 0 || (isDir && tag == 0));

  e = Entry{};
  e.name = name;
  e.fileID = at<uint64_t>(bytes, kOffFileId);
  e.dev = dev;
  if (isDir) {
    e.kind = isLink ? Kind::LinkToDir : Kind::Dir;
    // A placeholder folder recalled when opened would fetch its contents.
    e.cloud = !isLink && (attrs & kAttrRecallOnOpen) != 0;
    return r;
  }
  if (isLink) {
    e.kind = Kind::LinkToFile;
    return r;
  }
  e.kind = Kind::File;
  e.size = at<int64_t>(bytes, kOffEndOfFile);
  e.alloc = at<int64_t>(bytes, kOffAllocation);
  e.mtime = filetimeToUnix(at<int64_t>(bytes, kOffLastWrite));
  e.nlink = kLinksUnknown;  // the listing does not say
  e.cloud = (attrs & kCloudOnlyMask) != 0;
  // Sparse and overlay-compressed files, and files whose allocation the
  // listing leaves at 0, take less (or more) room than listed; a file only
  // in the cloud is never asked, since asking could fetch it.
  r.needsRealAlloc = !e.cloud && ((attrs & kAttrSparse) != 0 || (isReparse && tag == kTagWof) ||
                                  (e.alloc == 0 && e.size > 0));
  return r;
}

}  // namespace ks::fs::win
