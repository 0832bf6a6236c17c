#include "ntfs/scan_mft.h"

#include "ntfs/build_tree.h"
#include "ntfs/volume.h"
#include "platform/fs.h"
#include "scan/tally.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <optional>
#include <thread>

namespace ks {

namespace {

// A blocking queue of bounded size. close() wakes every waiter; pop then
// drains what is left and returns none once the queue is empty.
template <class T>
class boundedQueue {
 public:
  explicit boundedQueue(size_t cap) : cap_(cap) {}

  void push(T v) {
    std::unique_lock lock(mu_);
    notFull_.wait(lock, [&] { return q_.size() < cap_ || closed_; });
    if (closed_) return;
    q_.push_back(std::move(v));
    notEmpty_.notify_one();
  }

  std::optional<T> pop() {
    std::unique_lock lock(mu_);
    notEmpty_.wait(lock, [&] { return !q_.empty() || closed_; });
    if (q_.empty()) return std::nullopt;
    T v = std::move(q_.front());
    q_.pop_front();
    notFull_.notify_one();
    return v;
  }

  void close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    notEmpty_.notify_all();
    notFull_.notify_all();
  }

 private:
  size_t cap_;
  std::mutex mu_;
  std::condition_variable notEmpty_, notFull_;
  std::deque<T> q_;
  bool closed_ = false;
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

// One chunk on its way from the reader to a worker: which buffer, how many
// bytes of it were read, the record number of its first record, and the
// record array as it stands (the array only moves while no chunk is out).
struct mftJob {
  int buf = 0;
  std::int64_t len = 0;
  std::int64_t first = 0;
  std::span<mftRec> recs;
};

// The record array of scanTable. It grows as the records arrive, never to
// more than the table's record count: a damaged table may claim far more
// records than it has, and what it claims is not reserved up front. The
// reader grows it before it sends a chunk past its end, and only while
// every buffer is back, so no worker holds an element that moves. Storage
// is taken without being touched, and each element is constructed by the
// parser worker that files its record, just before filing it: the first
// touch of the tens of megabytes that a large table needs costs a page
// fault per page, and this way the faults are taken by the workers, beside
// the reading, instead of by the reading thread. Elements that no chunk
// reached (free stretches, a stop or a read error) are constructed by
// finish(), before the array is used as a whole.
class recordArray {
 public:
  explicit recordArray(std::size_t limit) : limit_(limit) {}
  ~recordArray() {
    for (std::size_t i = 0; i < size_; ++i)
      if (made_[i]) std::destroy_at(p_ + i);
    if (p_) std::allocator<mftRec>{}.deallocate(p_, cap_);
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
      for (std::size_t i = 0; i < size_; ++i) {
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
    size_ = std::max(size_, n);
  }
  std::size_t size() const { return size_; }

  // Each index belongs to one chunk, so to one worker: no two threads make
  // the same element, and the flags they set are distinct bytes.
  void make(std::size_t i) {
    if (made_[i]) return;
    std::construct_at(p_ + i);
    made_[i] = 1;
  }
  // Constructs what the workers did not; after this every element exists.
  void finish() {
    for (std::size_t i = 0; i < size_; ++i) make(i);
  }
  std::span<mftRec> all() { return {p_, size_}; }

 private:
  // The first storage taken: 65,536 records (about 5 MiB).
  static constexpr std::size_t kFirst = std::size_t{1} << 16;
  std::size_t limit_;
  std::size_t size_ = 0, cap_ = 0;
  mftRec* p_ = nullptr;
  std::vector<std::uint8_t> made_;
};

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
  if (workers <= 0) workers = mftWorkers(std::thread::hardware_concurrency());

  std::vector<alignedBytes> bufs;
  for (int i = 0; i < mftBuffers; ++i) {
    auto b = KS_TRY(alignedBuf(mftChunkBytes));
    bufs.push_back(std::move(b));
  }
  boundedQueue<int> freeBufs(mftBuffers);
  boundedQueue<mftJob> jobs(mftBuffers);
  for (int i = 0; i < mftBuffers; ++i) freeBufs.push(i);

  struct workerOut {
    parsedRec scratch;
    storeOut out;
  };
  std::vector<workerOut> outs(static_cast<size_t>(workers));
  std::vector<std::jthread> threads;
  threads.reserve(outs.size());
  // Declared after the threads, so destroyed before them: however this
  // function is left, the workers see the job queue closed and can be joined.
  struct closeOnExit {
    boundedQueue<mftJob>& q;
    ~closeOnExit() { q.close(); }
  } closer{jobs};
  for (workerOut& o : outs) {
    threads.emplace_back([&, &o = o] {
      while (auto job = jobs.pop()) {
        std::uint8_t* base = bufs[static_cast<size_t>(job->buf)].get();
        // Only whole records: the reader sends whole records, but a short
        // tail must never be parsed as a record.
        for (std::int64_t off = 0; off + recSize <= job->len; off += recSize) {
          const auto index = static_cast<std::uint64_t>(job->first + off / recSize);
          if (fresh && index < job->recs.size()) fresh->make(index);
          storeRecord(byteSpan(base + off, static_cast<size_t>(recSize)), index, job->recs,
                      static_cast<std::uint64_t>(tableRecords), o.scratch, o.out, counters);
        }
        freeBufs.push(job->buf);
      }
    });
  }

  const std::int64_t chunk = mftChunkBytes / recSize;
  std::optional<Error> failed;
  for (const mftSpan& s : plan) {
    // Records past the table are never read: storeRecord would drop them.
    const std::int64_t end = std::min(s.end, tableRecords);
    for (std::int64_t c = std::max<std::int64_t>(s.first, 0); c < end && !failed; c += chunk) {
      if (stop.stop_requested()) break;
      const int b = *freeBufs.pop();  // never closed while reading, so never none
      const std::int64_t n = std::min(end - c, chunk);
      if (fresh && static_cast<std::size_t>(c + n) > fresh->size()) {
        // Every other buffer back means every chunk sent has been parsed:
        // no worker holds an element while the array moves.
        std::vector<int> held;
        for (int k = 1; k < mftBuffers; ++k) held.push_back(*freeBufs.pop());
        try {
          fresh->grow(static_cast<std::size_t>(c + n));
        } catch (const std::bad_alloc&) {
          failed = Error("not enough memory for the file table");
        }
        for (int k : held) freeBufs.push(k);
        if (failed) {
          freeBufs.push(b);
          break;
        }
      }
      const std::span<mftRec> now = fresh ? fresh->all() : recs;
      const std::int64_t len = recSize * n;
      auto got = read(byteSpan(bufs[static_cast<size_t>(b)].get(), static_cast<size_t>(len)), c * recSize);
      if (!got) {
        freeBufs.push(b);
        failed = got.error();
        break;
      }
      jobs.push({b, len, c, now});
    }
    if (failed || stop.stop_requested()) break;
  }
  jobs.close();
  threads.clear();  // joins: every queued chunk has been parsed

  if (failed) return fail(*failed);
  mftReadOut out;
  for (workerOut& o : outs) {
    std::ranges::move(o.out.extra, std::back_inserter(out.extra));
    std::ranges::move(o.out.parts, std::back_inserter(out.parts));
    std::ranges::move(o.out.probes, std::back_inserter(out.probes));
  }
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

  // No storage yet: the array grows as the records arrive.
  recordArray arr(static_cast<size_t>(n));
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
  return buildFromMFT(t, recs, std::move(extra), static_cast<std::uint32_t>(rootRec), vol.linkToFolder);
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
