// The saved-scan store: keys and folders, the file format and its limits,
// saving with pruning, listing, loading with its name guard, damaged files,
// the comparison lookup and forgetting the store. Every test works in a
// temporary store folder of its own, never in the user's.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "../common/env.h"
#include "../common/temp_dir.h"
#include "app/snapshot.h"
#include "util/paths.h"

namespace ks {
namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::system_clock;

// Also the least total size at which a folder below the root is recorded, as the "edge" and
// "exact" folders further down show.
constexpr int64_t MiB = 1 << 20;

using kstest::ScopedEnv;
using kstest::ScopedZone;

using kstest::TempDir;


// The cast cuts the time to the clock's own tick, which is coarser than a nanosecond on some
// systems.
Clock::time_point at(int64_t unixSeconds, int64_t nanos = 0) {
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(unixSeconds) +
                                                                        std::chrono::nanoseconds(nanos)));
}

// 2025-03-05 14:07:09 UTC.
constexpr int64_t kMar5 = 1741183629;

// Sets only the folder's own share; totals over subfolders come from finish() on the root. Each
// call adds 4096 to the allocation whatever the file count, so expected values below hold 4096
// times the number of folders added.
Node* add(Result& r, Node* parent, const std::string& name, int64_t ownSize, int64_t files = 1) {
  Node* n = r.nodes.make(name, parent, nullptr);
  n->OwnSize = ownSize;
  n->OwnAlloc = ownSize + 4096;
  n->OwnFiles = files;
  parent->Children.push_back(n);
  return n;
}

// The root gets no extra 4096: its allocation equals its size. It counts one file, also when its
// size is 0.
Node* makeRoot(Result& r, const std::string& path, int64_t ownSize = 100) {
  r.RootPath = path;
  r.Root = r.nodes.make(path, nullptr, nullptr);
  r.Root->OwnSize = ownSize;
  r.Root->OwnAlloc = ownSize;
  r.Root->OwnFiles = 1;
  return r.Root;
}

// /data with big (2 MiB, holding deep of 1 MiB and tiny of 10 bytes) and
// small (900 KB, holding a folder that would count if it were looked at).
void buildTree(Result& r, const std::string& root = "/data", int64_t bigSize = 2 * MiB) {
  Node* top = makeRoot(r, root);
  Node* big = add(r, top, "big", bigSize);
  add(r, big, "deep", MiB);
  add(r, big, "tiny", 10);
  // 900,000 bytes stay below the 1,048,576 needed to be recorded.
  Node* small = add(r, top, "small", 900 * 1000);
  add(r, small, "inner", 0);
  // Has to follow the last add, since it works out the Size, Alloc and Files totals that the tests
  // compare.
  top->finish();
  // 516238400 ns is a whole number of 100 ns steps, so the time survives a clock that counts in
  // those, and is written as .5162384.
  r.Started = at(kMar5, 516238400);
}

std::string gunzipAll(const std::string& gz) {
  // Unpacks a single gzip stream and expects it to end properly. The window argument 15 + 16 asks
  // zlib for the largest window and the gzip wrapper.
  z_stream zs{};
  EXPECT_EQ(inflateInit2(&zs, 15 + 16), Z_OK);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  zs.avail_in = static_cast<uInt>(gz.size());
  std::string out;
  char buf[4096];
  int rc = Z_OK;
  // Output is added before the result is looked at again, so the last piece, returned along with
  // Z_STREAM_END, is kept. Cut-off input ends the loop with another code and fails the check
  // below.
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
  }
  EXPECT_EQ(rc, Z_STREAM_END);
  inflateEnd(&zs);
  return out;
}

// Compresses `text`, or `repeat` copies of it, as one gzip stream.
std::string gzipText(const std::string& text, int repeat = 1) {
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out;
  char buf[65536];
  for (int i = 0; i < repeat; ++i) {
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    zs.avail_in = static_cast<uInt>(text.size());
    // Only the last copy finishes the stream; the earlier ones leave it open, so all copies form
    // one gzip member. Empty text still yields a valid stream of zero bytes.
    const int flush = i + 1 == repeat ? Z_FINISH : Z_NO_FLUSH;
    int rc;
    // A full output buffer may mean that more is pending, so deflate is called again; when
    // finishing, the loop also runs until zlib reports the end of the stream.
    do {
      zs.next_out = reinterpret_cast<Bytef*>(buf);
      zs.avail_out = sizeof buf;
      rc = deflate(&zs, flush);
      out.append(buf, sizeof buf - zs.avail_out);
    } while (zs.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
  }
  deflateEnd(&zs);
  return out;
}

// Puts bytes in place without the store's own saving, making parent folders as needed. That is how
// tests plant files the store would not write itself.
void writeFile(const std::string& path, const std::string& bytes) {
  stdfs::create_directories(stdfs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A file that cannot be opened reads as an empty string, so comparisons with known content fail
// rather than pass.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Lists hidden names too, so a temporary left by a save shows up in the comparisons.
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : stdfs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::ranges::sort(names);
  return names;
}

// ---- keys, folders and names ----

TEST(SnapKeys, RelKeyOnLinux) {
  if (kNativeStyle != PathStyle::Posix) GTEST_SKIP() << "Linux paths";
  // Repeated and trailing slashes do not change the key. A path outside the root is no error: its
  // key is the whole path without the leading slash, so /data/x under root /Data gives data/x.
  struct Case {
    const char* root;
    const char* path;
    const char* key;
  } cases[] = {
      {"/data", "/data", ""},
      {"/data", "/data/a", "a"},
      {"/data", "/data/a/b", "a/b"},
      {"/data/", "/data/a/", "a"},
      {"/", "/", ""},
      {"/", "/usr/lib", "usr/lib"},
      {"/data", "/data//a//", "a"},
      // Linux paths are case-sensitive: another case is another folder.
      {"/Data", "/data/x", "data/x"},
      {"/data", "/Data/X", "Data/X"},
  };
  for (const auto& c : cases) EXPECT_EQ(relKey(c.root, c.path), c.key) << c.root << " " << c.path;
}

TEST(SnapKeys, SnapDirIsBasePlusHashOfTheCleanPathOnLinux) {
  if (kNativeStyle != PathStyle::Posix) GTEST_SKIP() << "Linux paths";
  // The first 6 bytes of SHA-256("/data") and SHA-256("/").
  EXPECT_EQ(snapDir("/s", "/data"), "/s/bd47413b5c03");
  EXPECT_EQ(snapDir("/s", "/"), "/s/8a5edab28263");
  // The path is cleaned before it is hashed, so /data/x/.. and //data land in the same folder as
  // /data. Without that, one scanned folder could have several separate histories.
  for (const char* same : {"/data/", "//data", "/data/.", "/data/x/..", "/./data//"})
    EXPECT_EQ(snapDir("/s", same), snapDir("/s", "/data")) << same;
  EXPECT_NE(snapDir("/s", "/Data"), snapDir("/s", "/data"));
}

// Windows paths are case-insensitive: another case is the same folder, and
// the key is the folded form; the folder's hash takes either slash too.
TEST(SnapKeys, KeysFoldCaseOnWindows) {
  if (kNativeStyle != PathStyle::Windows) GTEST_SKIP() << "folder keys fold case on Windows only";
  struct Case {
    const char* root;
    const char* path;
    const char* key;
  } cases[] = {
      {R"(C:\Data)", R"(c:\data\Sub\)", "sub"},
      {R"(C:\Data)", R"(C:\DATA\Sub\Café)", R"(sub\café)"},
      {R"(C:\)", R"(C:\Users\Ann)", R"(users\ann)"},
  };
  for (const auto& c : cases) EXPECT_EQ(relKey(c.root, c.path), c.key) << c.root << " " << c.path;
  for (const char* same : {R"(c:\data)", "C:/DATA/", R"(C:\Data\x\..)"})
    EXPECT_EQ(snapDir("s", same), snapDir("s", R"(C:\Data)")) << same;
  EXPECT_NE(snapDir("s", "c:"), snapDir("s", R"(C:\Data)"));
}

TEST(SnapKeys, SnapIDIsLocalStartTime) {
  // In these zone strings the sign counts westward: CET-1 is an hour ahead of UTC, so 14:07
  // becomes 15:07, and EST5 is five hours behind, so 09:07.
  struct Case {
    const char* tz;
    int64_t secs;
    const char* id;
  } cases[] = {
      {"UTC0", kMar5, "20250305-140709.json.gz"},
      {"CET-1", kMar5, "20250305-150709.json.gz"},
      {"EST5", kMar5, "20250305-090709.json.gz"},
      {"UTC0", 0, "19700101-000000.json.gz"},
  };
  for (const auto& c : cases) {
    ScopedZone tz(c.tz);
    if (!tz.applies()) GTEST_SKIP() << ScopedZone::kFixed << ": " << c.tz;
    // The time given is 999,999,999 ns into the second and the name still ends in 09: the fraction
    // is cut off, not rounded up.
    EXPECT_EQ(snapID(at(c.secs, 999'999'999)), c.id) << c.tz;
  }
}

TEST(SnapKeys, SnapWhen) {
  // The day has no leading zero and seconds are dropped: 1767225599 is 23:59:59 on 31 December and
  // must not round into the new year.
  struct Case {
    const char* tz;
    int64_t secs;
    const char* when;
  } cases[] = {
      {"UTC0", kMar5, "5 Mar 2025 14:07"},
      {"CET-1", kMar5, "5 Mar 2025 15:07"},
      {"UTC0", 1767225599, "31 Dec 2025 23:59"},
      {"EST5", 1767225599, "31 Dec 2025 18:59"},
      {"UTC0", 1704067200, "1 Jan 2024 00:00"},
  };
  for (const auto& c : cases) {
    ScopedZone tz(c.tz);
    if (!tz.applies()) GTEST_SKIP() << ScopedZone::kFixed << ": " << c.tz;
    EXPECT_EQ(snapWhen(at(c.secs)), c.when) << c.tz << " " << c.secs;
  }
}

TEST(SnapKeys, ValidSnapID) {
  for (const char* ok : {"20250305-140709.json.gz", "x.json.gz", "my scan.json.gz"}) EXPECT_TRUE(validSnapID(ok)) << ok;
  // The length is given because a string made from the bare literal would stop at the NUL after
  // "a". The eleven bytes include it.
  const std::string withNul("a\0b.json.gz", 11);
  // Refused are path separators, a drive colon, a NUL, two dots in a row, a suffix missing or in
  // capitals, nothing before the suffix, and a name of 308 characters. Some of these would lead
  // out of the scanned folder's own directory.
  for (std::string bad : {std::string("..\\x.json.gz"), std::string("a/b.json.gz"), std::string("C:x.json.gz"),
                          std::string("x.json"), std::string(""), std::string(".json.gz"), std::string(".."),
                          std::string("../x.json.gz"), std::string("/etc/x.json.gz"), std::string("x.JSON.GZ"),
                          std::string("a..json.gz"), withNul, std::string(300, 'a') + ".json.gz"})
    EXPECT_FALSE(validSnapID(bad)) << bad;
}

TEST(SnapKeys, SnapBaseOnLinux) {
  if (kNativeStyle != PathStyle::Posix) GTEST_SKIP() << "the XDG folders are Linux's";
  {
    ScopedEnv x("XDG_STATE_HOME", "/st");
    ScopedEnv h("HOME", "/home/ann");
    EXPECT_EQ(snapBase(), "/st/kestrune-scan/scans");
  }
  // An XDG folder that is empty, relative or unset is passed over in favour of HOME, whose
  // trailing slash must not end up doubled in the result.
  for (const char* xdg : {"", "relative/state", static_cast<const char*>(nullptr)}) {
    ScopedEnv x("XDG_STATE_HOME", xdg);
    ScopedEnv h("HOME", "/home/ann/");
    EXPECT_EQ(snapBase(), "/home/ann/.local/state/kestrune-scan/scans");
  }
  // With neither variable set the base is empty, and saveSnapshot answers an empty base with "no
  // folder for saved scans".
  ScopedEnv x("XDG_STATE_HOME", nullptr);
  ScopedEnv h("HOME", nullptr);
  EXPECT_EQ(snapBase(), "");
}

// The base sits below LOCALAPPDATA, with the folder names written differently from those on Linux.
TEST(SnapKeys, SnapBaseOnWindows) {
  if (kNativeStyle != PathStyle::Windows) GTEST_SKIP() << "LOCALAPPDATA is Windows's";
  ScopedEnv local("LOCALAPPDATA", R"(C:\Users\ann\AppData\Local)");
  EXPECT_EQ(snapBase(), R"(C:\Users\ann\AppData\Local\Kestrune Scan\Scans)");
}

// ---- what a saved scan holds ----

TEST(MakeSnapshot, HeaderAndSmallFoldersLeftOutOnLinux) {
  if (kNativeStyle != PathStyle::Posix) GTEST_SKIP() << "POSIX paths in the expected values";
  Result r;
  buildTree(r);
  snapshot s = makeSnapshot(r);
  EXPECT_EQ(s.Tool, "Kestrune Scan");
  EXPECT_EQ(s.Version, "1.0.0");
  EXPECT_EQ(s.Root, "/data");
  EXPECT_EQ(s.Time, r.Started);
  EXPECT_EQ(s.Size, r.Root->Size);
  EXPECT_EQ(s.Alloc, r.Root->Alloc);
  // Six files are one in the root and one in each of the five folders added; Dirs leaves the root
  // out and so is 5.
  EXPECT_EQ(s.Files, 6);
  EXPECT_EQ(s.Dirs, 5);
  ASSERT_EQ(s.Folders.size(), 3u);
  EXPECT_EQ(s.Folders.at(""), (std::array<int64_t, 3>{r.Root->Size, r.Root->Alloc, 6}));
  // The values are size, allocation and files, subfolders included: 2 MiB + 1 MiB + 10 bytes, then
  // 4096 more for each of the three folders, then three files.
  EXPECT_EQ(s.Folders.at("big"), (std::array<int64_t, 3>{3 * MiB + 10, 3 * MiB + 10 + 3 * 4096, 3}));
  EXPECT_EQ(s.Folders.at("big/deep"), (std::array<int64_t, 3>{MiB, MiB + 4096, 1}));
  EXPECT_FALSE(s.Folders.contains("small"));  // 900 KB
  EXPECT_FALSE(s.Folders.contains("big/tiny"));
}

// The root is recorded under the empty key even at size 0, where another folder would be left out.
TEST(MakeSnapshot, TinyRootIsStillRecorded) {
  Result r;
  makeRoot(r, "/e", 0)->finish();
  snapshot s = makeSnapshot(r);
  ASSERT_EQ(s.Folders.size(), 1u);
  EXPECT_TRUE(s.Folders.contains(""));
}

TEST(MakeSnapshot, DepthLimitAndSizeBoundaryOnLinux) {
  if (kNativeStyle != PathStyle::Posix) GTEST_SKIP() << "POSIX paths in the expected values";
  Result r;
  Node* n = makeRoot(r, "/d");
  std::string key;
  std::vector<std::string> keys;
  // Only the twelfth folder holds data, yet its 1 MiB counts into each folder above it. All of
  // them are therefore large enough, and depth alone decides which are left out.
  for (int depth = 1; depth <= 12; ++depth) {
    n = add(r, n, "l" + std::to_string(depth), depth == 12 ? MiB : 0);
    key += (key.empty() ? "" : "/") + n->Name;
    keys.push_back(key);
  }
  Node* edge = add(r, r.Root, "edge", MiB - 1);  // one byte short
  add(r, r.Root, "exact", MiB);
  r.Root->finish();
  ASSERT_EQ(edge->Size, MiB - 1);
  snapshot s = makeSnapshot(r);
  for (int depth = 1; depth <= 12; ++depth)
    EXPECT_EQ(s.Folders.contains(keys[depth - 1]), depth <= kSnapMaxDepth) << depth;
  EXPECT_FALSE(s.Folders.contains("edge"));
  EXPECT_TRUE(s.Folders.contains("exact"));
  // The root, levels 1 to 8 of the chain, and "exact".
  EXPECT_EQ(s.Folders.size(), 1u + 8u + 1u);
}

TEST(MakeSnapshot, RootPathWithTrailingSeparatorOnLinux) {
  if (kNativeStyle != PathStyle::Posix) GTEST_SKIP() << "POSIX paths in the expected values";
  Result r;
  // The slash at the end of the root must not shift the keys, or a later scan of /data would not
  // find these folders.
  buildTree(r, "/data/");
  snapshot s = makeSnapshot(r);
  EXPECT_TRUE(s.Folders.contains(""));
  EXPECT_TRUE(s.Folders.contains("big/deep"));
}

TEST(MakeSnapshot, FiftyThousandLargestKeptWithTheRoot) {
  Result r;
  Node* root = makeRoot(r, "/many");
  constexpr int kN = 60'000;
  // Every folder is over the size limit and no two sizes are equal, so the limit on the count
  // alone decides, and which folders stay is certain.
  for (int i = 0; i < kN; ++i) add(r, root, "f" + std::to_string(i), MiB + i);
  root->finish();
  snapshot s = makeSnapshot(r);
  // The root takes one of the 50,000 places. That leaves 49,999 for the others, so the smallest
  // 10,001, f0 to f10000, drop out.
  ASSERT_EQ(s.Folders.size(), kSnapMaxFolders);
  EXPECT_TRUE(s.Folders.contains(""));
  // The 49,999 largest survive: f10001 … f59999.
  EXPECT_FALSE(s.Folders.contains("f0"));
  EXPECT_FALSE(s.Folders.contains("f10000"));
  EXPECT_TRUE(s.Folders.contains("f10001"));
  EXPECT_TRUE(s.Folders.contains("f59999"));
}

TEST(MakeSnapshot, VeryDeepTreeDoesNotRecurse) {
  Result r;
  Node* n = makeRoot(r, "/deep");
  // A walk that called itself once per level could run out of stack at 100,000 levels. Each folder
  // is large enough to be recorded, so what remains is the root and one folder for each allowed
  // level.
  for (int i = 0; i < 100'000; ++i) n = add(r, n, "d", 2 * MiB);
  r.Root->finish();
  snapshot s = makeSnapshot(r);
  EXPECT_EQ(s.Folders.size(), 1u + kSnapMaxDepth);
}

// ---- the file format ----

TEST(SnapFormat, ExactBytesOnLinux) {
  if (kNativeStyle != PathStyle::Posix) GTEST_SKIP() << "POSIX paths in the expected values";
  ScopedZone tz("UTC0");
  if (!tz.applies()) GTEST_SKIP() << ScopedZone::kFixed;
  Result r;
  buildTree(r);
  auto gz = encodeSnapshot(makeSnapshot(r));
  ASSERT_TRUE(gz) << gz.error().msg;
  // The smallest frame of a gzip file: a 10-byte header and an 8-byte trailer. The next two bytes
  // checked are the format's magic number.
  ASSERT_GE(gz->size(), 18u);
  EXPECT_EQ(static_cast<unsigned char>((*gz)[0]), 0x1f);
  EXPECT_EQ(static_cast<unsigned char>((*gz)[1]), 0x8b);
  const int64_t total = 100 + 3 * MiB + 10 + 900 * 1000;
  const int64_t alloc = total + 5 * 4096;
  // Fixes the order of the members, the sorted folder keys, the fraction without trailing zeros
  // and the closing newline. "big" is 3 * 1048576 + 10 = 3145738 bytes, and with 3 * 4096 more
  // 3158026 allocated.
  EXPECT_EQ(gunzipAll(*gz),
            "{\"Tool\":\"Kestrune Scan\",\"Version\":\"1.0.0\",\"Root\":\"/data\","
            "\"Time\":\"2025-03-05T14:07:09.5162384Z\",\"Size\":" +
                std::to_string(total) + ",\"Alloc\":" + std::to_string(alloc) +
                ",\"Files\":6,\"Dirs\":5,\"Folders\":{\"\":[" + std::to_string(total) + "," + std::to_string(alloc) +
                ",6],\"big\":[3145738,3158026,3],\"big/deep\":[1048576,1052672,1]}}\n");
}

TEST(SnapFormat, TimeKeepsTheLocalOffset) {
  ScopedZone tz("CET-1");
  if (!tz.applies()) GTEST_SKIP() << ScopedZone::kFixed;
  snapshot s;
  s.Time = at(kMar5, 500'000'000);
  auto gz = encodeSnapshot(s);
  ASSERT_TRUE(gz);
  // The time is written as local time with its offset, and half a second shrinks to .5. Reading it
  // back must give the same instant, not the same wall clock time in UTC.
  EXPECT_NE(gunzipAll(*gz).find("\"Time\":\"2025-03-05T15:07:09.5+01:00\""), std::string::npos);
  auto back = decodeSnapshot(*gz);
  ASSERT_TRUE(back) << back.error().msg;
  EXPECT_EQ(back->Time, s.Time);
}

TEST(SnapFormat, RoundTripOfAwkwardNames) {
  snapshot s;
  s.Root = "/r\"oot\\";
  // at() has already cut the 123 ns to the clock's tick, so the comparison after the round trip
  // also holds where the tick is coarser.
  s.Time = at(kMar5, 123);
  s.Size = 5;
  s.Alloc = -1;
  s.Files = INT64_MAX;
  s.Dirs = INT64_MIN;
  // Keys with characters that JSON must escape, markup, control characters and text beyond ASCII;
  // each has to come back byte for byte.
  const std::vector<std::string> keys = {"",        "quote\"d", "back\\slash", "tab\there", "new\nline",
                                         "<b>&amp;", "héllo",    "日本/語",     "\x7f"};
  // The values differ for each key, so mixed-up entries show. Numbers near INT64_MAX would lose
  // their last digits if they passed through a double on the way.
  for (size_t i = 0; i < keys.size(); ++i) s.Folders[keys[i]] = {int64_t(i), -int64_t(i), INT64_MAX - int64_t(i)};
  auto gz = encodeSnapshot(s);
  ASSERT_TRUE(gz);
  auto back = decodeSnapshot(*gz);
  ASSERT_TRUE(back) << back.error().msg;
  EXPECT_EQ(back->Root, s.Root);
  EXPECT_EQ(back->Time, s.Time);
  EXPECT_EQ(back->Size, 5);
  EXPECT_EQ(back->Alloc, -1);
  EXPECT_EQ(back->Files, INT64_MAX);
  EXPECT_EQ(back->Dirs, INT64_MIN);
  EXPECT_EQ(back->Folders, s.Folders);
}

TEST(SnapFormat, ReadersTakeKeysByName) {
  struct Case {
    const char* json;
    int64_t size;
    size_t folders;
  } cases[] = {
      // Any key order, unknown members of any shape skipped, absent keys 0.
      {"{\"Folders\":{\"a\":[1,2,3]},\"Size\":7,\"Time\":\"2025-03-05T14:07:09Z\"}", 7, 1},
      {"{\"Extra\":{\"x\":[[{}],[1,{\"y\":null}]]},\"Size\":3,\"More\":[true,1.5,\"s\"]}", 3, 0},
      {"{}", 0, 0},
      {"  {\"Size\":null,\"Folders\":null}\n\n", 0, 0},
      {"{\"Size\":1,\"Size\":2}", 2, 0},
      {"{\"Folders\":{\"a\":[1,2,3],\"a\":[4,5,6]}}", 0, 1},
  };
  for (const auto& c : cases) {
    auto s = decodeSnapshot(gzipText(c.json));
    ASSERT_TRUE(s) << c.json << ": " << s.error().msg;
    EXPECT_EQ(s->Size, c.size) << c.json;
    EXPECT_EQ(s->Folders.size(), c.folders) << c.json;
  }
  // The size of the map cannot tell which of two equal keys was kept. The later one wins, as it
  // does for a repeated Size.
  auto dup = decodeSnapshot(gzipText("{\"Folders\":{\"a\":[1,2,3],\"a\":[4,5,6]}}"));
  EXPECT_EQ(dup->Folders.at("a")[0], 4);
}

TEST(SnapFormat, DeepNestingInAnUnknownMember) {
  // An unknown member is skipped at any depth; a reader that called itself for each bracket could
  // run out of stack here. The member after it must still be read, and brackets left open must
  // give an error.
  const int kDepth = 200'000;
  std::string balanced = "{\"X\":" + std::string(kDepth, '[') + std::string(kDepth, ']') + ",\"Size\":9}";
  auto s = decodeSnapshot(gzipText(balanced));
  ASSERT_TRUE(s) << s.error().msg;
  EXPECT_EQ(s->Size, 9);
  auto open = decodeSnapshot(gzipText("{\"X\":" + std::string(kDepth, '[')));
  EXPECT_FALSE(open);
}

TEST(SnapFormat, MalformedContentFails) {
  // null is accepted for Size or Folders as a whole, but not for the document or for a single
  // folder's entry. An entry needs exactly three integers. 18446744073709551615 does not fit a
  // signed 64-bit number, and a time needs a real date and an offset with two-digit hours.
  const char* cases[] = {
      "",
      "[]",
      "1",
      "\"text\"",
      "null",
      "{",
      "{\"Size\":1",
      "{} {}",
      "{}x",
      "{\"Size\":\"12\"}",
      "{\"Size\":1.5}",
      "{\"Size\":18446744073709551615}",
      "{\"Files\":true}",
      "{\"Root\":5}",
      "{\"Time\":\"yesterday\"}",
      "{\"Time\":\"2025-02-30T00:00:00Z\"}",
      "{\"Time\":\"2025-03-05T14:07:09\"}",
      "{\"Time\":\"2025-03-05T14:07:09+1:00\"}",
      "{\"Time\":5}",
      "{\"Folders\":[]}",
      "{\"Folders\":5}",
      "{\"Folders\":{\"a\":1}}",
      "{\"Folders\":{\"a\":null}}",
      "{\"Folders\":{\"a\":{}}}",
      "{\"Folders\":{\"a\":[1,2]}}",
      "{\"Folders\":{\"a\":[1,2,3,4]}}",
      "{\"Folders\":{\"a\":[1,2,\"3\"]}}",
      "{\"Folders\":{\"a\":[1,2,[3]]}}",
      "{\"Size\":\"\xff\"}",
  };
  for (const char* json : cases) {
    auto s = decodeSnapshot(gzipText(json));
    EXPECT_FALSE(s) << json;
    if (!s) {
      EXPECT_FALSE(s.error().msg.empty());
    }
  }
}

TEST(SnapFormat, TooManyFoldersFails) {
  std::string json = "{\"Folders\":{";
  // The loop runs up to and including the limit, which makes 50,001 folders, one too many.
  for (size_t i = 0; i <= kSnapMaxFolders; ++i) json += (i ? ",\"" : "\"") + std::to_string(i) + "\":[1,1,1]";
  json += "}}";
  auto s = decodeSnapshot(gzipText(json));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().msg, "more than 50000 folders");
}

TEST(SnapFormat, DamagedGzipFails) {
  Result r;
  buildTree(r);
  auto gz = encodeSnapshot(makeSnapshot(r));
  ASSERT_TRUE(gz);
  // Shows that the file is good before it is damaged; otherwise the failures below would prove
  // nothing.
  ASSERT_TRUE(decodeSnapshot(*gz));
  // Every shorter prefix is a truncated file.
  for (size_t n = 0; n < gz->size(); ++n) EXPECT_FALSE(decodeSnapshot(std::string_view(*gz).substr(0, n))) << n;
  // Any single flipped bit is caught by the format or the checksum, or at
  // worst decodes to some other snapshot; it never crashes.
  for (size_t i = 0; i < gz->size(); ++i) {
    std::string bad = *gz;
    // One bit per byte, moving through the eight positions as i grows. The result is not checked,
    // because some header bits do not affect the data.
    bad[i] = static_cast<char>(bad[i] ^ (1 << (i % 8)));
    (void)decodeSnapshot(bad);
  }
  struct Case {
    std::string bytes;
    const char* msg;
  } cases[] = {
      {"", "empty file"},
      {"{\"Size\":1}\n", "not a gzip file"},
      {gz->substr(0, gz->size() / 2), "truncated"},
  };
  for (const auto& c : cases) {
    auto s = decodeSnapshot(c.bytes);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().msg, c.msg);
  }
  std::string corrupt = *gz;
  // The last eight bytes are the CRC-32 and then the length, so the checksum takes size - 8 to
  // size - 5. The packed data is untouched, and only the comparison of checksums can fail.
  corrupt[corrupt.size() - 6] ^= 0x55;  // inside the CRC-32 of the trailer
  auto s = decodeSnapshot(corrupt);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().msg.starts_with("damaged gzip data")) << s.error().msg;
}

TEST(SnapFormat, TwoGzipMembersAreOneStream) {
  // The gzip format allows members one after another. The split falls inside the JSON object, so
  // neither member could be read on its own.
  auto s = decodeSnapshot(gzipText("{\"Size\":") + gzipText("42}\n"));
  ASSERT_TRUE(s) << s.error().msg;
  EXPECT_EQ(s->Size, 42);
}

TEST(SnapFormat, HugeUnpackedSizeIsRefused) {
  // 257 MiB of spaces pack into well under a megabyte.
  const std::string mib(MiB, ' ');
  // 257 copies pass the limit by 1 MiB. The limit has to apply to the unpacked bytes, since the
  // packed size gives no warning.
  auto s = decodeSnapshot(gzipText(mib, 257));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().msg, "unpacks to more than 256 MiB");
}

// ---- the store on disk ----

class SnapStore : public ::testing::Test {
 protected:
  // Must stay above base, whose initial value is made from it; members are initialised in the
  // order they are declared.
  TempDir tmp;
  // None of these folders exists at first, so the first save has to create the whole chain.
  std::string base = tmp.path("state/kestrune-scan/scans");
  // Saved names hold local time, so the zone is fixed to make them predictable. Where it cannot be
  // changed, the skip in SetUp keeps the test body from running.
  ScopedZone tz{"UTC0"};
  void SetUp() override {
    if (!tz.applies()) GTEST_SKIP() << ScopedZone::kFixed;
  }
};

TEST_F(SnapStore, SaveAndLoadOnLinux) {
  if (kNativeStyle != PathStyle::Posix) GTEST_SKIP() << "POSIX paths in the expected values";
  Result r;
  buildTree(r);
  auto id = saveSnapshot(base, r);
  ASSERT_TRUE(id) << id.error().msg;
  EXPECT_EQ(*id, "20250305-140709.json.gz");
  const std::string dir = snapDir(base, "/data");
  EXPECT_EQ(entries(dir), std::vector<std::string>{*id});  // no temporary left behind
  EXPECT_EQ(entries(base), std::vector<std::string>{"bd47413b5c03"});
  // Both the store and the scanned folder's own directory are open to the owner alone (0700),
  // because saved scans reveal folder names.
  EXPECT_EQ(stdfs::status(dir).permissions(), stdfs::perms::owner_all);
  EXPECT_EQ(stdfs::status(base).permissions(), stdfs::perms::owner_all);

  auto s = loadSnapshot(base, "/data", *id);
  ASSERT_TRUE(s) << s.error().msg;
  snapshot want = makeSnapshot(r);
  EXPECT_EQ(s->Time, want.Time);
  EXPECT_EQ(s->Size, want.Size);
  EXPECT_EQ(s->Folders, want.Folders);
  EXPECT_EQ(gunzipAll(readFile(dir + "/" + *id)).back(), '\n');

  // Another spelling of the same folder finds the same saved scans.
  auto again = loadSnapshot(base, "/data/", *id);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Size, s->Size);
}

TEST_F(SnapStore, SameSecondReplaces) {
  Result a;
  buildTree(a);
  Result b;
  buildTree(b, "/data", 5 * MiB);
  // .516 s plus .3 s is .816 s, still within the same second, so both saves get the same name and
  // the later one replaces the earlier.
  b.Started = a.Started + std::chrono::milliseconds(300);
  ASSERT_TRUE(saveSnapshot(base, a));
  auto id = saveSnapshot(base, b);
  ASSERT_TRUE(id);
  EXPECT_EQ(entries(snapDir(base, "/data")).size(), 1u);
  auto s = loadSnapshot(base, "/data", *id);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Size, b.Root->Size);
}

TEST_F(SnapStore, KeepsTheNewestTwenty) {
  Result r;
  buildTree(r);
  std::vector<std::string> ids;
  for (int i = 0; i < 21; ++i) {
    // An hour apart, so that each save gets its own name. The 21st save brings the count over
    // twenty, and the oldest, ids[0], is pruned.
    r.Started = at(kMar5 + i * 3600);
    auto id = saveSnapshot(base, r);
    ASSERT_TRUE(id) << id.error().msg;
    ids.push_back(*id);
    EXPECT_EQ(entries(snapDir(base, "/data")).size(), std::min(i + 1, 20));
  }
  auto names = listSnapIDs(base, "/data");
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, std::vector<std::string>(ids.begin() + 1, ids.end()));
  // Other scanned folders have their own twenty.
  Result other;
  // Pruning counts per scanned folder: this save must not push out any of the twenty of /data.
  buildTree(other, "/other");
  ASSERT_TRUE(saveSnapshot(base, other));
  EXPECT_EQ(listSnapIDs(base, "/other")->size(), 1u);
  EXPECT_EQ(listSnapIDs(base, "/data")->size(), 20u);
}

TEST_F(SnapStore, SaveReplacesALinkInsteadOfWritingThroughItOnLinux) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links, pipes and descriptor-relative calls of POSIX";
#else
  Result r;
  buildTree(r);
  const std::string dir = snapDir(base, "/data");
  stdfs::create_directories(dir);
  const std::string outside = tmp.path("outside.txt");
  writeFile(outside, "keep");
  // The link has the very name the save will use. Opening that name for writing would overwrite
  // the file outside; the save must put a new file in the link's place.
  stdfs::create_symlink(outside, dir + "/20250305-140709.json.gz");
  ASSERT_TRUE(saveSnapshot(base, r));
  EXPECT_EQ(readFile(outside), "keep");
  EXPECT_FALSE(stdfs::is_symlink(dir + "/20250305-140709.json.gz"));
  EXPECT_TRUE(loadSnapshot(base, "/data", "20250305-140709.json.gz"));
#endif
}

// Every entry below `dir` (links listed, not followed), relative to it.
[[maybe_unused]] std::vector<std::string> below(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : stdfs::recursive_directory_iterator(dir)) out.push_back(stdfs::relative(e.path(), dir).string());
  std::ranges::sort(out);
  return out;
}

TEST_F(SnapStore, ALinkInPlaceOfAStoreFolderIsNeverFollowedOnLinux) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links, pipes and descriptor-relative calls of POSIX";
#else
  Result r;
  buildTree(r);
  // A folder elsewhere holding 25 saved scans: a save that followed a link
  // to it would add a 26th and prune six.
  const std::string outside = tmp.path("outside");
  const std::string gz = *encodeSnapshot(makeSnapshot(r));
  // Valid saved scans, so that following the link would work and show. The names only have to pass
  // the name check: the numbers run to 34, past any real day.
  for (int i = 10; i < 35; ++i) writeFile(outside + "/202001" + std::to_string(i) + "-000000.json.gz", gz);
  const std::vector<std::string> before = below(outside);
  ASSERT_EQ(before.size(), 25u);

  struct Case {
    const char* what;
    std::string base;
    std::string link;  // the store folder that is a link
  };
  const std::string caseBase = tmp.path("a/scans"), storeBase = tmp.path("b/scans");
  // The link stands once at the last folder of the path and once at the store itself, so each
  // level has to be checked when it is opened.
  const Case cases[] = {
      {"the scanned folder's own folder", caseBase, snapDir(caseBase, "/data")},
      {"the store itself", storeBase, storeBase},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    stdfs::create_directories(stdfs::path(c.link).parent_path());
    stdfs::create_directory_symlink(outside, c.link);
    const std::string refused = "cannot open " + c.link + ": a symbolic link";

    auto saved = saveSnapshot(c.base, r);
    // Success is turned into text as well, so a failed check prints what happened instead of only
    // that the messages differ.
    EXPECT_EQ(saved ? "saved as " + *saved : saved.error().msg, refused);
    EXPECT_EQ(below(outside), before);
    auto listed = listSnapIDs(c.base, "/data");
    EXPECT_EQ(listed ? "listed" : listed.error().msg, refused);
    // This call has no error to return: a refused folder simply gives an empty list, unlike
    // listSnapIDs above.
    EXPECT_TRUE(listSnapshots(c.base, "/data", "").empty());
    auto loaded = loadSnapshot(c.base, "/data", "20200110-000000.json.gz");
    EXPECT_EQ(loaded ? "loaded" : loaded.error().msg, refused);
    EXPECT_TRUE(stdfs::is_symlink(c.link));

    ASSERT_TRUE(forgetScans(c.base));
    // symlink_status looks at the link itself. A plain exists() would follow it and could not tell
    // a link that remained from its target.
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(c.link)));
    EXPECT_EQ(below(outside), before);
  }
#endif
}

TEST_F(SnapStore, ALinkInPlaceOfASavedScanIsLeftAloneOnLinux) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links, pipes and descriptor-relative calls of POSIX";
#else
  Result r;
  buildTree(r);
  for (int i = 0; i < 20; ++i) {
    r.Started = at(kMar5 + i * 3600);
    ASSERT_TRUE(saveSnapshot(base, r));
  }
  // Named as the oldest saved scan, so that pruning would take it first.
  const std::string dir = snapDir(base, "/data");
  const std::string outside = tmp.path("outside.json.gz");
  writeFile(outside, *encodeSnapshot(makeSnapshot(r)));
  stdfs::create_symlink(outside, dir + "/20000101-000000.json.gz");

  // The 21st real scan. The link does not count among the twenty and is not pruned, so the oldest
  // real file, 14:07:09, goes and 15:07:09 becomes the first.
  r.Started = at(kMar5 + 20 * 3600);
  ASSERT_TRUE(saveSnapshot(base, r));
  EXPECT_TRUE(stdfs::is_symlink(dir + "/20000101-000000.json.gz"));
  EXPECT_TRUE(stdfs::is_regular_file(outside));
  auto names = listSnapIDs(base, "/data");
  ASSERT_TRUE(names);
  ASSERT_EQ(names->size(), 20u);
  EXPECT_EQ(names->front(), "20250305-150709.json.gz");  // the oldest real one went
  EXPECT_EQ(listSnapshots(base, "/data", "").size(), 20u);
  auto link = loadSnapshot(base, "/data", "20000101-000000.json.gz");
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().msg, "cannot open " + dir + "/20000101-000000.json.gz: a symbolic link");
#endif
}

TEST_F(SnapStore, SaveFailuresOnLinux) {
  if (kNativeStyle != PathStyle::Posix) GTEST_SKIP() << "POSIX paths in the expected values";
  Result r;
  buildTree(r);
  // A plain file stands where a folder of the path is needed. The message names that file, the
  // part that failed, and not the whole store path.
  writeFile(tmp.path("file"), "x");
  auto blocked = saveSnapshot(tmp.path("file/scans"), r);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().msg, "cannot open " + tmp.path("file") + ": not a directory");
  auto none = saveSnapshot("", r);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().msg, "no folder for saved scans");
}

TEST_F(SnapStore, ListSnapIDsKeepsSavedScanFilesOnlyOnLinux) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links, pipes and descriptor-relative calls of POSIX";
#else
  const std::string dir = snapDir(base, "/list");
  // The last two names are like those of unfinished saves: they contain the suffix but do not end
  // with it.
  for (const char* f : {"20250305-140709.json.gz", "20240101-000000.json.gz", "hand.json.gz", "x.JSON.GZ",
                        "x.json", "20250305-140709.json.gz.1234.tmp", ".20250305-140709.json.gz.abc.tmp"})
    writeFile(dir + "/" + f, "x");
  stdfs::create_directories(dir + "/folder.json.gz");
  stdfs::create_symlink(dir + "/hand.json.gz", dir + "/link.json.gz");
  // The folder, link and pipe have acceptable names and must be dropped for their kind. Opening a
  // pipe to read could block without a writer, so a listing that did so would hang here.
  ASSERT_EQ(::mkfifo((dir + "/pipe.json.gz").c_str(), 0600), 0);
  auto names = listSnapIDs(base, "/list");
  ASSERT_TRUE(names) << names.error().msg;
  // The files contain only "x", so this listing goes by name and kind and does not check the
  // content. listSnapshots, in contrast, leaves out what it cannot decode.
  EXPECT_EQ(*names,
            (std::vector<std::string>{"20240101-000000.json.gz", "20250305-140709.json.gz", "hand.json.gz"}));
  auto missing = listSnapIDs(base, "/missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().msg, "cannot open " + snapDir(base, "/missing") + ": no such file or directory");
#endif
}

TEST_F(SnapStore, BadNamesTouchNoFile) {
  // A file that a path trick would reach, if the guard let it through.
  Result r;
  buildTree(r);
  auto gz = encodeSnapshot(makeSnapshot(r));
  // From the folder of /data, "../x.json.gz" leads exactly here, to a valid scan. If the name were
  // not checked, the load would succeed and the test would notice.
  writeFile(base + "/x.json.gz", *gz);
  writeFile(snapDir(base, "/data") + "/x.json", *gz);
  for (const char* id : {"..\\x.json.gz", "../x.json.gz", "a/b.json.gz", "C:x.json.gz", "x.json", ""}) {
    auto s = loadSnapshot(base, "/data", id);
    ASSERT_FALSE(s) << id;
    EXPECT_EQ(s.error().msg, "bad saved scan name") << id;
  }
  // Guarded even when there is no store at all.
  auto s = loadSnapshot("", "/data", "../x.json.gz");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().msg, "bad saved scan name");
}

TEST_F(SnapStore, LoadFailuresAreClearOnLinux) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links, pipes and descriptor-relative calls of POSIX";
#else
  const std::string dir = snapDir(base, "/data");
  // The start of a gzip header and nothing more, so it is recognised as gzip and then found to be
  // cut off.
  writeFile(dir + "/short.json.gz", "\x1f\x8b\x08");
  writeFile(dir + "/text.json.gz", "hello");
  writeFile(dir + "/json.json.gz", gzipText("[1,2]"));
  stdfs::create_directories(dir + "/dir.json.gz");
  // The link's target is a valid saved scan, so the refusal can only be due to the link.
  writeFile(tmp.path("real.json.gz"), *encodeSnapshot(snapshot{}));
  stdfs::create_symlink(tmp.path("real.json.gz"), dir + "/link.json.gz");
  // Two kinds of message: "cannot read saved scan" with the bare name when the content is bad, and
  // "cannot open" with the full path when the file is missing or not a regular one.
  struct Case {
    const char* id;
    std::string msg;
  } cases[] = {
      {"short.json.gz", "cannot read saved scan short.json.gz: truncated"},
      {"text.json.gz", "cannot read saved scan text.json.gz: not a gzip file"},
      {"json.json.gz", "cannot read saved scan json.json.gz: not a JSON object"},
      {"gone.json.gz", "cannot open " + dir + "/gone.json.gz: no such file or directory"},
      {"dir.json.gz", "cannot open " + dir + "/dir.json.gz: not a regular file"},
      {"link.json.gz", "cannot open " + dir + "/link.json.gz: a symbolic link"},
  };
  for (const auto& c : cases) {
    auto s = loadSnapshot(base, "/data", c.id);
    ASSERT_FALSE(s) << c.id;
    EXPECT_EQ(s.error().msg, c.msg);
  }
#endif
}

TEST_F(SnapStore, ListingNewestFirstWithoutOwnAndDamaged) {
  Result r;
  buildTree(r);
  std::vector<std::string> ids;
  for (int i = 0; i < 4; ++i) {
    // One scan a day from 5 to 8 March. ids[1] is then damaged and ids[3] passed as the scan to
    // leave out, so 7 and 5 March remain, in that order.
    r.Started = at(kMar5 + i * 86400);
    ids.push_back(*saveSnapshot(base, r));
  }
  const std::string dir = snapDir(base, "/data");
  // A scan cut short while it was written, and a file that is not one.
  const std::string whole = readFile(dir + "/" + ids[1]);
  // Ten bytes take away the 8-byte trailer and the last two bytes of packed data.
  writeFile(dir + "/" + ids[1], whole.substr(0, whole.size() - 10));
  writeFile(dir + "/20200101-000000.json.gz", "junk");

  auto list = listSnapshots(base, "/data", ids[3]);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].ID, ids[2]);
  EXPECT_EQ(list[0].When, "7 Mar 2025 14:07");
  EXPECT_EQ(list[0].Size, r.Root->Size);
  EXPECT_EQ(list[0].Alloc, r.Root->Alloc);
  EXPECT_EQ(list[0].Files, r.Root->Files);
  EXPECT_EQ(list[1].ID, ids[0]);
  EXPECT_EQ(list[1].When, "5 Mar 2025 14:07");

  // With no scan to leave out, ids[3] appears too; the damaged file and the junk still do not.
  EXPECT_EQ(listSnapshots(base, "/data", "").size(), 3u);
  EXPECT_TRUE(listSnapshots(base, "/never-scanned", "").empty());
  EXPECT_TRUE(listSnapshots("", "/data", "").empty());
}

TEST_F(SnapStore, TimesTheClockCannotHoldMarkTheFileDamaged) {
  // The clock counts nanoseconds in 64 bits: 1677-09-21 00:12:43.145 to
  // 2262-04-11 23:47:16.854 UTC. Saved times outside it cannot be shown.
  struct Case {
    // The offset is applied before the range check: 12 April 01:00+02:00 is 11 April 23:00 UTC and
    // fits, while 11 April 22:00-02:00 is midnight UTC on the 12th and does not. At the upper end
    // a single nanosecond separates the last accepted time from the first refused one.
    const char* time;
    const char* when;  // as listed; nullptr when the file is refused
  } cases[] = {
      {"0000-01-01T00:00:00Z", nullptr},
      {"0001-01-01T00:00:00Z", nullptr},
      {"1500-06-15T12:00:00Z", nullptr},
      {"2300-01-01T00:00:00Z", nullptr},
      {"9999-12-31T23:59:59.999Z", nullptr},
      {"1677-09-21T00:12:43Z", nullptr},
      {"1677-09-21T00:12:44Z", "21 Sep 1677 00:12"},
      {"1678-01-01T00:00:00Z", "1 Jan 1678 00:00"},
      {"2261-12-31T23:59:59Z", "31 Dec 2261 23:59"},
      {"2262-04-11T23:47:16.854775807Z", "11 Apr 2262 23:47"},
      {"2262-04-11T23:47:16.854775808Z", nullptr},
      {"2262-04-12T01:00:00+02:00", "11 Apr 2262 23:00"},
      {"2262-04-11T22:00:00-02:00", nullptr},
  };
  const std::string dir = snapDir(base, "/data");
  size_t kept = 0;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const std::string id = "t" + std::to_string(i) + ".json.gz";
    // Written by hand, because the program's own clock type could not produce most of these times
    // for a save.
    writeFile(dir + "/" + id, gzipText(std::string("{\"Size\":5,\"Time\":\"") + c.time + "\"}"));
    auto s = loadSnapshot(base, "/data", id);
    if (c.when) {
      ASSERT_TRUE(s) << c.time << ": " << s.error().msg;
      EXPECT_EQ(snapWhen(s->Time), c.when) << c.time;
      // Counts the accepted rows, so the listing at the end is compared with what the loads really
      // gave.
      ++kept;
    } else {
      ASSERT_FALSE(s) << c.time << " read as " << snapWhen(s->Time);
      EXPECT_EQ(s.error().msg, "cannot read saved scan " + id + ": Time " + c.time +
                                   " is outside the dates this program can hold (1677 to 2262)");
    }
  }
  // The listing leaves the damaged ones out, like any other damaged file.
  EXPECT_EQ(listSnapshots(base, "/data", "").size(), kept);
}

TEST_F(SnapStore, SnapInfoOfALoadedScan) {
  Result r;
  buildTree(r);
  auto id = saveSnapshot(base, r);
  auto s = loadSnapshot(base, "/data", *id);
  ASSERT_TRUE(s);
  // The name is passed separately, since the snapshot itself does not hold it.
  SnapInfo info = snapInfo(*s, *id);
  EXPECT_EQ(info.ID, "20250305-140709.json.gz");
  EXPECT_EQ(info.When, "5 Mar 2025 14:07");
  EXPECT_EQ(info.Size, r.Root->Size);
  EXPECT_EQ(info.Alloc, r.Root->Alloc);
  EXPECT_EQ(info.Files, 6);
}

// ---- comparison ----

TEST_F(SnapStore, ComparisonPerFolderOnLinux) {
  if (kNativeStyle != PathStyle::Posix) GTEST_SKIP() << "POSIX paths in the expected values";
  Result before;
  buildTree(before, "/data/");  // saved under another spelling of the root
  auto id = saveSnapshot(base, before);
  ASSERT_TRUE(id);
  Result now;
  // "big" has grown from 2 to 4 MiB of its own. The lookups must return the old 3 MiB + 10 total,
  // so a value taken from the current scan would show.
  buildTree(now, "/data", 4 * MiB);
  auto prev = loadSnapshot(base, now.RootPath, *id);
  ASSERT_TRUE(prev) << prev.error().msg;

  // A folder that was not recorded gives HasPrev false and zeros, whether it was new, too small or
  // outside the root. /Data/big has the key Data/big, which matches nothing.
  struct Case {
    const char* path;
    bool has;
    int64_t size;
    int64_t alloc;
  } cases[] = {
      {"/data", true, before.Root->Size, before.Root->Alloc},
      {"/data/big", true, 3 * MiB + 10, 3 * MiB + 10 + 3 * 4096},
      {"/data/big/deep", true, MiB, MiB + 4096},
      {"/data/small", false, 0, 0},  // 900 KB then: shown as new
      {"/data/big/tiny", false, 0, 0},
      {"/data/new", false, 0, 0},
      {"/Data/big", false, 0, 0},
  };
  for (const auto& c : cases) {
    prevEntry e = prevOf(*prev, now.RootPath, c.path);
    EXPECT_EQ(e.HasPrev, c.has) << c.path;
    EXPECT_EQ(e.PrevSize, c.size) << c.path;
    EXPECT_EQ(e.PrevAlloc, c.alloc) << c.path;
  }
}

TEST(SnapCompare, ByNodeOfTheCurrentResult) {
  Result before;
  buildTree(before);
  Result now;
  buildTree(now, "/data", 4 * MiB);
  const snapshot prev = makeSnapshot(before);
  // The children are fetched by position, and the name checks after it stop the test if their
  // order ever differs.
  const Node* big = now.Root->Children[0];
  ASSERT_EQ(big->Name, "big");
  const Node* small = now.Root->Children[1];
  ASSERT_EQ(small->Name, "small");

  EXPECT_TRUE(prevOf(&prev, now, *now.Root).HasPrev);
  EXPECT_EQ(prevOf(&prev, now, *now.Root).PrevSize, before.Root->Size);
  EXPECT_EQ(prevOf(&prev, now, *big).PrevSize, 3 * MiB + 10);
  EXPECT_EQ(prevOf(&prev, now, *big).PrevAlloc, 3 * MiB + 10 + 3 * 4096);
  EXPECT_FALSE(prevOf(&prev, now, *small).HasPrev);
  // No comparison: nothing is known, for any folder.
  for (const Node* n : {static_cast<const Node*>(now.Root), big, small}) {
    // A null snapshot stands for "no comparison chosen" and is a valid argument: the answer is an
    // empty entry for every node, the root included.
    prevEntry e = prevOf(nullptr, now, *n);
    EXPECT_FALSE(e.HasPrev);
    EXPECT_EQ(e.PrevSize, 0);
    EXPECT_EQ(e.PrevAlloc, 0);
  }
}

TEST(SnapCompare, NamesThatAreNotUTF8StillMatch) {
  Result r;
  Node* root = makeRoot(r, "/b");
  // A lone 0xE9 is not valid UTF-8, so the JSON text cannot simply carry it as it is. The lookup
  // has to arrive at the same key that the saved file holds, or the folder would count as new.
  add(r, root, "caf\xe9", 2 * MiB);  // Latin-1 bytes, as old file names may be
  add(r, root, "ok", 2 * MiB);
  root->finish();
  auto gz = encodeSnapshot(makeSnapshot(r));
  ASSERT_TRUE(gz);
  auto prev = decodeSnapshot(*gz);
  ASSERT_TRUE(prev) << prev.error().msg;
  EXPECT_TRUE(prevOf(*prev, "/b", "/b/caf\xe9").HasPrev);
  EXPECT_EQ(prevOf(*prev, "/b", "/b/caf\xe9").PrevSize, 2 * MiB);
  EXPECT_TRUE(prevOf(*prev, "/b", "/b/ok").HasPrev);
}

// ---- forgetting ----

TEST_F(SnapStore, ForgetRemovesEveryScannedFolderOnLinux) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links, pipes and descriptor-relative calls of POSIX";
#else
  Result a;
  buildTree(a, "/a");
  Result b;
  buildTree(b, "/b");
  ASSERT_TRUE(saveSnapshot(base, a));
  ASSERT_TRUE(saveSnapshot(base, b));
  stdfs::create_directories(base + "/x/y/z");
  writeFile(base + "/x/y/z/f", "1");
  // Deeper than a path can name (20 names of 250 bytes): removed one open
  // folder at a time.
  const std::string longName(250, 'd');
  // Each level is made and opened relative to the folder above it, since the full path of over
  // 5000 bytes exceeds Linux's limit of 4096 for a path.
  int at = ::open(base.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(at, 0);
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(::mkdirat(at, longName.c_str(), 0700), 0);
    // The new folder is opened before its parent is closed, because the open descriptor is the
    // only way to reach it.
    int next = ::openat(at, longName.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(at);
    at = next;
    ASSERT_GE(at, 0);
  }
  ::close(::openat(at, "f", O_WRONLY | O_CREAT, 0600));
  ::close(at);
  // The store also holds folders that no save made (x/y/z and the deep chain); forgetting removes
  // everything below the base.
  auto gone = forgetScans(base);
  ASSERT_TRUE(gone) << gone.error().msg;
  EXPECT_FALSE(stdfs::exists(base));
  EXPECT_TRUE(stdfs::exists(tmp.path("state/kestrune-scan")));  // only the store itself
  EXPECT_TRUE(listSnapshots(base, "/a", "").empty());
  EXPECT_TRUE(forgetScans(base));  // nothing left to forget is fine
  // Saving afterwards starts a new store.
  EXPECT_TRUE(saveSnapshot(base, a));
#endif
}

TEST_F(SnapStore, ForgetNeverFollowsLinksOutOnLinux) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links, pipes and descriptor-relative calls of POSIX";
#else
  Result a;
  buildTree(a, "/a");
  ASSERT_TRUE(saveSnapshot(base, a));
  const std::string outside = tmp.path("outside");
  writeFile(outside + "/keep.txt", "keep");
  writeFile(tmp.path("lone.json.gz"), "keep");
  // One link to a folder in the store itself and one to a file a level deeper, so both kinds must
  // be removed as links with their targets left whole.
  stdfs::create_directory_symlink(outside, base + "/dirlink");
  stdfs::create_symlink(tmp.path("lone.json.gz"), snapDir(base, "/a") + "/link.json.gz");
  ASSERT_TRUE(forgetScans(base));
  EXPECT_FALSE(stdfs::exists(base));
  EXPECT_EQ(readFile(outside + "/keep.txt"), "keep");
  EXPECT_EQ(readFile(tmp.path("lone.json.gz")), "keep");
#endif
}

TEST_F(SnapStore, ForgetAStoreThatIsALinkOnLinux) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links, pipes and descriptor-relative calls of POSIX";
#else
  const std::string real = tmp.path("real-store");
  writeFile(real + "/abc/20250305-140709.json.gz", "x");
  stdfs::create_directories(stdfs::path(base).parent_path());
  stdfs::create_directory_symlink(real, base);
  ASSERT_TRUE(forgetScans(base));
  // Checks the link itself; the next line shows that its target kept its content.
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(base)));
  EXPECT_TRUE(stdfs::exists(real + "/abc/20250305-140709.json.gz"));
#endif
}

TEST(SnapForget, RefusesEmptyOrRelativeFolders) {
  // A relative path would depend on the current folder, and removing it could delete something
  // unrelated that has the same name. It is refused with the message that an empty base gets.
  for (const char* bad : {"", "scans", "./scans"}) {
    auto e = forgetScans(bad);
    ASSERT_FALSE(e) << bad;
    EXPECT_EQ(e.error().msg, "no folder for saved scans");
  }
}

}  // namespace
}  // namespace ks
