// The floor of the NTFS fast scan: reads the bytes of the file table and
// nothing else. It opens the volume (or image) as the fast scan does, builds
// the same file-table map and read plan, cuts the plan into the same blocks
// (readBlocks, mftChunkBytes) and reads each block, in plan order and from
// one thread, through the same extent reader (ntfsVolume::readStream) into
// one buffer. No record is parsed and no record array is made. Built by
// bench/ntfs.sh (the ntfs_floor target), which times its whole run beside
// the fast scan's.
//
// Usage: ntfs_floor DEVICE
//
// Prints one JSON object: records in the table, blocks and bytes read, the
// block size, and the seconds spent reading (the run's own clock; the bench
// times the whole process).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>

#include <fmt/format.h>

#include "ntfs/layout.h"
#include "ntfs/scan_mft.h"
#include "ntfs/volume.h"

namespace {

struct alignedDelete {
  void operator()(std::uint8_t* p) const noexcept { ::operator delete[](p, std::align_val_t{ks::mftBufferAlign}); }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ntfs_floor DEVICE\n");
    return 2;
  }
  auto vol = ks::ntfsVolume::open(argv[1]);
  if (!vol) {
    std::fprintf(stderr, "ntfs_floor: %s\n", vol.error().msg.c_str());
    return 1;
  }
  auto map = vol->mftMap();
  if (!map) {
    std::fprintf(stderr, "ntfs_floor: %s\n", map.error().msg.c_str());
    return 1;
  }
  const std::int64_t n = vol->records();
  // The plan and blocks of scanTable.
  const std::int64_t per = std::max<std::int64_t>(vol->cluster / vol->recSize, 1);
  const auto plan = ks::readPlan(map->bitmap, n, 256, per);
  const auto blocks = ks::readBlocks(plan, n, vol->recSize, ks::mftChunkBytes);
  const auto bufBytes = static_cast<std::size_t>(std::max(ks::mftChunkBytes, vol->recSize));
  std::unique_ptr<std::uint8_t, alignedDelete> buf(
      static_cast<std::uint8_t*>(::operator new[](bufBytes, std::align_val_t{ks::mftBufferAlign})));

  const auto t0 = std::chrono::steady_clock::now();
  std::int64_t bytes = 0;
  for (const ks::mftSpan& b : blocks) {
    const std::int64_t len = (b.end - b.first) * vol->recSize;
    if (auto r = vol->readStream(map->runs, b.first * vol->recSize, ks::byteSpan(buf.get(), static_cast<std::size_t>(len)));
        !r) {
      std::fprintf(stderr, "ntfs_floor: %s\n", r.error().msg.c_str());
      return 1;
    }
    bytes += len;
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  fmt::print("{{\"records\": {}, \"blocks\": {}, \"bytes\": {}, \"block_bytes\": {}, \"read_s\": {:.4f}}}\n", n,
             blocks.size(), bytes, ks::mftChunkBytes, secs);
  return 0;
}
