// Duplicate-search benchmark driver: collects the duplicate candidates of a
// folder the way a scan does (regular files of at least the minimum size,
// links not followed, one candidate per name), then times findDuplicates on
// them and measures what it reads. Built by bench/dupes.sh (the dupes_bench target).
//
// Usage: dupes_bench DIR [--runs N] [--min-size BYTES] [--list FILE]
//
// Prints one JSON object. "read_ok" says whether every timed run read
// exactly what the search must read: the head and tail of every file that
// has a same-size partner (the whole file up to 128 KiB), and the whole
// content of files whose head and tail match another's, nothing more. Any
// read of a file without a partner would add at least 64 KiB. Bytes read are
// the process's rchar counter (/proc/self/io), which counts what read calls
// returned, so a warm page cache does not hide them.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "scan/dupes.h"

namespace {

int64_t rchar() {
  std::ifstream in("/proc/self/io");
  std::string key;
  int64_t v = 0;
  while (in >> key >> v)
    if (key == "rchar:") return v;
  return -1;
}

// The bytes the head-and-tail stage reads of a file of `size`.
int64_t headTailBytes(int64_t size) { return std::min<int64_t>(size, 131072); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: dupes_bench DIR [--runs N] [--min-size BYTES] [--list FILE]\n");
    return 2;
  }
  std::string dir = argv[1], listFile;
  int runs = 5;
  int64_t minSize = 1048576;  // the program's default minimum
  for (int i = 2; i + 1 < argc; i += 2) {
    std::string opt = argv[i];
    if (opt == "--runs") runs = std::atoi(argv[i + 1]);
    else if (opt == "--min-size") minSize = std::atoll(argv[i + 1]);
    else if (opt == "--list") listFile = argv[i + 1];
  }

  // Candidates, in the order of the walk.
  std::vector<ks::dupCand> cands;
  int64_t candBytes = 0, allFiles = 0;
  for (auto it = std::filesystem::recursive_directory_iterator(dir); it != std::filesystem::recursive_directory_iterator(); ++it) {
    struct stat st{};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    ++allFiles;
    if (st.st_size < minSize) continue;
    cands.push_back({it->path().string(), static_cast<int64_t>(st.st_size), static_cast<uint64_t>(st.st_ino),
                     static_cast<uint64_t>(st.st_dev)});
    candBytes += st.st_size;
  }
  if (!listFile.empty()) {
    std::ofstream out(listFile, std::ios::binary);
    for (const auto& c : cands) out << c.path << '\0';
  }

  // What must be read: files with a same-size partner after merging names
  // of one file (as on a volume that counts hard links once).
  std::map<int64_t, std::vector<ks::dupCand>> bySize;
  for (const auto& c : cands) bySize[c.size].push_back(c);
  std::vector<ks::dupCand> kept;
  int64_t keptBytes = 0;
  for (auto& [size, group] : bySize) {
    auto one = ks::uniqueByID(group);
    if (one.size() < 2) continue;
    for (auto& c : one) {
      keptBytes += c.size;
      kept.push_back(std::move(c));
    }
  }

  // Timed runs; the first warms up and is not counted.
  std::vector<double> secs;
  std::vector<int64_t> reads;
  ks::DupResult res;
  for (int r = 0; r <= runs; ++r) {
    const int64_t before = rchar();
    const auto t0 = std::chrono::steady_clock::now();
    res = ks::findDuplicates({}, cands, true);
    const auto t1 = std::chrono::steady_clock::now();
    const int64_t after = rchar();
    if (r == 0) continue;
    secs.push_back(std::chrono::duration<double>(t1 - t0).count());
    reads.push_back(before >= 0 && after >= 0 ? after - before : -1);
  }

  // The exact bytes to read, found independently of the search's own
  // grouping: head-and-tail digests of the kept files, then the whole size
  // of every file above 128 KiB whose digest matches another of its size.
  int64_t stage1 = 0, stage2 = 0, stage2Files = 0;
  {
    std::map<std::pair<int64_t, std::string>, std::vector<int64_t>> keys;
    std::atomic<int64_t> done{0};
    ks::hashScratch scratch;
    for (const auto& c : kept) {
      stage1 += headTailBytes(c.size);
      auto h = ks::hashFile({}, c, false, done, scratch);
      if (h) keys[{c.size, h->digest}].push_back(c.size);
    }
    for (const auto& [key, sizes] : keys) {
      if (sizes.size() < 2 || key.first <= 131072) continue;
      stage2Files += static_cast<int64_t>(sizes.size());
      stage2 += key.first * static_cast<int64_t>(sizes.size());
    }
  }
  const int64_t expectRead = stage1 + stage2;
  // Reading /proc/self/io itself shows up in the count: a few hundred bytes.
  bool readOk = true;
  for (int64_t b : reads) readOk = readOk && b >= expectRead && b < expectRead + 4096;

  fmt::print("{{\"files\": {}, \"candidates\": {}, \"candidate_bytes\": {}, \"partnered\": {}, "
             "\"partnered_bytes\": {}, \"expect_read\": {}, \"expect_stage1\": {}, \"expect_stage2\": {}, "
             "\"stage2_files\": {}, \"reads\": [{}], \"read_ok\": {}, \"secs\": [{}], "
             "\"groups\": {}, \"group_files\": {}, \"wasted\": {}, \"checked\": {}, \"skipped\": {}}}\n",
             allFiles, cands.size(), candBytes, kept.size(), keptBytes, expectRead, stage1, stage2, stage2Files,
             fmt::join(reads, ", "), readOk ? "true" : "false", fmt::join(secs, ", "), res.Groups.size(), res.Files,
             res.Wasted, res.Checked, res.Skipped);
  return 0;
}
