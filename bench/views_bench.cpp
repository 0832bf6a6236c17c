// Micro benchmark of the service's views on a large result: scans a folder
// once (a walk, as the window would), hands the result to an App, then times
// Summary, Children and Treemap through the bridge, JSON included, the way
// the page calls them. Built by bench/views.sh (the views_bench target).
//
// Usage: views_bench DIR [--runs N]
//
// Prints one JSON object: the tree's size, then per call the median, 99th
// percentile and largest time in microseconds and the answer's length.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/app.h"
#include "app/bridge.h"
#include "scan/scan.h"

using namespace ks;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: views_bench DIR [--runs N]\n");
    return 2;
  }
  int runs = 1000;
  for (int i = 2; i + 1 < argc; i += 2)
    if (std::string(argv[i]) == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));

  Options opts;
  opts.TopN = 500;
  const auto t0 = Clock::now();
  auto scanned = Scan(std::stop_token{}, argv[1], opts);
  if (!scanned) {
    std::fprintf(stderr, "views_bench: %s\n", scanned.error().msg.c_str());
    return 1;
  }
  const double scanSec = std::chrono::duration<double>(Clock::now() - t0).count();
  const int64_t files = scanned->Root->Files, dirs = scanned->Root->Dirs;

  // The folder with the most child folders, to show the 1,000-row cap at work.
  int64_t wideID = 0;
  size_t wideKids = 0;
  {
    std::vector<const Node*> stack{scanned->Root};
    int64_t id = 0;  // pre-order numbering, as the App numbers folders
    while (!stack.empty()) {
      const Node* n = stack.back();
      stack.pop_back();
      if (n->Children.size() > wideKids) wideKids = n->Children.size(), wideID = id;
      ++id;
      for (auto it = n->Children.rbegin(); it != n->Children.rend(); ++it) stack.push_back(*it);
    }
  }

  AppEnv env;
  App app(std::move(env));
  app.setResult(std::move(*scanned));

  struct call {
    std::string name, method, args;
  };
  const std::vector<call> calls = {
      {"Summary", "Summary", "[]"},
      {"Children(root)", "Children", "[0]"},
      {fmt::format("Children(widest, {} folders)", wideKids), "Children", fmt::format("[{}]", wideID)},
      {"Treemap(root, 3, size)", "Treemap", "[0,3,false]"},
      {"Treemap(root, 3, on disk)", "Treemap", "[0,3,true]"},
  };
  std::string out = fmt::format("{{\"tree\":\"{}\",\"files\":{},\"folders\":{},\"scan_s\":{:.2f},\"runs\":{},\"calls\":[",
                                argv[1], files, dirs + 1, scanSec, runs);
  for (size_t c = 0; c < calls.size(); ++c) {
    std::vector<double> us;
    size_t bytes = 0;
    for (int i = 0; i < runs + 10; ++i) {
      const auto s = Clock::now();
      auto r = callMethod(app, calls[c].method, calls[c].args);
      const double d = std::chrono::duration<double, std::micro>(Clock::now() - s).count();
      if (!r) {
        std::fprintf(stderr, "views_bench: %s: %s\n", calls[c].name.c_str(), r.error().msg.c_str());
        return 1;
      }
      bytes = r->size();
      if (i >= 10) us.push_back(d);  // the first ten warm up
    }
    std::sort(us.begin(), us.end());
    out += fmt::format("{}{{\"call\":\"{}\",\"median_us\":{:.1f},\"p99_us\":{:.1f},\"max_us\":{:.1f},\"bytes\":{}}}",
                       c ? "," : "", calls[c].name, us[us.size() / 2], us[us.size() * 99 / 100], us.back(), bytes);
  }
  out += "]}";
  std::puts(out.c_str());
  return 0;
}
