// The Windows platform files against the real system (Wine in the test
// run): long paths, the report file, listing, hashing reads and the
// saved-scan store, each on a small folder of its own.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <condition_variable>
#include <mutex>
#include <random>

#include "platform/desktop.h"
#include "platform/device.h"
#include "platform/file_read.h"
#include "platform/fs.h"
#include "platform/interrupt.h"
#include "platform/long_path_windows.h"
#include "platform/output_file.h"
#include "platform/store.h"
#include "platform/wide.h"

namespace ks::fs {
namespace {

namespace stdfs = std::filesystem;

// A fresh folder under the system's temporary folder, removed at the end;
// its path in UTF-8 with backslashes, as the program holds paths.
class WinTemp {
 public:
  WinTemp() {
    std::random_device rd;
    dir_ = stdfs::temp_directory_path() / (L"ks-win-" + std::to_wstring(rd()) + std::to_wstring(rd()));
    stdfs::create_directories(dir_);
  }
  ~WinTemp() {
    std::error_code ec;
    stdfs::remove_all(dir_, ec);
  }
  std::string root() const { return narrow(dir_.wstring()); }
  std::string path(std::string_view rel) const { return root() + "\\" + std::string(rel); }
  const stdfs::path& native() const { return dir_; }

 private:
  stdfs::path dir_;
};

std::string slurp(const std::string& utf8) {
  std::ifstream in(stdfs::path(widen(utf8)), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void spit(const stdfs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

std::vector<std::string> names(const stdfs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : stdfs::directory_iterator(dir)) out.push_back(narrow(e.path().filename().wstring()));
  std::ranges::sort(out);
  return out;
}

TEST(WindowsPaths, LongPathForm) {
  const std::pair<std::string, std::string> cases[] = {
      {"C:/a/b", "\\\\?\\C:\\a\\b"},
      {"C:\\a", "\\\\?\\C:\\a"},
      {"\\\\srv\\share\\x", "\\\\?\\UNC\\srv\\share\\x"},
      {"\\\\?\\C:\\x", "\\\\?\\C:\\x"},
      {"\\\\.\\C:", "\\\\.\\C:"},
      {"relative\\x", "relative\\x"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(longPath(in), want) << in;
  EXPECT_EQ(shortForm("\\\\?\\C:\\x"), "C:\\x");
  EXPECT_EQ(shortForm("\\\\?\\UNC\\srv\\x"), "\\\\srv\\x");

  const std::pair<std::string, std::string> absolute[] = {
      {"C:/a/./b/../c/", "C:\\a\\c"},
      {"C:\\", "C:\\"},
      {"D:", "D:\\"},
      {"\\\\srv\\share\\x\\", "\\\\srv\\share\\x"},
  };
  for (const auto& [in, want] : absolute) {
    auto got = absolutePath(in);
    ASSERT_TRUE(got) << in;
    EXPECT_EQ(*got, want) << in;
  }
}

TEST(WindowsReportFile, SavedTwiceToANonAsciiPathWithNoTemporaryLeft) {
  WinTemp t;
  stdfs::create_directories(t.native() / L"caf\u00E9");
  const std::string target = t.path("caf\xC3\xA9\\r\xC3\xA9sum\xC3\xA9.csv");
  for (const char* content : {"first,1\n", "second,2\n"}) {
    auto out = OutputFile::open(target);
    ASSERT_TRUE(out) << out.error().msg;
    EXPECT_FALSE(out->inPlace());
    // The temporary sits beside the target, named from the file's own name.
    const auto during = names(t.native() / L"caf\u00E9");
    EXPECT_TRUE(std::ranges::any_of(during, [](const std::string& n) {
      return n.starts_with(".r\xC3\xA9sum\xC3\xA9.csv.") && n.ends_with(".tmp");
    }));
    ASSERT_TRUE(out->write(content));
    auto done = out->commit();
    ASSERT_TRUE(done) << done.error().msg;
    EXPECT_EQ(slurp(target), content);
  }
  EXPECT_EQ(names(t.native() / L"caf\u00E9"), std::vector<std::string>{"r\xC3\xA9sum\xC3\xA9.csv"});

  // Discarded: the old report stays whole and the temporary goes.
  {
    auto out = OutputFile::open(target);
    ASSERT_TRUE(out);
    ASSERT_TRUE(out->write("never"));
  }
  EXPECT_EQ(slurp(target), "second,2\n");
  EXPECT_EQ(names(t.native() / L"caf\u00E9").size(), 1u);
}

TEST(WindowsReportFile, FailuresNameThePathAndTheReason) {
  WinTemp t;
  auto missing = OutputFile::open(t.path("no\\such\\folder.csv"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().msg, "open " + t.path("no\\such\\folder.csv") + ": no such file or directory");
  stdfs::create_directories(t.native() / L"dir");
  auto folder = OutputFile::open(t.path("dir"));
  ASSERT_FALSE(folder);
  EXPECT_TRUE(folder.error().msg.starts_with("open " + t.path("dir") + ": ")) << folder.error().msg;
}

TEST(WindowsListing, NamesKindsAndSizes) {
  WinTemp t;
  spit(t.native() / L"caf\u00E9.txt", "12345");
  stdfs::create_directories(t.native() / L"sub");
  DirBuf buf;
  std::vector<std::pair<std::string, Kind>> seen;
  int64_t size = -1;
  uint64_t fileID = 0;
  auto listed = listDir(t.root(), buf, [&](const Entry& e) {
    seen.emplace_back(std::string(e.name), e.kind);
    if (e.kind == Kind::File) {
      size = e.size;
      fileID = e.fileID;
      EXPECT_GT(e.mtime, 1'600'000'000);
      EXPECT_NE(e.dev, 0u);
    }
  });
  ASSERT_TRUE(listed) << listed.error().msg;
  std::ranges::sort(seen);
  const std::vector<std::pair<std::string, Kind>> want = {{"caf\xC3\xA9.txt", Kind::File}, {"sub", Kind::Dir}};
  EXPECT_EQ(seen, want);
  EXPECT_EQ(size, 5);

  // The same file opened for hashing: the identity check passes for it and
  // refuses another file's number.
  auto f = openForHash(t.path("caf\xC3\xA9.txt"), FileIdentity{0, fileID});
  ASSERT_TRUE(f) << f.error().msg;
  EXPECT_EQ(f->size(), 5);
  EXPECT_TRUE(f->keepsAccessTime());
  std::array<std::byte, 8> b{};
  auto tail = f->readFullAt(std::span(b).first(2), 3);
  ASSERT_TRUE(tail);
  EXPECT_EQ(*tail, 2u);
  auto head = f->readFull(b);  // readAt did not move the position
  ASSERT_TRUE(head);
  EXPECT_EQ(*head, 5u);
  EXPECT_EQ(static_cast<char>(b[0]), '1');
  EXPECT_FALSE(openForHash(t.path("caf\xC3\xA9.txt"), FileIdentity{0, fileID + 1}));
  EXPECT_FALSE(openForHash(t.path("sub")));

  // Below an open folder, one name or several.
  stdfs::create_directories(t.native() / L"sub" / L"deeper" / L"deepest");
  spit(t.native() / L"sub" / L"deeper" / L"deepest" / L"x.txt", "x");
  auto base = openFolder(t.root(), false);
  ASSERT_TRUE(base) << base.error().msg;
  for (const char* rel : {"sub", "sub\\deeper\\deepest"}) {
    auto below = openFolder(t.path(rel), false, &*base, t.root().size());
    ASSERT_TRUE(below) << rel << ": " << below.error().msg;
  }
  auto deepest = openFolder(t.path("sub\\deeper\\deepest"), false, &*base, t.root().size());
  std::vector<std::string> inside;
  ASSERT_TRUE(listFolder(*deepest, buf, [&](const Entry& e) { inside.emplace_back(e.name); }));
  EXPECT_EQ(inside, std::vector<std::string>{"x.txt"});
  auto missing = openFolder(t.path("sub\\nothing"), false, &*base, t.root().size());
  ASSERT_FALSE(missing);
  EXPECT_EQ(friendlyErr(missing.error()), "not found (deleted during the scan?)");

  auto gone = listDir(t.path("gone"), buf, [](const Entry&) {});
  ASSERT_FALSE(gone);
  EXPECT_EQ(friendlyErr(gone.error()), "not found (deleted during the scan?)");
}

TEST(WindowsVolumes, FactsOfTheSystemDrive) {
  WinTemp t;
  const VolumeFacts v = volumeInfo(t.root());
  EXPECT_FALSE(v.fileSystem.empty());
  // The device of a drive's root is the volume, and the root is its top;
  // a folder on it is not.
  const std::string drive = t.root().substr(0, 3);
  auto top = volumeDevice(drive);
  ASSERT_TRUE(top) << top.error().msg;
  EXPECT_TRUE(top->isVolumeRoot);
  EXPECT_TRUE(top->device.starts_with("\\")) << top->device;
  auto below = volumeDevice(t.root());
  ASSERT_TRUE(below);
  EXPECT_FALSE(below->isVolumeRoot);
  EXPECT_EQ(below->device, top->device);
  auto bare = absolutePath(drive.substr(0, 2));
  ASSERT_TRUE(bare);
  EXPECT_EQ(*bare, drive);  // "C:" is the drive's root, not its current folder
}

TEST(WindowsVolumes, ReadsWidenedToWholeSectors) {
  struct Case {
    uint64_t offset, size;
    uint32_t sector;
    uint64_t start, length;
  } cases[] = {
      {0, 512, 512, 0, 512},        // already whole
      {4096, 8192, 4096, 4096, 8192},
      {3, 11, 512, 0, 512},         // inside one sector
      {510, 4, 512, 0, 1024},       // across a boundary
      {1000, 0, 512, 512, 0},       // nothing asked
      {12, 34, 1, 12, 34},          // an image file reads any bytes
  };
  for (const Case& c : cases) {
    const auto w = device_detail::sectorWindow(c.offset, c.size, c.sector);
    EXPECT_EQ(w.start, c.start) << c.offset << "+" << c.size;
    EXPECT_EQ(w.length, c.length) << c.offset << "+" << c.size;
  }

  // An image file read at any offset gives the bytes there.
  WinTemp t;
  std::string image(3000, '\0');
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i % 251);
  spit(t.native() / L"disk.img", image);
  auto dev = Device::open(t.path("disk.img"));
  ASSERT_TRUE(dev) << dev.error().msg;
  std::array<uint8_t, 10> b{};
  ASSERT_TRUE(dev->readAt(b, 2990));
  EXPECT_EQ(b[0], 2990 % 251);
  EXPECT_EQ(b[9], 2999 % 251);
  auto past = dev->readAt(b, 2995);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().msg, "unexpected end of volume");
}

TEST(WindowsOwners, SidOfAFileAndAccountNames) {
  WinTemp t;
  spit(t.native() / L"mine.txt", "x");
  const std::string sid = ownerSID(t.path("mine.txt"));
  EXPECT_TRUE(sid.starts_with("S-1-")) << sid;
  EXPECT_NE(sidAccountName(sid), "");
  EXPECT_EQ(ownerSID(t.path("missing.txt")), "(unknown)");
  EXPECT_EQ(sidAccountName("not a sid"), "not a sid");
  EXPECT_TRUE(sidAccountName("S-1-5-32-544").ends_with("Administrators")) << sidAccountName("S-1-5-32-544");
}

TEST(WindowsInterrupt, CtrlCAsksTheScanToStop) {
  std::stop_source source;
  std::mutex mu;
  std::condition_variable cv;
  bool stopped = false;
  std::stop_callback onStop(source.get_token(), [&] {
    std::lock_guard lock(mu);
    stopped = true;
    cv.notify_all();
  });
  InterruptGuard guard(source);
  if (!interrupt_detail::interruptSelf()) GTEST_SKIP() << "no console of the test's own";
  // The system calls the handler on a thread of its own; the wait ends as
  // soon as it has run (the bound only keeps a broken handler from hanging
  // the run).
  std::unique_lock lock(mu);
  EXPECT_TRUE(cv.wait_for(lock, std::chrono::minutes(1), [&] { return stopped; }));
  lock.unlock();
  EXPECT_TRUE(guard.endOnInterrupt("interrupted\n"));  // the interrupt came before
}

TEST(WindowsStore, WritesReadsListsAndRemoves) {
  WinTemp t;
  const std::string base = t.path("Kestrune Scan\\Scans");
  {
    auto root = StoreDir::openRoot(base, true);
    ASSERT_TRUE(root) << root.error().msg;
    auto sub = root->openDir("0123456789ab", true);
    ASSERT_TRUE(sub) << sub.error().msg;
    ASSERT_TRUE(sub->writeFile("a.json.gz", "one"));
    ASSERT_TRUE(sub->writeFile("a.json.gz", "two"));  // replaced
    auto got = sub->readFile("a.json.gz", 100);
    ASSERT_TRUE(got) << got.error().msg;
    EXPECT_EQ(*got, "two");
    EXPECT_FALSE(sub->readFile("a.json.gz", 2));  // over the limit
    auto listed = sub->list();
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].name, "a.json.gz");
    EXPECT_EQ((*listed)[0].kind, StoreKind::File);
    EXPECT_FALSE(sub->writeFile("..\\x", "no"));
    EXPECT_FALSE(sub->writeFile("x:stream", "no"));
    ASSERT_TRUE(sub->removeFile("a.json.gz"));
    ASSERT_TRUE(sub->writeFile("b", "kept until the store goes"));
  }
  // Closed first: Windows removes a folder still open only when the last
  // handle to it closes, and its parent is not empty until then.
  auto removed = removeStore(base);
  ASSERT_TRUE(removed) << removed.error().msg;
  EXPECT_FALSE(stdfs::exists(t.native() / L"Kestrune Scan" / L"Scans"));
  EXPECT_TRUE(removeStore(base));  // a missing store is no error
}

TEST(WindowsDesktop, ExplorerCommandAndRefusedPaths) {
  EXPECT_EQ(desktop_detail::explorerCommand("C:\\Windows\\explorer.exe", "C:\\a b\\c.txt", true),
            "\"C:\\Windows\\explorer.exe\" /select,\"C:\\a b\\c.txt\"");
  EXPECT_EQ(desktop_detail::explorerCommand("C:\\Windows\\explorer.exe", "C:\\a", false),
            "\"C:\\Windows\\explorer.exe\" \"C:\\a\"");
  for (const char* bad : {"C:\\a\"b", "C:\\a\nb", "C:\\a\rb"}) {
    auto r = openInFileManager(bad, true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().msg, "unusual path");
  }
  EXPECT_EQ(desktop_detail::driveTypeText(3), "Local");
  EXPECT_EQ(desktop_detail::driveTypeText(2), "Removable");
  EXPECT_EQ(desktop_detail::driveTypeText(4), "Network");
  EXPECT_EQ(desktop_detail::driveTypeText(6), "RAM disk");
  EXPECT_EQ(desktop_detail::driveTypeText(5), "");  // CD-ROM: not offered
}

}  // namespace
}  // namespace ks::fs

#endif  // _WIN32
