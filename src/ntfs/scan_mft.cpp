#include "ntfs/scan_mft.h"

#include "ntfs/build_tree.h"
#include "ntfs/volume.h"
#include "platform/fs.h"
#include "scan/tally.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <shared_mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace ks {

namespace {

// Pieces of work that several threads share out and that all must finish
// before any goes on: each thread takes pieces until none is left, then
// waits for the pieces still in other hands. No thread waits for another
// to start: one that never does leaves its share to the others.
class sharedPieces {
 public:
  explicit sharedPieces(std::size_t count) : count_(count) {}
  template <class Do>
  void doAndWait(Do&& piece) {
    for (;;) {
      const std::size_t i = next_.fetch_add(1, std::memory_order_relaxed);
      if (i >= count_) break;
      piece(i);
      std::lock_guard lock(mu_);
      if (++done_ == count_) all_.notify_all();
    }
    std::unique_lock lock(mu_);
    all_.wait(lock, [&] { return done_ >= count_; });
  }

 private:
  const std::size_t count_;
  std::atomic<std::size_t> next_{0};
  std::mutex mu_;
  std::condition_variable all_;
  std::size_t done_ = 0;
};

// Released with the alignment it was made with, as aligned operator new
// requires; std::aligned_alloc is missing from the Windows C runtime.
struct alignedDelete {
  void operator()(std::uint8_t* p) const noexcept { ::operator delete[](p, std::align_val_t{mftBufferAlign}); }
};
using alignedBytes = std::unique_ptr<std::uint8_t, alignedDelete>;

// A buffer that starts on an mftBufferAlign boundary.
Expected<alignedBytes> alignedBuf(std::size_t size) {
  void* p = ::operator new[](size, std::align_val_t{mftBufferAlign}, std::nothrow);
  if (!p) return fail("out of memory for the file table's read buffers");
  return alignedBytes(static_cast<std::uint8_t*>(p));
}

// The record array of scanTable. It starts with room for the records the
// read plan reaches, up to a million, and beyond that grows as the records
// arrive, never to more than the table's record count: a damaged table may
// claim far more records than it has, and what it claims is not reserved up
// front. The first touch of the tens of megabytes that a large table needs
// costs a page fault per page: the workers take those faults before reading,
// sharing out the pages in pieces (touch), and each element is constructed by
// the parser worker that files its record, just before filing it. Elements
// that no block reached (free stretches, a stop or a read error) are
// constructed by finish(), before the array is used as a whole.
// Threads: the workers call extend, make and all at once under a shared
// lock of the caller's; grow moves the elements and is called only under
// that lock held exclusively, so no worker holds an element that moves.
class recordArray {
 public:
  explicit recordArray(std::size_t limit) : limit_(limit) {}
  ~recordArray() { release(1); }

  // Destroys every element, on up to `threads` threads (each over its own
  // range: for a large table, touching every element once more to destroy
  // it is a pass worth sharing), and frees the storage; the array is then
  // empty.
  void release(int threads) {
    const std::size_t n = size();
    auto destroyRange = [this](std::size_t from, std::size_t to) {
      for (std::size_t i = from; i < to; ++i)
        if (made_[i]) std::destroy_at(p_ + i);
    };
    const auto k = std::clamp<std::size_t>(n / 65536, 1, static_cast<std::size_t>(std::max(threads, 1)));
    {
      std::vector<std::jthread> pool;
      for (std::size_t t = 1; t < k; ++t) pool.emplace_back([&, t] { destroyRange(n * t / k, n * (t + 1) / k); });
      destroyRange(0, n / k);
    }
    if (p_) std::allocator<mftRec>{}.deallocate(p_, cap_);
    p_ = nullptr;
    cap_ = 0;
    size_.store(0, std::memory_order_relaxed);
    made_.clear();
  }
  recordArray(const recordArray&) = delete;
  recordArray& operator=(const recordArray&) = delete;

  // Room for the elements below n (at most the limit), doubling the
  // storage when it must grow; the elements made so far move along.
  // Throws bad_alloc, leaving the array as it was.
  void grow(std::size_t n) {
    n = std::min(n, limit_);
    if (n > cap_) {
      const std::size_t cap = std::min(limit_, std::max({n, 2 * cap_, kFirst}));
      mftRec* p = std::allocator<mftRec>{}.allocate(cap);
      std::vector<std::uint8_t> made;
      try {
        made.assign(cap, 0);
      } catch (...) {
        std::allocator<mftRec>{}.deallocate(p, cap);
        throw;
      }
      for (std::size_t i = 0, used = size(); i < used; ++i) {
        if (!made_[i]) continue;
        std::construct_at(p + i, std::move(p_[i]));
        std::destroy_at(p_ + i);
        made[i] = 1;
      }
      if (p_) std::allocator<mftRec>{}.deallocate(p_, cap_);
      p_ = p;
      cap_ = cap;
      made_ = std::move(made);
    }
    if (n > size_.load(std::memory_order_relaxed)) size_.store(n, std::memory_order_relaxed);
  }
  // Raises the size to n (at most the limit) when the storage already has
  // room for it, without moving anything; false when grow is needed.
  bool extend(std::size_t n) {
    n = std::min(n, limit_);
    if (n > cap_) return false;
    std::size_t s = size_.load(std::memory_order_relaxed);
    while (s < n && !size_.compare_exchange_weak(s, n, std::memory_order_relaxed)) {
    }
    return true;
  }
  std::size_t size() const { return size_.load(std::memory_order_relaxed); }

  // Writes one byte into every page of the storage of elements [from, to)
  // (within the storage; none of them made yet), so that the pages fault in
  // now, before any worker files a record.
  void touch(std::size_t from, std::size_t to) {
    to = std::min(to, cap_);
    if (from >= to) return;
    auto* q = reinterpret_cast<volatile unsigned char*>(p_ + from);
    auto* end = reinterpret_cast<volatile unsigned char*>(p_ + to);
    for (; q < end; q += 4096) *q = 0;
  }
  static constexpr std::size_t firstRoom() { return kFirst; }

  // Each index belongs to one chunk, so to one worker: no two threads make
  // the same element, and the flags they set are distinct bytes.
  void make(std::size_t i) {
    if (made_[i]) return;
    std::construct_at(p_ + i);
    made_[i] = 1;
  }
  // Constructs what the workers did not; after this every element exists.
  void finish() {
    for (std::size_t i = 0, n = size(); i < n; ++i) make(i);
  }
  std::span<mftRec> all() { return {p_, size()}; }

 private:
  // The first storage taken: 1,048,576 records (about 90 MiB of address
  // space, touched only as records arrive), so that tables of up to a
  // million records never move, which stops every worker while it lasts.
  static constexpr std::size_t kFirst = std::size_t{1} << 20;
  std::size_t limit_;
  std::atomic<std::size_t> size_{0};
  std::size_t cap_ = 0;
  mftRec* p_ = nullptr;
  std::vector<std::uint8_t> made_;
};

// Record arrays left to the process's end (Options::EndsWithProcess): the
// system takes their pages back at exit in one sweep, where freeing them
// meant a pass over every record and a page-table flush on every processor
// (4 ms for 500,000 records). Kept reachable, so leak checkers stay quiet.
void leaveToExit(std::unique_ptr<recordArray> arr) {
  static std::mutex mu;
  static auto* const kept = new std::vector<std::unique_ptr<recordArray>>;  // never freed
  std::lock_guard lock(mu);
  kept->push_back(std::move(arr));
}

// readMFT, with the elements of `fresh` (when given) grown and constructed
// as their records come; `tableRecords` is the table's record count.
Expected<mftReadOut> readChunks(std::stop_token stop, mftChunkReader read, std::int64_t recSize,
                                std::span<const mftSpan> plan, std::span<mftRec> recs, std::int64_t tableRecords,
                                liveCounters& counters, int workers, recordArray* fresh);

}  // namespace

int mftWorkers(unsigned processors) { return static_cast<int>(std::clamp(processors, 2u, 16u)); }

Expected<mftReadOut> readMFT(std::stop_token stop, mftChunkReader read, std::int64_t recSize,
                             std::span<const mftSpan> plan, std::span<mftRec> recs, liveCounters& counters,
                             int workers) {
  return readChunks(stop, read, recSize, plan, recs, static_cast<std::int64_t>(recs.size()), counters, workers,
                    nullptr);
}

namespace {

Expected<mftReadOut> readChunks(std::stop_token stop, mftChunkReader read, std::int64_t recSize,
                                std::span<const mftSpan> plan, std::span<mftRec> recs, std::int64_t tableRecords,
                                liveCounters& counters, int workers, recordArray* fresh) {
  if (recSize < 512 || recSize > 65536) return fail("unexpected record size");
  if (workers <= 0) workers = mftWorkers(static_cast<unsigned>(std::max(fs::processorCount(), 1)));
  const std::vector<mftSpan> blocks = readBlocks(plan, tableRecords, recSize, mftChunkBytes);
  // No more workers than blocks: a small table starts no idle threads.
  workers = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(workers), std::max<std::size_t>(blocks.size(), 1)));
  const auto bufBytes = static_cast<std::size_t>(std::max(mftChunkBytes, recSize));

  // Each worker's own, on cache lines of its own: the scratch record and the
  // counts are written for every record.
  struct alignas(64) workerOut {
    alignedBytes buf;
    parsedRec scratch;
    storeOut out;
  };
  std::vector<workerOut> outs(static_cast<size_t>(workers));
  for (workerOut& o : outs) o.buf = KS_TRY(alignedBuf(bufBytes));

  std::atomic<std::size_t> next{0};  // the next block to read
  std::atomic<bool> halt{false};     // a read failed or memory ran out: take no more blocks
  std::mutex failMu;
  std::optional<Error> failed;
  std::size_t failedAt = blocks.size();  // the block of `failed`: the earliest one wins
  auto stopWith = [&](std::size_t i, Error e) {
    std::lock_guard lock(failMu);
    if (i < failedAt) {
      failed = std::move(e);
      failedAt = i;
    }
    halt.store(true, std::memory_order_relaxed);
  };
  std::shared_mutex arrayMu;  // shared while filing, exclusive while the array moves

  // Room for the records the plan reaches, up to the first storage's, and
  // its pages faulted in by the workers before any is filed: faulting them
  // in while filing, every worker in the same few megabytes at once, they
  // queued on the same page-table lock.
  std::size_t room = 0;
  if (fresh && !blocks.empty()) {
    try {
      fresh->grow(std::min(static_cast<std::size_t>(blocks.back().end), recordArray::firstRoom()));
    } catch (const std::bad_alloc&) {
      return fail("not enough memory for the file table");
    }
    room = fresh->size();
  }
  // In pieces of 2 MiB, which the workers share out as they start (smaller
  // ones put several workers on the pages of one page table at once).
  const std::size_t touchPiece = std::max<std::size_t>((std::size_t{2} << 20) / sizeof(mftRec), 1);
  sharedPieces touching((room + touchPiece - 1) / touchPiece);

  auto work = [&](workerOut& o) {
    if (fresh)
      touching.doAndWait([&](std::size_t i) { fresh->touch(i * touchPiece, std::min(room, (i + 1) * touchPiece)); });
    for (;;) {
      if (halt.load(std::memory_order_relaxed) || stop.stop_requested()) return;
      const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= blocks.size()) return;
      const mftSpan b = blocks[i];
      const std::int64_t len = recSize * (b.end - b.first);
      if (auto got = read(byteSpan(o.buf.get(), static_cast<size_t>(len)), b.first * recSize); !got) {
        stopWith(i, got.error());
        return;
      }
      std::shared_lock filing(arrayMu);
      if (fresh && !fresh->extend(static_cast<std::size_t>(b.end))) {
        filing.unlock();
        try {
          std::unique_lock moving(arrayMu);
          fresh->grow(static_cast<std::size_t>(b.end));
        } catch (const std::bad_alloc&) {
          stopWith(i, Error("not enough memory for the file table"));
          return;
        }
        filing.lock();
      }
      const std::span<mftRec> now = fresh ? fresh->all() : recs;
      auto index = static_cast<std::uint64_t>(b.first);
      for (std::int64_t off = 0; off + recSize <= len; off += recSize, ++index) {
        if (fresh && index < now.size()) fresh->make(index);
        storeRecord(byteSpan(o.buf.get() + off, static_cast<size_t>(recSize)), index, now,
                    static_cast<std::uint64_t>(tableRecords), o.scratch, o.out);
      }
      filing.unlock();
      // The live counters take one addition per block, not per record: with
      // many workers, additions to the same counters from every record cost
      // more than the parsing.
      counters.take(o.out.counted);
    }
  };
  {
    std::vector<std::jthread> threads;
    threads.reserve(outs.size());
    for (std::size_t w = 1; w < outs.size(); ++w) {
      try {
        threads.emplace_back([&, w] { work(outs[w]); });
      } catch (...) {
        // The workers started do the touching left and end at once.
        halt.store(true, std::memory_order_relaxed);
        throw;
      }
    }
    work(outs[0]);  // the calling thread is a worker too
  }  // joins: every block taken has been read and filed, or has failed

  if (failed) return fail(*failed);
  mftReadOut out;
  for (workerOut& o : outs) {
    std::ranges::move(o.out.extra, std::back_inserter(out.extra));
    std::ranges::move(o.out.parts, std::back_inserter(out.parts));
    std::ranges::move(o.out.probes, std::back_inserter(out.probes));
    out.folders.insert(out.folders.end(), o.out.folders.begin(), o.out.folders.end());
  }
  std::ranges::sort(out.folders);
  return out;
}

}  // namespace

namespace {

// Marks the small system files whose data, outside their records, starts
// with the mark of a link made through ntfs-3g. A probe that cannot be
// read leaves its file a file.
void readProbes(std::span<const linkProbe> probes, std::span<mftRec> recs, std::int64_t cluster,
                const volumeSide& vol) {
  if (!vol.readAt) return;
  std::uint8_t head[sizeof intxLinkMark];
  for (const linkProbe& p : probes) {
    if (p.rec >= recs.size() || !recs[p.rec].used) continue;
    if (cluster <= 0 || p.lcn >= vol.bytes / cluster) continue;  // past the volume
    if (!vol.readAt(head, p.lcn * cluster)) continue;
    recs[p.rec].intxLink = std::ranges::equal(head, intxLinkMark);
  }
}

}  // namespace

Expected<void> scanTable(tableScan& t, std::int64_t cluster, std::int64_t recSize, std::int64_t valid,
                         const std::optional<std::vector<std::uint8_t>>& bitmap, mftChunkReader read,
                         std::uint64_t rootRec, int workers, const volumeSide& vol) {
  if (recSize < 512 || recSize > 65536) return fail("unexpected record size");
  t.counts.setCurrent(readingTableText);
  const std::int64_t n = std::max<std::int64_t>(valid, 0) / recSize;
  // Checked before anything is allocated: record numbers are 32 bits wide
  // in the names and parent references that the builder follows.
  if (n > maxTableRecords) return fail("file table too large");

  // No storage yet: the readers give it room for what the plan reaches.
  auto held = std::make_unique<recordArray>(static_cast<size_t>(n));
  recordArray& arr = *held;
  // Reads go in whole clusters where the plan widens spans to them.
  const std::int64_t per = std::max<std::int64_t>(cluster / recSize, 1);
  const auto plan = readPlan(bitmap, n, 256, per);
  liveCounters counters{t.counts.files, t.counts.dirs, t.counts.bytes};
  auto out = readChunks(t.stop, read, recSize, plan, {}, n, counters, workers, &arr);
  arr.finish();
  if (!out) return fail(out.error());
  const std::span<mftRec> recs = arr.all();

  if (t.stop.stop_requested()) {
    t.root->Skipped = "cancelled";
    return {};
  }
  if (rootRec >= recs.size() || !recs[rootRec].used || !recs[rootRec].dir)
    return fail("scanned folder not found in the file table");
  auto extra = mergeParts(recs, std::move(out->extra), std::move(out->parts), out->probes);
  readProbes(out->probes, recs, cluster, vol);
  auto built = buildFromMFT(t, recs, std::move(extra), static_cast<std::uint32_t>(rootRec), vol.linkToFolder, 0,
                            &out->folders);
  if (t.opts.EndsWithProcess) {
    leaveToExit(std::move(held));
  } else {
    arr.release(workers > 0 ? workers : mftWorkers(static_cast<unsigned>(std::max(fs::processorCount(), 1))));
  }
  return built;
}

Expected<void> scanMFT(const std::string& root, tableScan& t) {
  auto dev = KS_TRY(fs::volumeDevice(root));
  // A folder inside a volume would cost a read of the whole table for a
  // part of it; the automatic method walks such folders instead.
  if (t.opts.Method != MethodMFT && !dev.isVolumeRoot) return fail("not the root folder of a volume");
  auto rec = fs::fileRecordOf(root);
  if (!rec) return fail(rec.error());
  auto vol = openNTFS(dev.device);  // closes when it goes out of scope
  if (!vol) return fail(vol.error());
  auto map = vol->mftMap();
  if (!map) return fail(map.error());
  auto read = [&](byteSpan buf, std::int64_t off) { return vol->readStream(map->runs, off, buf); };
  // Whether a link leads to a folder is asked of the mounted volume, the
  // same question the walk asks (see buildFromMFT).
  const volumeSide side{.readAt = [&](byteSpan buf, std::int64_t off) { return vol->readAt(buf, off); },
                        .bytes = vol->volumeBytes,
                        .linkToFolder = [](const std::string& path) { return fs::leadsToFolder(path); }};
  return scanTable(t, vol->cluster, vol->recSize, vol->valid, map->bitmap, read, *rec, 0, side);
}

}  // namespace ks
