// The floor of an exact duplicate search on Linux: it reads exactly the bytes
// such a search must read and does nothing else. It lists DIR (regular files
// of at least 1 MiB, links not followed, names of one file counted once),
// keeps the files that have a same-size partner, and reads, with THREADS
// threads (default 4, as the search), the first and last 64 KiB of each (the
// whole file up to 128 KiB) and, of the files named in PLAN (NUL-separated
// paths: those whose head and tail match another's), the rest in 1 MiB
// pieces. Nothing is compared or hashed. Prints the files and bytes read.
//
// Build: g++ -O2 -std=c++20 -pthread -o floordupes floordupes.cpp
// Usage: floordupes DIR PLAN [THREADS]
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr long long kMin = 1 << 20, kHead = 65536, kPiece = 1 << 20;

struct file {
  std::string path;
  long long size;
  std::pair<dev_t, ino_t> id;
  bool whole;  // its head and tail match another's: the rest is read too
};

void list(const std::string& dir, std::vector<file>& out, std::set<std::pair<dev_t, ino_t>>& seen,
          std::map<long long, int>& sizes) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  const int dfd = ::dirfd(d);
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st{};
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      list(dir + "/" + name, out, seen, sizes);
    } else if (S_ISREG(st.st_mode) && st.st_size >= kMin && seen.insert({st.st_dev, st.st_ino}).second) {
      out.push_back({dir + "/" + name, st.st_size, {st.st_dev, st.st_ino}, false});
      ++sizes[st.st_size];
    }
  }
  ::closedir(d);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: floordupes DIR PLAN [THREADS]\n");
    return 2;
  }
  const int threads = argc > 3 ? std::max(1, std::atoi(argv[3])) : 4;
  std::vector<file> all;
  std::set<std::pair<dev_t, ino_t>> seen;
  std::map<long long, int> sizes;
  list(argv[1], all, seen, sizes);

  // By file, not by name: the plan may name another link of a file.
  std::set<std::pair<dev_t, ino_t>> plan;
  {
    std::ifstream in(argv[2], std::ios::binary);
    struct stat st{};
    for (std::string p; std::getline(in, p, '\0');)
      if (::lstat(p.c_str(), &st) == 0) plan.insert({st.st_dev, st.st_ino});
  }
  std::vector<file> files;
  for (file& f : all) {
    if (sizes[f.size] < 2) continue;
    f.whole = plan.count(f.id) != 0;
    files.push_back(std::move(f));
  }

  std::atomic<size_t> next{0};
  std::atomic<long long> bytes{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      auto buf = std::make_unique<char[]>(kPiece);
      long long got = 0;
      auto readAt = [&](int fd, long long off, long long len) {
        for (long long done = 0; done < len;) {
          const ssize_t n = ::pread(fd, buf.get(), static_cast<size_t>(std::min(len - done, kPiece)), off + done);
          if (n <= 0) return;
          done += n;
          got += n;
        }
      };
      for (size_t i; (i = next.fetch_add(1)) < files.size();) {
        const file& f = files[i];
        const int fd = ::open(f.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOATIME);
        if (fd < 0) continue;
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        readAt(fd, 0, std::min(f.size, kHead));
        if (f.size > kHead) {
          const long long tail = std::max(kHead, f.size - kHead);
          readAt(fd, tail, f.size - tail);
          if (f.whole && f.size > 2 * kHead) readAt(fd, kHead, f.size - 2 * kHead);
        }
        ::close(fd);
      }
      bytes += got;
    });
  }
  for (auto& t : pool) t.join();
  std::printf("files=%zu whole=%zu bytes=%lld\n", files.size(), plan.size(), bytes.load());
  return 0;
}
