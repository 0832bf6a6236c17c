// Writing a saved scan, and the file ends of saving and loading. The reader
// itself is in scan_file_read.cpp.
#include "report/scan_file.h"

#include <fmt/format.h>
#include <zlib.h>

#include <array>
#include <memory>
#include <vector>

#include "platform/file_read.h"
#include "platform/fs.h"
#include "report/csv.h"
#include "scan/dupes.h"
#include "util/format.h"
#include "util/json_writer.h"
#include "util/text.h"

namespace ks {
namespace {

// Compresses what it is fed into gzip and hands each full piece on.
class gzOut {
 public:
  explicit gzOut(FunctionRef<void(std::string_view)> out) : out_(out) {}
  ~gzOut() {
    if (live_) deflateEnd(&zs_);
  }
  gzOut(const gzOut&) = delete;
  gzOut& operator=(const gzOut&) = delete;

  Expected<void> start() {
    // 15 + 16: the largest window, with a gzip header and trailer. The
    // fastest level: a scan's JSON is mostly numbers, which the default
    // level packs only a seventh better at four times the time.
    if (deflateInit2(&zs_, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      return fail("cannot start gzip compression");
    live_ = true;
    return {};
  }
  void feed(std::string_view in) { run(in, Z_NO_FLUSH); }
  Expected<void> finish() {
    if (!run({}, Z_FINISH)) return fail("gzip compression failed");
    return {};
  }

 private:
  bool run(std::string_view in, int flush) {
    // JSON pieces are far below zlib's 32-bit counts.
    zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs_.avail_in = static_cast<uInt>(in.size());
    for (;;) {
      zs_.next_out = reinterpret_cast<Bytef*>(buf_.data());
      zs_.avail_out = static_cast<uInt>(buf_.size());
      const int rc = deflate(&zs_, flush);
      const size_t made = buf_.size() - zs_.avail_out;
      if (made > 0) out_(std::string_view(buf_.data(), made));
      if (rc == Z_STREAM_END) return true;
      if (rc != Z_OK && rc != Z_BUF_ERROR) return false;
      if (flush == Z_NO_FLUSH && zs_.avail_in == 0 && zs_.avail_out != 0) return true;
    }
  }

  FunctionRef<void(std::string_view)> out_;
  z_stream zs_{};
  bool live_ = false;
  std::array<char, 64 * 1024> buf_{};
};

// A text from the disk: as it is when it is valid UTF-8, else (and for the
// NUL that no name can hold) NUL followed by its bytes in hexadecimal.
void text(JsonWriter& w, std::string_view s) {
  if (isValidUtf8(s) && s.find('\0') == std::string_view::npos) {
    w.str(s);
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex(1, '\0');
  hex.reserve(1 + 2 * s.size());
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  w.str(hex);
}

// The folders of the tree and the deepest one's level, counted without
// recursion.
struct treeShape {
  int64_t folders = 0;
  int depth = 0;
};
treeShape shapeOf(const Node* root) {
  treeShape t;
  std::vector<std::pair<const Node*, int>> stack{{root, 0}};
  while (!stack.empty()) {
    auto [n, d] = stack.back();
    stack.pop_back();
    ++t.folders;
    t.depth = std::max(t.depth, d);
    for (const Node* c : n->Children) stack.emplace_back(c, d + 1);
  }
  return t;
}

int64_t nanos(std::chrono::nanoseconds d) { return d.count(); }

}  // namespace

Expected<void> encodeScan(const Result& r, FunctionRef<void(std::string_view)> out) {
  if (!r.Root) return fail("the scan has no folders");
  const treeShape shape = shapeOf(r.Root);
  if (shape.depth > kScanMaxDepth)
    return fail(fmt::format("folders nest deeper than a saved scan holds ({} levels)", kScanMaxDepth));
  if (shape.folders > kScanMaxFolders)
    return fail(fmt::format("more folders than a saved scan holds ({})", fmtInt(kScanMaxFolders)));

  gzOut gz(out);
  KS_TRY(gz.start());
  JsonWriter w;
  // Hands the JSON on whenever a few tens of kilobytes are ready.
  const auto spill = [&] {
    if (w.pending() >= 48 * 1024) w.drain([&](std::string_view s) { gz.feed(s); });
  };
  const auto row = [&](auto&&... put) {
    w.beginArray();
    (put(), ...);
    w.endArray();
    spill();
  };

  w.beginObject();
  w.field("Format", kScanFormat);
  w.field("Version", kScanFormatVersion);
  w.field("Program", kVersion);
  w.key("Root");
  text(w, r.RootPath);
  w.key("FileSystem");
  text(w, r.FileSystem);
  w.field("Started", nanos(r.Started.time_since_epoch()));
  w.field("Elapsed", nanos(r.Elapsed));
  w.field("HardLinkCheck", r.HardLinkCheck);
  w.field("FastScan", r.FastScan);
  w.field("Elevated", r.Elevated);
  w.field("Cancelled", r.Cancelled);
  w.field("Cross", r.Cross);
  w.key("Exclude");
  w.beginArray();
  for (const std::string& p : r.Exclude) row([&] { text(w, p); });
  w.endArray();
  w.field("FolderCount", shape.folders);
  w.key("CloudOnly");
  row([&] { w.num(r.CloudOnly.Files); }, [&] { w.num(r.CloudOnly.Size); });
  w.key("HardLinks");
  row([&] { w.num(r.HardLinks.Files); }, [&] { w.num(r.HardLinks.Size); });
  w.field("Links", r.Links);
  w.field("ErrorCount", r.ErrorCount);

  w.key("Errors");
  w.beginArray();
  for (const ScanError& e : r.Errors) row([&] { text(w, e.Path); }, [&] { text(w, e.Err); });
  w.endArray();
  w.key("Top");
  w.beginArray();
  for (const FileInfo& f : r.Top)
    row([&] { text(w, f.Path); }, [&] { w.num(f.Size); }, [&] { w.num(f.Alloc); }, [&] { w.num(f.Modified); });
  w.endArray();
  w.key("Exts");
  w.beginArray();
  for (const ExtStat& e : r.Exts)
    row([&] { text(w, e.Ext); }, [&] { text(w, e.Category); }, [&] { w.num(e.Files); }, [&] { w.num(e.Size); },
        [&] { w.num(e.Alloc); }, [&] { w.num(e.Largest); });
  w.endArray();
  w.key("Categories");
  w.beginArray();
  for (const CatStat& c : r.Categories)
    row([&] { text(w, c.Category); }, [&] { w.num(c.Files); }, [&] { w.num(c.Size); }, [&] { w.num(c.Alloc); },
        [&] { w.num(c.Largest); });
  w.endArray();
  const auto bands = [&](const AgeBands& age) {
    for (const AgeBucket& b : age) {
      w.str(b.Label);
      w.num(b.Files);
      w.num(b.Size);
      w.num(b.Alloc);
    }
  };
  w.key("Age");
  row([&] { bands(r.Age); });
  w.key("CatAge");
  w.beginArray();
  for (const CatAge& c : r.CatAge) row([&] { text(w, c.Category); }, [&] { bands(c.Age); });
  w.endArray();
  w.key("Owners");
  w.beginArray();
  for (const OwnerStat& o : r.Owners)
    row([&] { text(w, o.Owner); }, [&] { text(w, o.SID); }, [&] { w.num(o.Files); }, [&] { w.num(o.Size); },
        [&] { w.num(o.Alloc); });
  w.endArray();
  w.key("Dupes");
  if (r.Dupes) {
    const DupResult& d = *r.Dupes;
    row([&] { w.num(d.Wasted); }, [&] { w.num(d.Files); }, [&] { w.num(d.Checked); }, [&] { w.num(d.Skipped); });
  } else {
    w.null();
  }
  w.key("DupGroups");
  w.beginArray();
  if (r.Dupes)
    for (const DupGroup& g : r.Dupes->Groups)
      row([&] { w.num(g.Size); },
          [&] {
            for (const std::string& f : g.Files) {
              text(w, f);
              spill();
            }
          });
  w.endArray();

  // Pre-order with an explicit stack, children in their stored order; each
  // row names its parent's row.
  w.key("Folders");
  w.beginArray();
  struct frame {
    const Node* n;
    int64_t parent;
  };
  std::vector<frame> stack{{r.Root, -1}};
  int64_t next = 0;
  while (!stack.empty()) {
    const frame f = stack.back();
    stack.pop_back();
    const Node& n = *f.n;
    row([&] { w.num(f.parent); }, [&] { text(w, n.Name); }, [&] { w.num(n.OwnSize); }, [&] { w.num(n.OwnAlloc); },
        [&] { w.num(n.OwnFiles); }, [&] { w.num(n.Size); }, [&] { w.num(n.Alloc); }, [&] { w.num(n.Files); },
        [&] { w.num(n.Dirs); }, [&] { w.num(n.Newest); }, [&] { text(w, n.Skipped); });
    const int64_t self = next++;
    for (auto it = n.Children.rbegin(); it != n.Children.rend(); ++it) stack.push_back({*it, self});
  }
  w.endArray();
  w.endObject();
  w.drain([&](std::string_view s) { gz.feed(s); });
  gz.feed("\n");
  return gz.finish();
}

Expected<void> saveScan(const std::string& path, const Result& r) {
  ReportFile file = KS_TRY(ReportFile::create(path));
  KS_TRY(encodeScan(r, [&](std::string_view piece) { file.write(piece); }));
  return file.commit();
}

Expected<Result> loadScan(const std::string& path) {
  const auto where = [&](const Error& e) { return e.wrap(fmt::format("cannot load {}", path)); };
  // The file a link names is read; the reader refuses anything but a
  // regular file without blocking on it.
  auto real = fs::realPath(path);
  if (!real) return fail(where(real.error()));
  auto file = fs::openForHash(*real);
  if (!file) return fail(where(file.error()));
  auto r = readScan([&](std::span<char> buf) { return file->read(std::as_writable_bytes(buf)); }, file->size());
  if (!r) return fail(where(r.error()));
  return r;
}

}  // namespace ks
