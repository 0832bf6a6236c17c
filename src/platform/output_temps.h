// The report files' temporaries, shared by both systems' output files: the
// list of those that exist right now, so that a process ending on a signal
// or a console event can take them with it, and how each is named. Private
// to the platform layer.
#pragma once

#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace ks::fs::temps {

// The lock is held from creating a temporary until it is in the list, and
// from renaming it until it is out of the list, so no temporary is ever on
// disk without being listed.
struct Temporaries {
  std::mutex mu;
  std::vector<std::string> live;
  bool abandoned = false;  // the process is ending: no new temporaries
};

// The one list of the process.
Temporaries& temporaries();

// Takes `name` off the list; the caller holds the lock.
void forget(Temporaries& t, const std::string& name);

// A name for the temporary beside `dest`: hidden, unlikely to collide and
// short enough for the file system's name limit. The folder part is
// everything up to the last separator (on Windows either slash or a drive's
// colon, so "Z:\r\out.csv" gives "Z:\r\.out.csv.<random>.tmp").
std::string tempName(const std::string& dest, std::mt19937_64& rng);

// Removes the temporary `name`; failures are ignored (each system's file).
void removeTemp(const std::string& name);

}  // namespace ks::fs::temps
