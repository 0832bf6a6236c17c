// File-name keys and the category table.
#include "scan/categories.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <string_view>

namespace ks {
namespace {

struct KeyCase {
  const char* name;
  const char* ext;       // extOf
  const char* key;       // statKey
  const char* category;  // Category(statKey)
};

TEST(CategoriesTest, KeysAndCategoriesOfFileNames) {
  const KeyCase cases[] = {
      {"Movie.MKV", ".mkv", ".mkv", "Videos"},
      {"archive.tar.gz", ".gz", ".gz", "Archives"},
      {"README", "", "", "No extension"},
      {".profile", "", "", "No extension"},
      {"name.", "", "", "No extension"},
      {"report.final version", "", "", "No extension"},
      {"x.abcdefghijkl", "", "", "No extension"},  // 13 bytes with the dot
      {"x.abcdefghijk", ".abcdefghijk", ".abcdefghijk", "Other"},  // 12 bytes
      {"X.AZ@[`{09", ".az@[`{09", ".az@[`{09", "Other"},  // only A to Z change
      {"a.b c", "", "", "No extension"},
      {"Driver.SYS", ".sys", ".sys", "Programs"},
      {"dl.crdownload", ".crdownload", ".crdownload", "Temporary files"},
      {"db.Backup", ".backup", ".backup", "Backup files"},
      {"a.~TMP", ".~tmp", ".~tmp", "Temporary files"},
      {"..hidden", ".hidden", ".hidden", "Other"},
      {"HIBERFIL.SYS", ".sys", "hiberfil.sys", "Windows page & hibernation files"},
      {"pagefile.sys", ".sys", "pagefile.sys", "Windows page & hibernation files"},
      {"SwapFile.Sys", ".sys", "swapfile.sys", "Windows page & hibernation files"},
      {"driver.sys", ".sys", ".sys", "Programs"},
      {"old.pagefile.sys", ".sys", ".sys", "Programs"},
      {"pagefile.sys.bak", ".bak", ".bak", "Backup files"},
      {"x.\xC3\x84" "BC", ".\xC3\xA4" "bc", ".\xC3\xA4" "bc", "Other"},  // .ÄBC -> .äbc
      // Five Kelvin signs (15 bytes) lower-case to ".kkkkk" (6 bytes).
      {"x.\xE2\x84\xAA\xE2\x84\xAA\xE2\x84\xAA\xE2\x84\xAA\xE2\x84\xAA", ".kkkkk", ".kkkkk",
       "Other"},
      // Six Ä stay two bytes each once lower-cased: 13 bytes, too long.
      {"x.\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84", "", "", "No extension"},
      // Bytes that are not UTF-8 pass through unchanged.
      {"x.\xFF" "A", ".\xFF" "a", ".\xFF" "a", "Other"},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(extOf(c.name), c.ext);
    EXPECT_EQ(statKey(c.name), c.key);
    EXPECT_EQ(Category(statKey(c.name)), c.category);
    // The packed key, where there is one, is the same key.
    if (packedKey k; packStatKey(c.name, k)) {
      EXPECT_EQ(k.text(), c.key);
    }
  }
}

TEST(CategoriesTest, PackedKeysAreEqualExactlyWhenTheKeysAre) {
  auto packed = [](std::string_view name) {
    packedKey k;
    EXPECT_TRUE(packStatKey(name, k)) << name;
    return k;
  };
  EXPECT_EQ(packed("A.TXT"), packed("b.txt"));
  EXPECT_EQ(packed("README"), packed("name."));
  EXPECT_FALSE(packed(".tx") == packed("a.tx"));
  EXPECT_FALSE(packed("a.tx") == packed("a.txt"));
  EXPECT_FALSE(packed("a.abcdefghij") == packed("a.abcdefghijk"));
  packedKey k;
  EXPECT_FALSE(packStatKey("pagefile.sys", k));  // may be keyed by the whole name
  EXPECT_FALSE(packStatKey("x.\xC3\x84", k));     // lower-cased by the Unicode rules
  EXPECT_FALSE(packStatKey("x.abcdefghijkl", k));  // too long for a key

  // Names short and long around the extension's words, against statKey.
  for (const char* name : {"a.b", "ab.cdefg", "a.bcdefgh", "abcdefgh.IJK", "abcdefghijklmnop.Q", "x.ABCDEFGHIJK",
                           "longer name.abcdefghi", "dotless name of some length", ".leading dot and long", "a.b.c",
                           "tail.", "xy.abc def", "file.name.with.dots.TXT", "xxxxxxxxxxxxx.sys"}) {
    SCOPED_TRACE(name);
    if (packStatKey(name, k)) {
      EXPECT_EQ(k.text(), statKey(name));
    } else {
      EXPECT_TRUE(std::string_view(name).ends_with("sys"));
    }
  }
  // And names made of the bytes that matter, of every length up to 30.
  std::mt19937 rng(5);
  const char alphabet[] = {'a', 'Z', '@', '[', '.', '.', ' ', 's', 'y', 'S', '\xC3', '\x84', '0'};
  for (int round = 0; round < 20000; ++round) {
    std::string name(rng() % 31, ' ');
    for (char& c : name) c = alphabet[rng() % sizeof alphabet];
    if (packStatKey(name, k)) {
      ASSERT_EQ(k.text(), statKey(name)) << name;
    }
  }
}

TEST(CategoriesTest, TableHoldsEachKeyOnceInThirteenCategories) {
  const auto& table = categoryTable();
  const auto& names = categoryNames();
  ASSERT_EQ(table.size(), 150u);
  ASSERT_EQ(names.size(), 13u);
  EXPECT_EQ(names.front(), "Videos");
  EXPECT_EQ(names.back(), "Programs");

  std::set<std::string> keys;
  std::vector<std::string> order;  // categories as the rows meet them
  for (const auto& [key, category] : table) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(keys.insert(key).second) << "key listed twice";
    EXPECT_EQ(Category(key), category);
    // Every key is one that statKey can produce.
    EXPECT_EQ(statKey(key.starts_with('.') ? "File" + key : key), key);
    if (order.empty() || order.back() != category) order.push_back(category);
  }
  EXPECT_EQ(order, names) << "a category's keys are split up";
}

TEST(CategoriesTest, UnknownAndEmptyKeys) {
  EXPECT_EQ(Category(""), "No extension");
  EXPECT_EQ(Category(".unknown"), "Other");
  EXPECT_EQ(Category(".MP4"), "Other");  // keys are lower-case already
  EXPECT_EQ(Category("pagefile"), "Other");
}

}  // namespace
}  // namespace ks
