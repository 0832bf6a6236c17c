#include "scan/same_content.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace ks {

size_t pieceBytes(const pieceLimits& lim, size_t files) {
  const size_t share = files == 0 ? lim.piece : lim.budget / files;
  return std::max(lim.head, std::min(lim.piece, share));
}

splitOutcome splitByContent(std::span<contentReader* const> readers, int64_t size, const pieceLimits& lim,
                            std::span<std::byte> buf, const std::stop_token& stop, const readCounter& onRead) {
  splitOutcome out;
  const size_t n = readers.size();
  const size_t slot = pieceBytes(lim, n);
  std::vector<char> failed(n, 0);
  auto piece = [&](size_t i, size_t len) { return buf.subspan(i * slot, len); };

  // The sets still open: at least two files each, every byte so far equal.
  std::vector<std::vector<size_t>> sets;
  if (n >= 2 && buf.size() >= n * slot) {
    sets.emplace_back(n);
    std::iota(sets.back().begin(), sets.back().end(), size_t{0});
  }
  // An empty file has no head to compare: as when it is read alone, that is
  // a failure, not a match of nothing with nothing.
  if (size <= 0) {
    for (size_t i = 0; i < n; ++i) failed[i] = 1;
    sets.clear();
  }

  // Splits every set by the `len` bytes just read of each of its files,
  // dropping failed files and sets left with one file.
  auto refine = [&](size_t len) {
    std::vector<std::vector<size_t>> next;
    for (const auto& set : sets) {
      const size_t first = next.size();
      for (size_t i : set) {
        if (failed[i]) continue;
        auto sub = std::find_if(next.begin() + static_cast<ptrdiff_t>(first), next.end(), [&](const auto& s) {
          return std::memcmp(piece(s.front(), len).data(), piece(i, len).data(), len) == 0;
        });
        if (sub == next.end())
          next.push_back({i});
        else
          sub->push_back(i);
      }
      next.erase(std::remove_if(next.begin() + static_cast<ptrdiff_t>(first), next.end(),
                                [](const auto& s) { return s.size() < 2; }),
                 next.end());
    }
    sets = std::move(next);
  };

  // Reads [off, off + len) of every file still in a set, then splits.
  auto step = [&](int64_t off, size_t len) {
    for (const auto& set : sets) {
      for (size_t i : set) {
        auto got = readers[i]->readAt(piece(i, len), off);
        if (got && onRead) onRead(i, *got);
        if (!got || *got != len) failed[i] = 1;  // unreadable, or shorter than it was
      }
    }
    refine(len);
  };

  const auto head = static_cast<int64_t>(lim.head);
  std::vector<std::pair<int64_t, int64_t>> ranges;  // (offset, length) in reading order
  if (size > 0) ranges.emplace_back(0, std::min(head, size));
  if (size > head) {
    const int64_t tail = std::max(head, size - head);
    ranges.emplace_back(tail, size - tail);
  }
  for (int64_t off = head; off < size - head;) {
    const int64_t len = std::min(static_cast<int64_t>(slot), size - head - off);
    ranges.emplace_back(off, len);
    off += len;
  }
  for (const auto& [off, len] : ranges) {
    if (sets.empty()) break;
    if (stop.stop_requested()) {
      out.cancelled = true;
      break;
    }
    step(off, static_cast<size_t>(len));
  }
  if (!out.cancelled && !sets.empty()) {
    // Equal so far, but only if nothing follows: a file that grew since it
    // was listed is not the file of that size any more.
    for (const auto& set : sets) {
      for (size_t i : set) {
        auto got = readers[i]->readAt(piece(i, 1), size);
        if (!got || *got != 0) failed[i] = 1;
      }
    }
    refine(0);
  }
  if (!out.cancelled) out.same = std::move(sets);
  for (size_t i = 0; i < n; ++i)
    if (failed[i]) out.failed.push_back(i);
  return out;
}

}  // namespace ks
