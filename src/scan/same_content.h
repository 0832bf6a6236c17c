// The exact test of the duplicate search: files of one size are read side by
// side, piece by piece, and split wherever their bytes differ, so each byte
// is read at most once and a file stops being read as soon as it differs
// from every other. No digest stands in for the bytes, so two files end in
// one class only when every byte was compared equal.
//
// splitByContent runs on one thread; it reads through the readers it is
// given and calls `onRead` on that same thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stop_token>
#include <vector>

#include "util/error.h"

namespace ks {

// One file's content as the comparison reads it: a positioned read that
// fills `buf` unless the file ends first (0 at or past the end).
class contentReader {
 public:
  virtual ~contentReader() = default;
  virtual Expected<size_t> readAt(std::span<std::byte> buf, int64_t offset) = 0;
};

// How the comparison cuts a file into pieces: the head, then the tail (each
// up to `head` bytes; files up to twice that are the two of them), then the
// middle front to back in pieces of up to `piece` bytes, fewer when many
// files share the `budget` of buffer bytes (never less than `head`).
struct pieceLimits {
  size_t head = 65536;
  size_t piece = 1048576;
  size_t budget = 4 * 1048576;
};

struct splitOutcome {
  // Sets of at least two files whose every byte is equal, as indexes into
  // the readers, each set ascending.
  std::vector<std::vector<size_t>> same;
  // Files that could not be read to their end, or whose length is no longer
  // `size` (shorter: a piece came back short; longer: bytes beyond the end),
  // ascending. Each is out of every set.
  std::vector<size_t> failed;
  // The stop came before the comparison ended: `same` is empty, whatever was
  // read so far.
  bool cancelled = false;
};

// Reads (file index, bytes read) after each read.
using readCounter = std::function<void(size_t file, size_t bytes)>;

// Splits files of `size` bytes (at least one) into sets of equal content.
// A file alone in its set stops being read. A file that fails drops out and
// the others go on without it. `buf` holds the pieces of all files at once:
// readers.size() × pieceBytes(lim, readers.size()) bytes; with less, nothing
// is compared.
splitOutcome splitByContent(std::span<contentReader* const> readers, int64_t size, const pieceLimits& lim,
                            std::span<std::byte> buf, const std::stop_token& stop, const readCounter& onRead = {});

// The piece size for comparing `files` files at once, and so the buffer
// splitByContent needs: files × pieceBytes.
size_t pieceBytes(const pieceLimits& lim, size_t files);

}  // namespace ks
