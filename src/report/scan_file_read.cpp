// Reading a saved scan (see scan_file.h). The packed bytes are unpacked a
// piece at a time straight into nlohmann's SAX parser, whose own nesting is
// a heap stack, and this reader accepts exactly the document the writer
// makes: its members in their order, each of its type, tables of rows of
// plain values and nothing nested deeper. So neither deep nesting, a long
// value nor a gzip bomb costs more than the limits allow, and no part of
// the reader recurses.
#include <fmt/format.h>
#include <zlib.h>

#include <nlohmann/json.hpp>

#include <array>
#include <istream>
#include <memory>
#include <streambuf>
#include <vector>

#include "report/scan_file.h"
#include "scan/dupes.h"
#include "util/paths.h"
#include "util/saturate.h"
#include "util/text.h"

namespace ks {
namespace {

constexpr std::string_view kNotScan = "not a saved scan";
constexpr std::string_view kDamaged = "damaged saved scan: ";
// A result keeps at most this many folder errors (the rest are counted).
constexpr size_t kMaxErrors = 500;
// Exclusion patterns, far more than anyone types.
constexpr size_t kMaxPatterns = 65536;
// Files of one duplicate group, far more than any real group has: a row's
// values cost some fifty bytes each while it is read.
constexpr size_t kMaxGroupFiles = size_t{1} << 20;

std::string damaged(std::string_view why) { return std::string(kDamaged) + std::string(why); }

// Unpacks gzip from `read` for the parser, one piece at a time, and stops
// (end of input, with the reason kept) on damaged data, on more unpacked
// text than `limit`, and on a stretch of text without a value longer than
// kScanMaxToken.
class gzIn final : public std::streambuf {
 public:
  // The packed size is tested before it is multiplied, so the product cannot overflow; a larger or
  // unknown (-1) size keeps the ceiling. For example, 10,000 packed bytes times 200 would be
  // 2,000,000, so the floor of 16 MiB applies, while 1 MiB packed allows 200 MiB.
  gzIn(FunctionRef<Expected<size_t>(std::span<char>)> read, int64_t packedSize) : read_(read) {
    limit_ = kScanMaxUnpacked;
    if (packedSize >= 0 && packedSize <= kScanMaxUnpacked / kScanMaxRatio)
      limit_ = std::clamp(packedSize * kScanMaxRatio, kScanMinUnpacked, kScanMaxUnpacked);
  }
  ~gzIn() override {
    // Only a stream that inflateInit2 has set up may be ended, and that first happens in
    // underflow(), so `live_` tells the two cases apart.
    if (live_) inflateEnd(&zs_);
  }
  gzIn(const gzIn&) = delete;
  gzIn& operator=(const gzIn&) = delete;

  // The parser has just handed over a value: the stretch without one starts.
  void mark() { mark_ = base_ + (gptr() - eback()); }
  // Why the text ended early; empty when it did not.
  const std::string& error() const { return err_; }
  bool notGzip() const { return notGzip_; }
  bool readFailed() const { return readFailed_; }

 protected:
  // Called by the stream when the current piece is used up. It loops until inflate yields at least
  // one byte, and otherwise returns end of input, with the reason in `err_` unless the gzip stream
  // ended properly.
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    // A reason once kept, or the proper end of the stream, is final: the parser may ask again and
    // gets the same end without another read.
    if (!err_.empty() || streamEnd_) return traits_type::eof();
    // The used-up piece now counts as passed. The stretch since the last mark() is measured only
    // here, between pieces, so a value can run past kScanMaxToken by up to about one 64 KiB piece
    // before it is noticed.
    base_ += egptr() - eback();
    if (base_ - mark_ > static_cast<int64_t>(kScanMaxToken))
      return stop(fmt::format("more than {} KiB of text without a value", kScanMaxToken >> 10));
    if (!live_) {
      if (inflateInit2(&zs_, 15 + 16) != Z_OK) return stop("cannot start gzip decompression");
      live_ = true;
    }
    for (;;) {
      // New packed bytes are fetched only when inflate has consumed the last ones, because the
      // read overwrites `in_` from its start.
      if (zs_.avail_in == 0 && !inEnd_) {
        auto n = read_(std::span<char>(in_));
        if (!n) {
          readFailed_ = true;
          return stop(n.error().msg);
        }
        if (*n == 0) {
          inEnd_ = true;
        } else {
          zs_.next_in = reinterpret_cast<Bytef*>(in_.data());
          zs_.avail_in = static_cast<uInt>(*n);
        }
        // Checked on the first read only, while `packed_` is still 0: a gzip file starts with the
        // bytes 1f 8b. An empty input, or a first read of fewer than two bytes, is refused as
        // well.
        if (packed_ == 0 && (inEnd_ || *n < 2 || static_cast<unsigned char>(in_[0]) != 0x1f ||
                             static_cast<unsigned char>(in_[1]) != 0x8b)) {
          notGzip_ = true;
          return stop(std::string(kNotScan));
        }
        packed_ += inEnd_ ? 0 : static_cast<int64_t>(*n);
      }
      zs_.next_out = reinterpret_cast<Bytef*>(out_.data());
      zs_.avail_out = static_cast<uInt>(out_.size());
      // inflate may consume input without output (the gzip header, say) or report Z_BUF_ERROR when
      // it can get no further without more input. Neither is an error here: the loop goes round
      // and reads again.
      const int rc = inflate(&zs_, Z_NO_FLUSH);
      const size_t made = out_.size() - zs_.avail_out;
      // inflate reports the end only after the checksum and length in the gzip trailer have
      // matched. The last bytes it made are still handed over below, and the following call
      // returns end of input.
      if (rc == Z_STREAM_END) {
        streamEnd_ = true;
        // One gzip stream and nothing after it.
        if (zs_.avail_in > 0 || moreInput()) return stop("data after the end of the compressed stream");
      } else if (rc == Z_MEM_ERROR) {
        return stop("out of memory");
      } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
        return stop(fmt::format("damaged compressed data ({})", zs_.msg ? zs_.msg : "unknown error"));
      }
      if (made > 0) {
        // Counted before the piece is handed over, so the parser never sees text beyond the limit.
        unpacked_ += static_cast<int64_t>(made);
        if (unpacked_ > limit_)
          return stop(fmt::format("it unpacks to more than {} MiB, more than a scan of its size holds", limit_ >> 20));
        setg(out_.data(), out_.data(), out_.data() + made);
        // to_int_type goes through unsigned char, so a byte 0xff in the text is not mistaken for
        // end of input.
        return traits_type::to_int_type(out_[0]);
      }
      if (streamEnd_) return traits_type::eof();
      // Reached only when inflate made nothing, so whatever could still be unpacked from a
      // shortened file has been parsed before this is reported.
      if (inEnd_ && zs_.avail_in == 0) return stop("the file is cut short");
    }
  }

 private:
  // Keeps the first reason and empties the get area. The parser only sees the text end, which is
  // why readScan asks error() before it looks at the parser's own verdict.
  int_type stop(std::string why) {
    if (err_.empty()) err_ = std::move(why);
    setg(out_.data(), out_.data(), out_.data());
    return traits_type::eof();
  }
  bool moreInput() {
    if (inEnd_) return false;
    // The single byte may overwrite `in_`, since the caller gets here only with no packed bytes
    // left in it.
    auto n = read_(std::span<char>(in_.data(), 1));
    return !n || *n > 0;
  }

  FunctionRef<Expected<size_t>(std::span<char>)> read_;
  z_stream zs_{};
  bool live_ = false;
  bool inEnd_ = false;
  bool streamEnd_ = false;
  bool notGzip_ = false;
  bool readFailed_ = false;
  int64_t limit_ = 0;
  // Packed bytes read so far; 0 marks the first read, where the gzip signature is checked.
  int64_t packed_ = 0;
  int64_t unpacked_ = 0;
  int64_t base_ = 0;  // unpacked bytes before the current piece
  // Position in the unpacked text of the last token the parser handed over, on the same scale as
  // `base_`.
  int64_t mark_ = 0;
  std::string err_;
  std::array<char, 64 * 1024> in_{};
  std::array<char, 64 * 1024> out_{};
};

// The document's members, in their written order.
enum class F : uint8_t {
  Format, Version, Program, Root, FileSystem, Started, Elapsed, HardLinkCheck, FastScan, Elevated, Cancelled,
  Cross, Exclude, FolderCount, CloudOnly, HardLinks, Links, ErrorCount, Errors, Top, Exts, Categories, Age, CatAge, Owners,
  Dupes, DupGroups, Folders, End
};
// Indexed by F, so both lists must keep the same order. The array's size comes from F::End, but a
// name left out would only leave an empty entry at the end.
constexpr std::array<std::string_view, static_cast<size_t>(F::End)> kNames = {
    "Format",   "Version",    "Program", "Root",   "FileSystem", "Started",     "Elapsed",   "HardLinkCheck",
    "FastScan", "Elevated",   "Cancelled", "Cross",       "Exclude",   "FolderCount", "CloudOnly", "HardLinks", "Links",     "ErrorCount",
    "Errors",   "Top",        "Exts",    "Categories", "Age",     "CatAge",      "Owners",    "Dupes",
    "DupGroups", "Folders"};

// What may follow a member's key: a single value, one array of values (Row), or an array of such
// arrays (Table).
enum class Shape : uint8_t { Text, Int, Bool, Row, Table };
Shape shapeOf(F f) {
  switch (f) {
    case F::Format: case F::Program: case F::Root: case F::FileSystem: return Shape::Text;
    case F::HardLinkCheck: case F::FastScan: case F::Elevated: case F::Cancelled: case F::Cross:
      return Shape::Bool;
    case F::CloudOnly: case F::HardLinks: case F::Age: case F::Dupes: return Shape::Row;
    case F::Errors: case F::Exclude: case F::Top: case F::Exts: case F::Categories: case F::CatAge:
    case F::Owners: case F::DupGroups: case F::Folders: return Shape::Table;
    // Version, Started, Elapsed, FolderCount, Links and ErrorCount. A new member of another shape
    // must be added above, or it is read as a whole number.
    default: return Shape::Int;
  }
}
// Values in each row; 0 for the duplicate groups, which have 3 or more.
size_t rowLength(F f) {
  switch (f) {
    case F::Exclude: return 1;
    case F::CloudOnly: case F::HardLinks: case F::Errors: return 2;
    // Four values for each band: label, files, size, alloc. CatAge puts the category in front,
    // hence the one more.
    case F::Age: return 4 * kAgeBands;
    case F::CatAge: return 1 + 4 * kAgeBands;
    case F::Dupes: case F::Top: return 4;
    case F::Categories: case F::Owners: return 5;
    case F::Exts: return 6;
    case F::Folders: return 11;
    default: return 0;
  }
}

// Other stands for what the format has no use for: fractions, binary values and whole numbers
// above INT64_MAX. No check accepts it, so such a value ends as a wrong type or a bad row.
enum class Kind : uint8_t { Null, Bool, Int, Str, Other };
// One value as the parser gave it. Only the field that `kind` names counts; the others may hold
// leftovers of earlier values.
struct Value {
  Kind kind = Kind::Null;
  bool b = false;
  int64_t i = 0;
  std::string s;
};

// What a folder row said of its whole subtree, checked once the tree is whole.
struct totals {
  int64_t Size, Alloc, Files, Dirs, Newest;
};

int hexDigit(char c) {
  // Lower case only, as the writer makes them; an upper-case digit gives -1 and so refuses the
  // text.
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Turns the parser's events into the Result. `next_` fixes which member may come, `cur_` with
// `depth_` says where a value belongs, and a row is gathered in `row_` and checked as a whole when
// its array closes. An event that returns false stops the parser, with the reason in `err_`. After
// a successful parse finish() must run, since the root is set only there.
class reader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  reader(gzIn& in, Result& r) : in_(in), r_(r) {}

  const std::string& error() const { return err_; }
  // True once the key Format has been accepted, even before its value is checked. Up to then a
  // failure means the file is something else, afterwards that it is damaged.
  bool formatKnown() const { return next_ > F::Format; }

  // After the parser accepted the document: the checks of the whole.
  bool finish() {
    // `next_` reaches End only when every member's key came in its turn, so FolderCount has been
    // read and checked here.
    if (next_ != F::End || depth_ != 0) return bad("the document ends early");
    // folder() already refuses a row too many, so a difference means too few. FolderCount is at
    // least 1, so `nodes_[0]` exists below.
    if (nodes_.size() != static_cast<size_t>(folderCount_)) return bad("fewer folders than FolderCount says");
    r_.Root = nodes_[0];
    // The rows' totals were set aside in `stored_`, and apart from Newest not put into the nodes,
    // so the comparison below sets what the file claims against what finish() has computed.
    r_.Root->finish();
    // Compared by row number through `nodes_`, which keeps the order of the rows whatever order
    // the children have after finish().
    for (size_t i = 0; i < nodes_.size(); ++i) {
      const Node& n = *nodes_[i];
      const totals& t = stored_[i];
      if (n.Size != t.Size || n.Alloc != t.Alloc || n.Files != t.Files || n.Dirs != t.Dirs || n.Newest != t.Newest)
        return bad(fmt::format("the totals of folder row {} are not the sums of its files and subfolders", i));
    }
    // A scan lists only its first errors and counts the rest, so fewer listed than counted is
    // normal and only the reverse is refused.
    if (static_cast<int64_t>(r_.Errors.size()) > r_.ErrorCount) return bad("more errors listed than ErrorCount");
    return true;
  }

  bool null() override { return scalar(Kind::Null); }
  bool boolean(bool v) override {
    v_.b = v;
    return scalar(Kind::Bool);
  }
  bool number_integer(number_integer_t v) override {
    v_.i = v;
    return scalar(Kind::Int);
  }
  bool number_unsigned(number_unsigned_t v) override {
    // The parser reports non-negative whole numbers here and negative ones in number_integer.
    // 9223372036854775807 still fits; one more would turn negative in the cast, so it becomes
    // Other.
    if (v > static_cast<number_unsigned_t>(INT64_MAX)) return scalar(Kind::Other);
    v_.i = static_cast<int64_t>(v);
    return scalar(Kind::Int);
  }
  bool number_float(number_float_t, const string_t&) override { return scalar(Kind::Other); }
  bool binary(binary_t&) override { return scalar(Kind::Other); }
  bool string(string_t& s) override {
    // Takes the parser's text without copying it; the parser gets the previous buffer back to fill
    // again.
    v_.s.swap(s);
    return scalar(Kind::Str);
  }

  bool start_object(std::size_t) override {
    in_.mark();
    if (depth_ == 0 && !ended_) {
      depth_ = 1;
      return true;
    }
    // Only the outermost object exists in this format, so any other is an error, worded by how far
    // the reader has come.
    if (!formatKnown()) return notScan();
    return bad(depth_ == 3 ? "values nest deeper than the format allows" : wrongType());
  }
  bool end_object() override {
    in_.mark();
    // Objects never nest here, so a closing one can only be the document itself.
    depth_ = 0;
    ended_ = true;
    return true;
  }
  bool key(string_t& k) override {
    in_.mark();
    const size_t want = static_cast<size_t>(next_);
    // Each key must be exactly the next one, which refuses missing, repeated and reordered members
    // alike. With Format and Version read, "Root" fails because "Program" belongs there. F::End is
    // tested first because it has no entry in `kNames`.
    if (next_ == F::End || k != kNames[want]) {
      if (!formatKnown()) return notScan();
      if (next_ == F::Version) return bad("no format version");
      if (next_ == F::End) return bad(fmt::format("an unknown member {}", quoteText(k)));
      return bad(fmt::format("{} where {} belongs", quoteText(k), kNames[want]));
    }
    cur_ = next_;
    next_ = static_cast<F>(want + 1);
    return true;
  }
  bool start_array(std::size_t) override {
    in_.mark();
    if (depth_ == 0) return formatKnown() ? bad("not an object") : notScan();
    if (!formatKnown()) return notScan();
    const Shape sh = shapeOf(cur_);
    // The first array opens the member (depth 1 to 2), and in a table the second opens a row (2 to
    // 3). `n_` starts again at 0 for both, as a Row member takes its values at depth 2 already.
    if (depth_ == 1) {
      if (sh != Shape::Row && sh != Shape::Table) return bad(wrongType());
      depth_ = 2;
      n_ = 0;
      return true;
    }
    if (depth_ == 2 && sh == Shape::Table) {
      depth_ = 3;
      n_ = 0;
      return true;
    }
    return bad(depth_ == 3 ? "values nest deeper than the format allows" : wrongType());
  }
  bool end_array() override {
    in_.mark();
    if (depth_ == 3) {
      depth_ = 2;
      return tableRow();
    }
    // The member's own array closes. A Row member is checked now as a whole, while a table's rows
    // were taken one by one as they closed.
    depth_ = 1;
    return shapeOf(cur_) == Shape::Row ? row() : endTable();
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    if (!formatKnown()) return notScan();
    std::string what = e.what();
    // Drops the library's prefix, such as "[json.exception.parse_error.101] ", and keeps the
    // readable rest.
    if (auto at = what.find("] "); what.starts_with("[json.") && at != std::string::npos) what.erase(0, at + 2);
    return bad("bad JSON: " + what);
  }

 private:
  bool notScan() {
    if (err_.empty()) err_ = std::string(kNotScan);
    return false;
  }
  // Returns false so that a handler can pass it straight on and stop the parser. The first reason
  // wins, because later ones would only follow from it.
  bool bad(std::string_view why) {
    if (err_.empty()) err_ = damaged(why);
    return false;
  }
  std::string wrongType() const { return fmt::format("{} has the wrong type", kNames[static_cast<size_t>(cur_)]); }

  // One value at its place: a member's own, or the next of a row.
  bool scalar(Kind kind) {
    in_.mark();
    v_.kind = kind;
    if (depth_ == 0) return formatKnown() ? bad("not an object") : notScan();
    if (depth_ == 1) return member();
    if (depth_ == 2 && shapeOf(cur_) == Shape::Table)
      return bad(fmt::format("{} holds a value where a row belongs", kNames[static_cast<size_t>(cur_)]));
    const size_t len = rowLength(cur_);
    // Refused before it is stored, so a row never grows beyond its length. A duplicate group may
    // hold its size and kMaxGroupFiles paths, so the value after `n_` = 1,048,577 is one too many.
    if (len != 0 ? n_ >= len : n_ > kMaxGroupFiles) return bad(rowError());
    // The slots are reused from row to row, so `row_` grows only to the longest row read; `n_`,
    // not its size, says how many values are current. Every field is overwritten below, so nothing
    // of an older row shows through.
    if (n_ == row_.size()) row_.emplace_back();
    Value& slot = row_[n_++];
    slot.kind = v_.kind;
    slot.b = v_.b;
    slot.i = v_.i;
    slot.s.swap(v_.s);
    return true;
  }

  std::string rowError() const {
    const std::string_view name = kNames[static_cast<size_t>(cur_)];
    if (cur_ == F::Folders) return fmt::format("folder row {} is not as the format has it", nodes_.size());
    if (cur_ == F::DupGroups) return fmt::format("duplicate group {} is not as the format has it", groups_.size());
    return fmt::format("a row of {} is not as the format has it", name);
  }

  // A member that is one value.
  bool member() {
    const Shape sh = shapeOf(cur_);
    // Null means that no duplicate search was made. `dupes_` stays empty, and tableRow() then
    // refuses any row in DupGroups.
    if (cur_ == F::Dupes && v_.kind == Kind::Null) return true;
    if (sh == Shape::Text) {
      std::string t;
      if (v_.kind != Kind::Str || !decode(v_.s, t)) return cur_ == F::Format ? notScan() : bad(wrongType());
      switch (cur_) {
        case F::Format:
          return t == kScanFormat ? true : notScan();
        case F::Root:
          if (t.empty()) return bad("the scanned folder has no name");
          r_.RootPath = std::move(t);
          return true;
        case F::FileSystem:
          r_.FileSystem = std::move(t);
          return true;
        default:  // Program: the writer's version, for people reading the file
          return true;
      }
    }
    if (sh == Shape::Bool) {
      if (v_.kind != Kind::Bool) return bad(wrongType());
      bool* to = cur_ == F::HardLinkCheck ? &r_.HardLinkCheck
                 : cur_ == F::FastScan    ? &r_.FastScan
                 : cur_ == F::Elevated    ? &r_.Elevated
                 : cur_ == F::Cross       ? &r_.Cross
                                          : &r_.Cancelled;
      *to = v_.b;
      return true;
    }
    // A row or table member given a plain value also ends here as a wrong type.
    if (sh != Shape::Int || v_.kind != Kind::Int) return bad(wrongType());
    const int64_t v = v_.i;
    switch (cur_) {
      case F::Version:
        if (v != kScanFormatVersion)
          return bad(fmt::format("format version {}, where this program reads version {}", v, kScanFormatVersion));
        return true;
      case F::Started:
        // May be negative, for a time before 1970. The cast is needed where the system clock
        // counts in coarser units than nanoseconds.
        r_.Started = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(v)));
        return true;
      case F::Elapsed:
        if (v < 0) return bad("Elapsed is negative");
        r_.Elapsed = std::chrono::nanoseconds(v);
        return true;
      case F::FolderCount:
        // Known before the first folder row, so folder() can stop at the count instead of letting
        // the tree grow with the input.
        if (v < 1 || v > kScanMaxFolders) return bad(fmt::format("FolderCount {} is out of range", v));
        folderCount_ = v;
        return true;
      case F::Links:
        if (v < 0) return bad("Links is negative");
        r_.Links = v;
        return true;
      default:  // ErrorCount
        if (v < 0) return bad("ErrorCount is negative");
        r_.ErrorCount = v;
        return true;
    }
  }

  // Row values, checked.
  bool num(size_t i, int64_t& out, bool anySign = false) {
    const Value& v = row_[i];
    // Counts and sizes must not be negative. `anySign` is for times before 1970 and for the root's
    // parent, -1.
    if (v.kind != Kind::Int || (!anySign && v.i < 0)) return bad(rowError());
    out = v.i;
    return true;
  }
  bool txt(size_t i, std::string& out) {
    Value& v = row_[i];
    // decode() may swap the text out of its slot, so each slot can be read only once per row.
    if (v.kind != Kind::Str || !decode(v.s, out)) return bad(rowError());
    return true;
  }
  bool bands(size_t from, AgeBands& age) {
    for (int b = 0; b < kAgeBands; ++b) {
      AgeBucket& a = age[static_cast<size_t>(b)];
      // For CatAge, where `from` is 1, the band with index 2 starts at 1 + 4 * 2 = 9: label in 9,
      // files in 10, size in 11, alloc in 12.
      const size_t at = from + 4 * static_cast<size_t>(b);
      if (!txt(at, a.Label) || !num(at + 1, a.Files) || !num(at + 2, a.Size) || !num(at + 3, a.Alloc)) return false;
    }
    return true;
  }

  // A member that is one row.
  bool row() {
    // Too many values were refused as they came, so this catches a row that is too short. It must
    // come before any slot is read, since those beyond `n_` hold older rows or do not exist.
    if (n_ != rowLength(cur_)) return bad(rowError());
    switch (cur_) {
      case F::CloudOnly:
        return num(0, r_.CloudOnly.Files) && num(1, r_.CloudOnly.Size);
      case F::HardLinks:
        return num(0, r_.HardLinks.Files) && num(1, r_.HardLinks.Size);
      case F::Age:
        return bands(0, r_.Age);
      default: {  // Dupes
        // Kept here, not yet in the result, until endTable() has compared its totals with the
        // groups that follow.
        dupes_ = std::make_shared<DupResult>();
        return num(0, dupes_->Wasted) && num(1, dupes_->Files) && num(2, dupes_->Checked) &&
               num(3, dupes_->Skipped);
      }
    }
  }

  bool tableRow() {
    const size_t len = rowLength(cur_);
    // A duplicate group needs its size and at least two paths.
    if (len != 0 ? n_ != len : n_ < 3) return bad(rowError());
    switch (cur_) {
      case F::Errors: {
        if (r_.Errors.size() >= kMaxErrors) return bad("more errors listed than a scan keeps");
        ScanError e;
        if (!txt(0, e.Path) || !txt(1, e.Err)) return false;
        r_.Errors.push_back(std::move(e));
        return true;
      }
      case F::Exclude: {
        if (r_.Exclude.size() >= kMaxPatterns) return bad("more exclusion patterns than a scan takes");
        std::string p;
        if (!txt(0, p)) return false;
        r_.Exclude.push_back(std::move(p));
        return true;
      }
      case F::Top: {
        FileInfo f;
        if (!txt(0, f.Path) || !num(1, f.Size) || !num(2, f.Alloc) || !num(3, f.Modified, true)) return false;
        r_.Top.push_back(std::move(f));
        return true;
      }
      case F::Exts: {
        ExtStat e;
        if (!txt(0, e.Ext) || !txt(1, e.Category) || !num(2, e.Files) || !num(3, e.Size) || !num(4, e.Alloc) ||
            !num(5, e.Largest))
          return false;
        r_.Exts.push_back(std::move(e));
        return true;
      }
      case F::Categories: {
        CatStat c;
        if (!txt(0, c.Category) || !num(1, c.Files) || !num(2, c.Size) || !num(3, c.Alloc) || !num(4, c.Largest))
          return false;
        r_.Categories.push_back(std::move(c));
        return true;
      }
      case F::CatAge: {
        CatAge c;
        if (!txt(0, c.Category) || !bands(1, c.Age)) return false;
        r_.CatAge.push_back(std::move(c));
        return true;
      }
      case F::Owners: {
        OwnerStat o;
        if (!txt(0, o.Owner) || !txt(1, o.SID) || !num(2, o.Files) || !num(3, o.Size) || !num(4, o.Alloc))
          return false;
        r_.Owners.push_back(std::move(o));
        return true;
      }
      case F::DupGroups: {
        if (!dupes_) return bad("duplicate groups without a duplicate search");
        DupGroup g;
        if (!num(0, g.Size)) return false;
        g.Files.resize(n_ - 1);
        for (size_t i = 1; i < n_; ++i)
          if (!txt(i, g.Files[i - 1])) return false;
        // Both sums are built up over the rows and compared with the Dupes row in endTable().
        satAdd(wasted_, g.Wasted());
        dupFiles_ += static_cast<int64_t>(g.Files.size());  // bounded by the unpacked text
        groups_.push_back(std::move(g));
        return true;
      }
      default:
        return folder();
    }
  }

  bool endTable() {
    if (cur_ == F::DupGroups && dupes_) {
      // An empty table is checked too: with no groups, both stored totals must be 0.
      if (wasted_ != dupes_->Wasted || dupFiles_ != dupes_->Files)
        return bad("the duplicate totals are not the sums of their groups");
      dupes_->Groups = std::move(groups_);
      r_.Dupes = std::move(dupes_);
    }
    return true;
  }

  // One folder row: [parent, name, own size, own alloc, own files, size,
  // alloc, files, folders below, newest, skipped].
  bool folder() {
    const size_t index = nodes_.size();
    if (static_cast<int64_t>(index) >= folderCount_) return bad("more folders than FolderCount says");
    int64_t parent = 0;
    std::string name, skipped;
    int64_t own[3];
    totals t{};
    if (!num(0, parent, true) || !txt(1, name) || !num(2, own[0]) || !num(3, own[1]) || !num(4, own[2]) ||
        !num(5, t.Size) || !num(6, t.Alloc) || !num(7, t.Files) || !num(8, t.Dirs) || !num(9, t.Newest, true) ||
        !txt(10, skipped))
      return false;
    // The cap keeps the sum over the tree in range: 2^28 folders of at most 2^32 files each make
    // 2^60, below the 2^63 of an int64_t.
    if (own[2] > kScanMaxOwnFiles) return bad(fmt::format("folder row {} holds more files than a folder can", index));
    Node* up = nullptr;
    int depth = 0;
    if (index == 0) {
      if (parent != -1) return bad("the first folder row is not the scanned folder");
      if (name.empty()) return bad("the scanned folder has no name");
    } else {
      // A parent must be an earlier row. That makes a cycle or a second root impossible and means
      // its node and depth are already there to look up.
      if (parent < 0 || static_cast<size_t>(parent) >= index)
        return bad(fmt::format("folder row {} names a parent that does not come before it", index));
      // The name must be a single path component, or paths joined from it would lead to another
      // folder. The NUL is looked for after decoding, because the hexadecimal form can still
      // produce one. The scanned folder is exempt, as its name may be a whole path.
      if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
          name.find(kSep) != std::string::npos || name.find('\0') != std::string::npos)
        return bad(fmt::format("folder row {} has a name no folder can have", index));
      up = nodes_[static_cast<size_t>(parent)];
      depth = depths_[static_cast<size_t>(parent)] + 1;
      // The scanned folder is at depth 0, so 4096 levels below it are accepted, the same bound the
      // writer checks.
      if (depth > kScanMaxDepth)
        return bad(fmt::format("folders nest deeper than a saved scan holds ({} levels)", kScanMaxDepth));
    }
    // A folder directly below the root is its own group, set on the next line because the node
    // must exist first, and deeper ones inherit it. In root/a/b/c, the folders a, b and c all have
    // a as their group; the root is given none.
    Node* n = r_.nodes.make(name, up, up == nullptr ? nullptr : up->Parent == nullptr ? nullptr : up->group);
    if (up && up->Parent == nullptr) n->group = n;
    n->OwnSize = own[0];
    n->OwnAlloc = own[1];
    n->OwnFiles = own[2];
    // The row holds no newest time for the folder's own files alone, so the node starts with that
    // of its whole subtree. finish() compares it once more after the tree is complete.
    n->Newest = t.Newest;
    n->Skipped = std::move(skipped);
    if (up) up->Children.push_back(n);
    // These three vectors grow together, one entry per row, and a row's number is the index in
    // each of them.
    nodes_.push_back(n);
    depths_.push_back(depth);
    stored_.push_back(t);
    return true;
  }

  // A text as written: NUL and hexadecimal for bytes that are not UTF-8.
  static bool decode(std::string& s, std::string& out) {
    // The writer puts a NUL first only to announce hexadecimal, so any other text is taken as it
    // stands. `s` is used up by the swap.
    if (s.empty() || s[0] != '\0') {
      out.swap(s);
      return true;
    }
    // The NUL and two digits a byte make an odd length. A NUL followed by "ff41" has 5 characters
    // and gives two bytes, 0xff and "A".
    if (s.size() % 2 != 1) return false;
    out.clear();
    out.reserve(s.size() / 2);
    for (size_t i = 1; i < s.size(); i += 2) {
      const int hi = hexDigit(s[i]), lo = hexDigit(s[i + 1]);
      if (hi < 0 || lo < 0) return false;
      out += static_cast<char>(hi << 4 | lo);
    }
    return true;
  }

  gzIn& in_;
  Result& r_;
  std::string err_;
  int depth_ = 0;  // 1 in the document, 2 in a member's array, 3 in a row
  bool ended_ = false;
  F next_ = F::Format;  // the member that must come next
  F cur_ = F::Format;   // the member being read
  Value v_;
  std::vector<Value> row_;
  size_t n_ = 0;  // values of the current row
  int64_t folderCount_ = 0;
  std::vector<Node*> nodes_;
  std::vector<int> depths_;
  std::vector<totals> stored_;
  // Holds the Dupes row from its reading until DupGroups closes, then moves into the result; empty
  // when the member was null.
  std::shared_ptr<DupResult> dupes_;
  std::vector<DupGroup> groups_;
  int64_t wasted_ = 0;
  int64_t dupFiles_ = 0;
};

}  // namespace

Expected<Result> readScan(FunctionRef<Expected<size_t>(std::span<char>)> read, int64_t packedSize) {
  gzIn buf(read, packedSize);
  std::istream text(&buf);
  Result r;
  // The reader reports each token's position back to `buf` through mark(), so it needs the same
  // object that the stream reads from.
  reader rd(buf, r);
  bool ok = false;
  try {
    // The last argument makes the parser read on to the end of the text and refuse anything but
    // white space after the document. That reading on also brings gzIn to the end of the gzip
    // stream, where its checksum is compared.
    ok = nlohmann::json::sax_parse(text, &rd, nlohmann::json::input_format_t::json, true);
  } catch (const nlohmann::json::exception& e) {
    return fail(rd.formatKnown() ? damaged(e.what()) : std::string(kNotScan));
  }
  // The unpacking's reason comes first: the parser only saw the text end.
  if (!buf.error().empty()) {
    // A failed read says nothing about the file's contents, and the other message is complete in
    // itself, so neither gets the "damaged" prefix.
    if (buf.readFailed() || buf.notGzip()) return fail(buf.error());
    return fail(damaged(buf.error()));
  }
  if (!ok) return fail(rd.error().empty() ? damaged("bad JSON") : rd.error());
  // Only after a complete parse, as the checks need every folder row to be in place.
  if (!rd.finish()) return fail(rd.error());
  return r;
}

Expected<Result> decodeScan(std::string_view gz) {
  size_t at = 0;
  return readScan(
      [&](std::span<char> buf) -> Expected<size_t> {
        // Once all bytes are copied this is 0, which readScan takes as the end of the input.
        const size_t n = std::min(buf.size(), gz.size() - at);
        std::copy_n(gz.data() + at, n, buf.data());
        at += n;
        return n;
      },
      static_cast<int64_t>(gz.size()));
}

}  // namespace ks
