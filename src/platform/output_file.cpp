// The output file's members that are the same on every system.
#include "platform/output_file.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "platform/output_temps.h"

namespace ks::fs {

namespace temps {

Temporaries& temporaries() {
  static Temporaries t;
  return t;
}

void forget(Temporaries& t, const std::string& name) {
  // A name no longer listed is no error: abandonOutputFiles empties the list while writers still
  // hold their names.
  auto it = std::find(t.live.begin(), t.live.end(), name);
  if (it != t.live.end()) t.live.erase(it);
}

std::string tempName(const std::string& dest, std::mt19937_64& rng) {
#ifdef _WIN32
  constexpr std::string_view kCuts = "\\/:";
#else
  constexpr std::string_view kCuts = "/";
#endif
  const size_t cut = dest.find_last_of(kCuts);
  std::string dir = cut == std::string::npos ? std::string() : dest.substr(0, cut + 1);
  std::string base = cut == std::string::npos ? dest : dest.substr(cut + 1);
  // Keeps the name part to at most 1 + 200 + 1 + 12 + 4 = 218 bytes, whatever the length of the
  // target's name.
  if (base.size() > 200) base.resize(200);
  return fmt::format("{}.{}.{:012x}.tmp", dir, base, rng() & 0xffffffffffffULL);
}

}  // namespace temps

// temp_ is exchanged for an empty string: a moved-from string may keep its text, and o's
// destructor would then remove the file now owned here.
OutputFile::OutputFile(OutputFile&& o) noexcept
    : fd_(std::move(o.fd_)),
      path_(std::move(o.path_)),
      dest_(std::move(o.dest_)),
      temp_(std::exchange(o.temp_, {})) {}

OutputFile& OutputFile::operator=(OutputFile&& o) noexcept {
  if (this != &o) {
    // Removes the temporary still owned here, which overwriting temp_ would leave on disk.
    discard();
    fd_ = std::move(o.fd_);
    path_ = std::move(o.path_);
    dest_ = std::move(o.dest_);
    temp_ = std::exchange(o.temp_, {});
  }
  return *this;
}

void OutputFile::discard() {
  fd_.reset();
  if (temp_.empty()) return;
  temps::Temporaries& t = temps::temporaries();
  std::lock_guard lock(t.mu);
  if (!t.abandoned) temps::removeTemp(temp_);
  temps::forget(t, temp_);
  temp_.clear();
}

void abandonOutputFiles() {
  temps::Temporaries& t = temps::temporaries();
  std::lock_guard lock(t.mu);
  // Set under the lock that discard also takes, so a discard that was waiting sees the flag and
  // does not remove its file a second time.
  t.abandoned = true;
  for (const std::string& name : t.live) temps::removeTemp(name);
  t.live.clear();
}

}  // namespace ks::fs
