// Fuzz target: run lists and everything built on them. The input is a small
// header (starting VCN, cluster size, a stream offset and length, the record
// count and records per cluster for a read plan, the volume's size and the
// record size) followed by run list bytes, which are also used as an in-use
// bitmap. decodeRuns, firstRun, checkMap, tableRecords (the bound of the
// table's claimed size by the volume's), findRun, streamPieces, readPlan and
// readBlocks must neither read outside the input nor break their promises about what
// they return.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "ntfs/layout.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

template <class T>
T take(const std::uint8_t*& p, std::size_t& left) {
  T v{};
  const std::size_t n = left < sizeof v ? left : sizeof v;
  std::memcpy(&v, p, n);
  p += n;
  left -= n;
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ks;
  const std::uint8_t* p = data;
  std::size_t left = size;
  const auto vcn = take<std::int64_t>(p, left);
  const std::int64_t cluster = std::int64_t{1} << (take<std::uint8_t>(p, left) % 24);
  const auto off = take<std::int64_t>(p, left);
  const auto len = static_cast<std::int64_t>(take<std::uint32_t>(p, left) % (1 << 20));
  const auto n = static_cast<std::int64_t>(take<std::uint32_t>(p, left) % (1 << 22));
  const auto per = static_cast<std::int64_t>(take<std::int16_t>(p, left));
  const auto volumeBytes = take<std::int64_t>(p, left);
  const std::int64_t recSize = std::int64_t{512} << (take<std::uint8_t>(p, left) % 8);
  const std::vector<std::uint8_t> tail(p, p + left);  // exact size for ASan

  const auto first = firstRun(tail, vcn);
  if (auto runs = decodeRuns(tail, vcn)) {
    // The first run is the first of the whole list whenever the list decodes.
    check(runs->empty() ? !first : (first && *first == runs->front()));
    std::int64_t expect = vcn;
    for (const mftRun& r : *runs) {
      check(r.vcn == expect && r.n > 0 && (r.lcn >= 0 || r.lcn == -1));
      expect += r.n;  // decodeRuns rejects lists whose VCN would overflow
    }
    if (auto map = checkMap(*runs, cluster, off < 0 ? 0 : off)) {
      check(map->empty() || (*map)[0].vcn == 0);
      if (auto pieces = streamPieces(*map, cluster, off, len)) {
        std::int64_t total = 0;
        for (const streamPiece& s : *pieces) {
          check(s.len > 0 && (s.volOff >= 0 || s.volOff == -1));
          total += s.len;
        }
        check(total == len);
      }
      if (auto i = findRun(*map, off)) check((*map)[*i].vcn <= off && off - (*map)[*i].vcn < (*map)[*i].n);
      // The claim of a table of `off` valid bytes on this map: accepted only
      // when the records fit the volume and every run lies inside it.
      if (auto records = tableRecords(*map, cluster, recSize, off, volumeBytes)) {
        const std::int64_t bytes = volumeBytes < 0 ? 0 : volumeBytes;
        check(*records >= 0 && *records == off / recSize && *records <= bytes / recSize);
        for (const mftRun& r : *map) {
          check(r.n <= bytes / cluster);
          check(r.lcn < 0 || r.lcn + r.n <= bytes / cluster);
        }
      } else {
        check(records.error().msg.starts_with("the file table is damaged: "));
      }
    }
  }

  const std::optional<std::vector<std::uint8_t>> bitmap(tail);
  const auto plan = readPlan(bitmap, n, 256, per);
  std::int64_t prev = -1;
  for (const mftSpan& s : plan) {
    check(prev < s.first && s.first < s.end && s.end <= n);
    prev = s.end;
  }
  // Every in-use record lies in a span.
  std::size_t k = 0;
  const std::int64_t limit = std::min<std::int64_t>(n, static_cast<std::int64_t>(tail.size()) * 8);
  for (std::int64_t r = 0; r < limit; ++r) {
    if (!bitmapInUse(tail, r)) continue;
    while (k < plan.size() && plan[k].end <= r) ++k;
    check(k < plan.size() && plan[k].first <= r);
  }
  // The plan's blocks: ordered, disjoint, no larger than asked, inside the
  // plan's spans, and together exactly its records.
  const std::int64_t blockBytes = std::int64_t{512} << (static_cast<std::uint64_t>(vcn) % 12);
  const auto blocks = readBlocks(plan, n, recSize, blockBytes);
  std::int64_t inPlan = 0, inBlocks = 0, end = 0;
  for (const mftSpan& s : plan) inPlan += s.end - s.first;
  std::size_t span = 0;
  for (const mftSpan& b : blocks) {
    check(end <= b.first && b.first < b.end && b.end <= n);
    check((b.end - b.first) * recSize <= std::max(blockBytes, recSize));
    while (span < plan.size() && plan[span].end <= b.first) ++span;
    check(span < plan.size() && plan[span].first <= b.first && b.end <= plan[span].end);
    inBlocks += b.end - b.first;
    end = b.end;
  }
  check(inBlocks == inPlan);
  return 0;
}
