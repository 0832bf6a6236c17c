// Bulk reading of the master file table: the read plan is cut into blocks
// (readBlocks), and a pool of parser workers, the calling thread among
// them, takes the blocks in plan order; each worker reads its block into a
// buffer of its own and files the block's records into the record array
// with storeRecord, so that reading one block overlaps the reading and
// parsing of the others. Copying the table out of the page cache is most
// of the work of a warm scan, and this way it is spread over the workers
// instead of bounding a single reading thread. Each worker holds one buffer
// of mftChunkBytes: 16 workers hold 4 MiB.
// Ownership: the caller owns the record array and the read function; the
// buffers and the workers live only inside readMFT, which has joined every
// worker before it returns. Threads: readMFT blocks its caller; the read
// function is called from every worker at once (positioned reads of the
// volume keep no shared position); the workers write disjoint elements of
// the record array and raise the live counters atomically, once per block.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "ntfs/build_tree.h"
#include "ntfs/layout.h"
#include "ntfs/record.h"
#include "scan/result.h"
#include "util/error.h"
#include "util/function_ref.h"

namespace ks {

// Bytes of one read request (a block) and of each worker's buffer: a
// multiple of every cluster size up to 256 KiB, so that blocks of a plan
// whose spans start on cluster boundaries start on sector boundaries too.
// Small enough that a block stays in the worker's own cache between the
// copy and the parse; larger blocks measured slower (bench/README.md).
inline constexpr std::int64_t mftChunkBytes = 256 * 1024;
// Buffers start on this boundary, so that direct (unbuffered) device reads
// would take them as they are.
inline constexpr std::size_t mftBufferAlign = 4096;

// Reads `buf.size()` bytes of the table from table byte offset `off`
// (through the MFT's run list, for a real volume).
using mftChunkReader = FunctionRef<Expected<void>(byteSpan buf, std::int64_t off)>;

// What the workers gathered besides the record array, joined in worker
// order: further names of base records, and extension records' parts.
struct mftReadOut {
  std::vector<mftName> extra;
  std::vector<mftPart> parts;
  std::vector<linkProbe> probes;
  std::vector<std::uint32_t> folders;  // every folder's base record, in record order
};

// Parser workers for a processor count: as many, but 2 to 16. readMFT asks
// with the processors this process may run on.
int mftWorkers(unsigned processors);

// Reads every span of `plan` (record ranges) in blocks of at most
// mftChunkBytes / recSize records (readBlocks), taken in plan order by the
// workers, and hands each whole record to storeRecord with its record
// number. A stop request is honoured before each block and is no error (the
// records read so far stay filed). A read error stops reading: no block is
// taken once it is known, the blocks already read are still filed, every
// worker ends, and the error of the earliest failed block is returned.
// `workers` 0 or less picks mftWorkers(the processor count); never more
// workers start than there are blocks. Fails with "unexpected record size"
// for a record size outside 512..65536.
Expected<mftReadOut> readMFT(std::stop_token stop, mftChunkReader read, std::int64_t recSize,
                             std::span<const mftSpan> plan, std::span<mftRec> recs, liveCounters& counters,
                             int workers = 0);

// The progress text while the table is read.
inline constexpr const char* readingTableText = "Reading the drive's file table";

// The largest table the record numbers of the builder can address.
inline constexpr std::int64_t maxTableRecords = 0xFFFFFFFF;

// What the fast scan may use of the volume besides its table.
struct volumeSide {
  // Fills a buffer from a volume byte offset: the first bytes of small
  // system files whose data lies outside their records, to tell links made
  // through ntfs-3g from files. None: such files stay files.
  std::function<Expected<void>(byteSpan, std::int64_t)> readAt;
  std::int64_t bytes = 0;  // the volume's size; nothing past it is read
  linkTest linkToFolder;   // see buildFromMFT
};

// The fast scan once the volume is open: reads the table (valid / recSize
// records, through `read`, skipping the free stretches that `bitmap` shows)
// and builds the tree under `t.root` from it with the scanned folder's
// record `rootRec`. The record array holds room for the records the plan
// reaches, up to a million, and beyond that grows with the records read,
// never with the records claimed. Errors: "unexpected record size", "file table too
// large" (more than 4,294,967,295 records), "not enough memory for the file
// table", the read errors, and "scanned folder not found in the file table"
// when `rootRec` is not an in-use folder of the records read. A stop
// request is no error: the root is left empty with Skipped "cancelled".
Expected<void> scanTable(tableScan& t, std::int64_t cluster, std::int64_t recSize, std::int64_t valid,
                         const std::optional<std::vector<std::uint8_t>>& bitmap, mftChunkReader read,
                         std::uint64_t rootRec, int workers = 0, const volumeSide& vol = {});

// The fast scan of the folder `root`, a tableReader for the scan driver:
// finds the device behind the folder's mount and the folder's record,
// opens the volume, builds the file-table map and hands over to scanTable.
// The volume is closed on every way out. In the automatic method only the
// top folder of a volume is read this way ("not the root folder of a
// volume" otherwise, and the driver walks instead); asked for explicitly,
// any folder of an NTFS volume is. Errors of the steps pass up unchanged.
Expected<void> scanMFT(const std::string& root, tableScan& t);

}  // namespace ks
