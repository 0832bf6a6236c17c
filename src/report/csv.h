// CSV export of a finished scan's tables, the default file names of the save
// dialogs, and `ReportFile`, the buffered output file every report writer
// (CSV, HTML, JSON) saves through.
//
// The functions read a Result, which is immutable once the scan has ended, so
// any thread may call them at once; each call owns its own file. A
// ReportFile belongs to the one thread that writes it.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/output_file.h"
#include "scan/result.h"
#include "util/error.h"
#include "util/function_ref.h"

namespace ks {

// The seven tables, by the names writeCSV accepts, in menu order.
inline constexpr std::array<std::string_view, 7> kCSVTables = {
    "folders", "files", "types", "categories", "owners", "age", "duplicates"};

// Writes the named table of `result` to the file at `path`, replacing the
// file if it exists. Fails with "unknown table \"x\"" for a name not in
// kCSVTables and with "duplicates were not searched in this scan" when the
// result has no duplicate search; in both cases no file is touched. File
// errors name the operation, the path and the reason
// ("open /x/y.csv: no such file or directory").
Expected<void> writeCSV(const std::string& path, const Result& result, std::string_view table);

// Whether `result` has the named table: writeCSV's two refusals, asked
// before anything is written.
Expected<void> checkCSV(const Result& result, std::string_view table);

// The bytes writeCSV would save, handed to `out` piece by piece instead (a
// download streamed to a browser). Refuses as writeCSV does, before
// anything is handed over.
Expected<void> renderCSV(const Result& result, std::string_view table, FunctionRef<void(std::string_view)> out);

// Local time as "2026-12-14 09:05"; empty for 0 or earlier.
std::string isoDate(int64_t unixSeconds);

// Guards a field against being read as a formula: text whose first byte is
// '=', '+', '-', '@', a tab or a carriage return gets a leading apostrophe.
std::string csvSafe(std::string_view text);

// The file name proposed in save dialogs, for example
// "Kestrune Scan - home me - folders - 2026-12-14.csv": the root path without
// its outer separators, ':' removed, '/' and '\' turned into spaces, at most
// its last 60 bytes ("root" for the file system root), then the kind, the
// scan's local start date and the extension.
std::string defaultName(const Result& result, std::string_view kind, std::string_view extension);

// The buffered output file every report writer (CSV, HTML, JSON) saves
// through. How it replaces the target is fs::OutputFile's business: as a
// rule a whole new file renamed over the old one, so that until commit()
// succeeds the target is unchanged; in place where a rename would not give
// the same file back (see platform/output_file.h). A ReportFile destroyed
// without a successful commit() removes its temporary file.
//
// Writes go through a 4096-byte buffer. The first error is kept: later writes
// do nothing and commit() returns it.
class ReportFile {
 public:
  static constexpr size_t kBufSize = 4096;

  // Opens the output for `path`. An existing target that cannot be written
  // (read-only, a folder) fails here, as does a missing folder.
  static Expected<ReportFile> create(const std::string& path);

  ReportFile(ReportFile&&) noexcept;
  ReportFile& operator=(ReportFile&&) noexcept;
  ~ReportFile() = default;

  void write(std::string_view s) {
    if (s.size() <= kBufSize - used_) {
      s.copy(buf_->data() + used_, s.size());
      used_ += s.size();
    } else {
      writeSlow(s);
    }
  }
  void put(char c) {
    if (used_ == kBufSize) drain();
    (*buf_)[used_++] = c;
  }

  // Flushes, closes and moves the file into place.
  Expected<void> commit();

 private:
  ReportFile() = default;
  void writeSlow(std::string_view s);
  void drain();

  std::string path_;  // what the caller asked for, used in messages
  fs::OutputFile out_;
  bool open_ = false;  // until commit()
  std::unique_ptr<std::array<char, kBufSize>> buf_;
  size_t used_ = 0;
  std::optional<Error> err_;  // the first error met
};

}  // namespace ks
