/*
 * Counts files with several names into their folders once the walk is over, and gathers what each
 * counting thread collected on its own into the shared totals.
 */
#include "scan/tally.h"

#include <iterator>

namespace ks {

tally::tally(const Options& opts, int64_t now) : opts_(opts), now_(now), top_(opts.TopN) {}

void tally::settle(const std::function<void(Node*, const fileFacts&)>& counted) {
  // Filled without the lock, which merge() then takes just once.
  acc settled;
  ids_.forEach([&](Node* n, std::string_view name, const fileFacts& f) {
    count(settled, n, name, f, [n] { return n->Path(); });
    if (counted) counted(n, f);
  });
  merge(settled);
}

void tally::merge(const acc& stats) {
  std::lock_guard lock(mu_);
  stats_.merge(stats);
}

void tally::addCands(std::vector<dupCand>&& cands) {
  std::lock_guard lock(mu_);
  std::ranges::move(cands, std::back_inserter(cands_));
}

}  // namespace ks
