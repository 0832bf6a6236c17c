// Fuzz target: one file record, as raw bytes after (or without) the fix-up,
// through everything that reads a record: fixup, walkAttrs, resident,
// dataRuns, bitmapSources, parseRecord, storeRecord (with a table larger
// than its record array, as while the array grows) and mergeParts. The input
// is copied into a buffer of exactly its size so that AddressSanitizer sees
// any read past it. Invariants that a hostile record must not break abort.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ntfs/layout.h"
#include "ntfs/record.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ks;
  std::vector<std::uint8_t> rec(data, data + size);
  const byteView whole(rec);

  walkAttrs(whole, [&](std::uint32_t, byteView a) {
    check(a.data() >= whole.data() && a.data() + a.size() <= whole.data() + whole.size());
    check(a.size() >= 16);
    if (auto v = resident(a)) check(v->data() >= a.data() && v->data() + v->size() <= a.data() + a.size());
  });
  if (auto r = dataRuns(whole)) {
    for (std::size_t i = 1; i < r->ext.size(); ++i) check(r->ext[i - 1] < r->ext[i]);
    for (const mftRun& run : r->runs) check(run.n > 0 && (run.lcn >= 0 || run.lcn == -1));
  }
  for (const bitmapSource& s : bitmapSources(whole))
    check(s.isResident || (s.size >= 1 && s.size <= (std::int64_t{1} << 30)));

  // parseRecord and storeRecord write the fix-up into their buffer: each
  // gets its own copy of the input.
  parsedRec p;
  std::vector<std::uint8_t> copy = rec;
  if (parseRecord(copy, p)) {
    check(p.size >= 0 && p.size <= maxStreamBytes);
    check(p.alloc >= 0 && p.alloc <= maxStreamBytes);
    check(p.wof >= 0 && p.wof <= maxStreamBytes);
    check(p.base <= recNumberMask);
    for (const mftName& n : p.names) check(n.rec == 0 && n.name.size() <= 255 * 3);
    check(!p.intxLink || (p.size > 8 && p.size <= intxLinkMaxBytes));
    check(p.dataLcn < 0 || (p.size > 8 && p.size <= intxLinkMaxBytes && !p.intxLink));
  }

  std::vector<mftRec> recs(8);
  storeOut out;
  std::atomic<std::int64_t> files{0}, dirs{0}, bytes{0};
  liveCounters counters{files, dirs, bytes};
  // Parts may name bases past the array as long as they lie in the table.
  constexpr std::uint64_t tableRecords = 16;
  for (std::uint64_t index : {0, 3, 7, 8}) {
    copy = rec;
    storeRecord(copy, index, recs, tableRecords, p, out, counters);
  }
  for (const linkProbe& pr : out.probes) check(pr.rec < recs.size() && pr.lcn >= 0 && !recs[pr.rec].intxLink);
  for (const mftRec& r : recs) check(!r.intxLink || (!r.dir && (r.attrs & fileAttrSystem) != 0));
  for (const mftPart& part : out.parts) check(part.base < tableRecords);
  auto& parts = out.parts;
  auto& extra = out.extra;
  extra = mergeParts(recs, std::move(extra), std::move(parts), out.probes);
  for (const linkProbe& pr : out.probes) check(pr.rec < recs.size() && pr.lcn >= 0 && !recs[pr.rec].intxLink);
  for (const mftName& n : extra) check(n.rec < recs.size());
  for (const mftRec& r : recs) check(r.alloc >= 0 && r.size >= 0);
  return 0;
}
