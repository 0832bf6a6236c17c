// Fuzz target: the saved-scan reader on arbitrary bytes, both as gzip data
// and (so that the fuzzer reaches the JSON reader without having to find
// valid gzip first) as the JSON text inside a gzip stream made here. A file
// it accepts must hold a whole, consistent tree; anything else must be an
// error in the reader's words. Invariants that a hostile file must not break
// abort.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "report/scan_file.h"
#include "scan/dupes.h"
#include "util/saturate.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

std::string gzipOf(std::string_view text) {
  z_stream zs{};
  check(deflateInit2(&zs, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK);
  std::string out(deflateBound(&zs, static_cast<uLong>(text.size())) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  check(deflate(&zs, Z_FINISH) == Z_STREAM_END);
  out.resize(out.size() - zs.avail_out);
  deflateEnd(&zs);
  return out;
}

void consistent(const ks::Result& r) {
  check(r.Root != nullptr && r.Root->Parent == nullptr);
  int64_t folders = 0;
  std::vector<std::pair<const ks::Node*, int>> stack{{r.Root, 0}};
  while (!stack.empty()) {
    auto [n, depth] = stack.back();
    stack.pop_back();
    ++folders;
    check(depth <= ks::kScanMaxDepth);
    int64_t size = n->OwnSize, files = n->OwnFiles, dirs = 0;
    for (const ks::Node* c : n->Children) {
      check(c->Parent == n);
      ks::satAdd(size, c->Size);
      files += c->Files;
      dirs += c->Dirs + 1;
      stack.emplace_back(c, depth + 1);
    }
    check(n->Size == size && n->Files == files && n->Dirs == dirs && n->Size >= 0 && n->Files >= 0);
    check(n->Parent == nullptr || (!n->Name.empty() && n->Name.find('/') == std::string::npos));
  }
  check(folders == r.Root->Dirs + 1);
  check(static_cast<int64_t>(r.Errors.size()) <= r.ErrorCount);
  if (r.Dupes)
    for (const ks::DupGroup& g : r.Dupes->Groups) check(g.Files.size() >= 2);
}

void judge(const ks::Expected<ks::Result>& r) {
  if (r) {
    consistent(*r);
    return;
  }
  const std::string& m = r.error().msg;
  check(m == "not a saved scan" || m.rfind("damaged saved scan: ", 0) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  judge(ks::decodeScan(bytes));
  judge(ks::decodeScan(gzipOf(bytes)));
  return 0;
}
