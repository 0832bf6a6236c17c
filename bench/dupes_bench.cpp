// Duplicate-search benchmark driver: collects the duplicate candidates of a
// folder the way a scan does (regular files of at least the minimum size,
// links not followed, one candidate per name), then times findDuplicates on
// them and measures what it reads. Built by bench/dupes.sh (the dupes_bench target).
//
// Usage: dupes_bench DIR [--runs N] [--min-size BYTES] [--list FILE] [--plan FILE]
//
// Prints one JSON object. "read_ok" says whether every timed run read no
// more than an exact search must, and no less than it surely must:
//   - at most the floor: the head and tail of every file that has a
//     same-size partner (the whole file up to 128 KiB), and the rest of
//     every file whose head and tail match another's; any read of a file
//     without a partner, or any byte read twice, would add to that;
//   - at least the head of every file with a partner and the whole of every
//     file that ends in a group.
// Bytes read are the process's rchar counter (/proc/self/io), which counts
// what read calls returned, so a warm page cache does not hide them. The
// expectations are found apart from the search, from the files' bytes.
// --list writes the candidates, --plan the files whose head and tail match
// another's (what the floor program reads whole), NUL-separated.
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

#include <fcntl.h>
#include <unistd.h>

#include "scan/dupes.h"
#include "util/hash64.h"

namespace {

int64_t rchar() {
  std::ifstream in("/proc/self/io");
  std::string key;
  int64_t v = 0;
  while (in >> key >> v)
    if (key == "rchar:") return v;
  return -1;
}

constexpr int64_t kHead = 65536;

// The bytes of a file's head and tail (the whole file up to 128 KiB), or
// nothing if it cannot be read.
std::string headTail(const std::string& path, int64_t size) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string out(static_cast<size_t>(std::min(size, 2 * kHead)), '\0');
  const int64_t tail = size > 2 * kHead ? size - kHead : kHead;
  const ssize_t a = ::pread(fd, out.data(), static_cast<size_t>(std::min(size, kHead)), 0);
  const ssize_t b = size > kHead ? ::pread(fd, out.data() + kHead, out.size() - kHead, tail) : 0;
  ::close(fd);
  if (a < 0 || b < 0 || a + b != static_cast<ssize_t>(out.size())) return {};
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: dupes_bench DIR [--runs N] [--min-size BYTES] [--list FILE]\n");
    return 2;
  }
  std::string dir = argv[1], listFile, planFile;
  int runs = 5;
  int64_t minSize = 1048576;  // the program's default minimum
  for (int i = 2; i + 1 < argc; i += 2) {
    std::string opt = argv[i];
    if (opt == "--runs") runs = std::atoi(argv[i + 1]);
    else if (opt == "--min-size") minSize = std::atoll(argv[i + 1]);
    else if (opt == "--list") listFile = argv[i + 1];
    else if (opt == "--plan") planFile = argv[i + 1];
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

  // What an exact search must read, found apart from the search: the head
  // and tail of every file with a partner, and the rest of those whose head
  // and tail match another's of their size (the floor); of that, at least
  // the head of each, and the whole of every file in a group.
  int64_t stage1 = 0, stage2 = 0, stage2Files = 0, least = 0;
  {
    std::map<std::pair<int64_t, uint64_t>, std::vector<const ks::dupCand*>> keys;
    for (const auto& c : kept) {
      stage1 += std::min(c.size, 2 * kHead);
      least += std::min(c.size, kHead);
      keys[{c.size, ks::hash64(headTail(c.path, c.size))}].push_back(&c);
    }
    std::ofstream plan;
    if (!planFile.empty()) plan.open(planFile, std::ios::binary);
    for (const auto& [key, files] : keys) {
      if (files.size() < 2 || key.first <= 2 * kHead) continue;
      stage2Files += static_cast<int64_t>(files.size());
      stage2 += (key.first - 2 * kHead) * static_cast<int64_t>(files.size());
      if (plan.is_open())
        for (const ks::dupCand* c : files) plan << c->path << '\0';
    }
    for (const auto& g : res.Groups)
      least += (g.Size - std::min(g.Size, kHead)) * static_cast<int64_t>(g.Files.size());
  }
  const int64_t expectRead = stage1 + stage2;
  // Reading /proc/self/io itself shows up in the count: a few hundred bytes.
  bool readOk = true;
  for (int64_t b : reads) readOk = readOk && b >= least && b < expectRead + 4096;

  fmt::print("{{\"files\": {}, \"candidates\": {}, \"candidate_bytes\": {}, \"partnered\": {}, "
             "\"partnered_bytes\": {}, \"expect_read\": {}, \"least_read\": {}, \"expect_stage1\": {}, \"expect_stage2\": {}, "
             "\"stage2_files\": {}, \"reads\": [{}], \"read_ok\": {}, \"secs\": [{}], "
             "\"groups\": {}, \"group_files\": {}, \"wasted\": {}, \"checked\": {}, \"skipped\": {}}}\n",
             allFiles, cands.size(), candBytes, kept.size(), keptBytes, expectRead, least, stage1, stage2, stage2Files,
             fmt::join(reads, ", "), readOk ? "true" : "false", fmt::join(secs, ", "), res.Groups.size(), res.Files,
             res.Wasted, res.Checked, res.Skipped);
  return 0;
}
