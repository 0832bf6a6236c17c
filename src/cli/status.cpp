#include "cli/status.h"

#include <fmt/format.h>

#include <atomic>
#include <chrono>

#include "util/format.h"
#include "util/paths.h"
#include "util/text.h"

namespace ks {
namespace {

// "7s", "3m 05s", "2h 01m".
std::string elapsedText(std::chrono::nanoseconds d) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  if (s < 60) return fmt::format("{}s", s);
  if (s < 3600) return fmt::format("{}m {:02}s", s / 60, s % 60);
  return fmt::format("{}h {:02}m", s / 3600, s % 3600 / 60);
}

// The status shown now, for the last words before the program ends.
std::atomic<TerminalStatus*> live{nullptr};

}  // namespace

std::string statusLine(const Progress& p, size_t columns) {
  std::string line;
  if (p.Phase == "duplicates") {
    line = fmt::format("duplicates: {} of {} hashed  {}", fmtSize(p.HashDone), fmtSize(p.HashTotal),
                       elapsedText(p.Elapsed));
  } else {
    line = fmt::format("{} files  {} folders  {}  {}", fmtInt(p.Files), fmtInt(p.Dirs), fmtSize(p.Bytes),
                       elapsedText(p.Elapsed));
    if (p.Errors > 0) line += fmt::format("  {} not read", fmtInt(p.Errors));
  }
  const bool walking = p.Phase.empty();
  // The figures are ASCII: a terminal narrower than them shows their start.
  if (line.size() >= columns) {
    line.resize(columns);
    return line;
  }
  if (walking && !p.Current.empty() && line.size() + 2 < columns) {
    line += "  ";
    line += cutMiddle(terminalText(p.Current), columns - line.size(), kSep);
  }
  return line;
}

TerminalStatus::TerminalStatus(std::ostream& err, std::function<std::optional<int>()> columns)
    : err_(err), columns_(std::move(columns)) {
  live.store(this);
}

TerminalStatus::~TerminalStatus() {
  end();
  TerminalStatus* self = this;
  live.compare_exchange_strong(self, nullptr);
}

void TerminalStatus::show(const Progress& p) {
  {
    std::lock_guard lock(mu_);
    if (ended_) return;
  }
  const std::optional<int> width = columns_();
  if (!width) return;
  // The last column is left free (a character there wraps on some
  // terminals), and two more for the "^C" a terminal echoes on Ctrl+C.
  if (*width < 4) return;
  const std::string line = statusLine(p, static_cast<size_t>(*width - 3));
  const size_t cols = terminalColumns(line);
  std::lock_guard lock(mu_);
  if (ended_) return;
  // Spaces over what the longer line before showed past the new one.
  const size_t pad = shown_ > cols ? std::min(shown_, static_cast<size_t>(*width - 1)) - cols : 0;
  err_ << '\r' << line << std::string(pad, ' ');
  if (pad > 0) err_ << '\r' << line;
  err_ << std::flush;
  shown_ = cols;
}

void TerminalStatus::clearLocked() {
  if (shown_ == 0) return;
  // Two more for a "^C" echoed after the line.
  err_ << '\r' << std::string(shown_ + 2, ' ') << '\r' << std::flush;
  shown_ = 0;
}

void TerminalStatus::end() {
  std::lock_guard lock(mu_);
  clearLocked();
  ended_ = true;
}

void clearTerminalStatus() noexcept {
  TerminalStatus* s = live.load();
  if (!s) return;
  std::unique_lock lock(s->mu_, std::try_to_lock);
  if (!lock.owns_lock()) return;
  try {
    s->clearLocked();
  } catch (...) {
  }
  s->ended_ = true;
}

}  // namespace ks
