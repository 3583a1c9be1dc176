/*
 * Pins the order in which file names are listed: digit runs in the stem compare by value, and
 * later tie-breaks separate names that are otherwise equal. A table fixes single pairs in both
 * directions, and a sort of a mixed list shows that the pairwise answers fit together.
 */
#include "core/natural_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace lumora {
namespace {

struct Case {
  std::string a, b;
  int expected;
};

// Value comes first, so "IMG_0001" precedes "IMG_2" as 1 < 2; with equal values fewer leading
// zeros win, as in "x7" before "x007". The extension is compared as plain text, so "x.10" precedes
// "x.9". The 20-digit pair exceeds the signed 64-bit range and must still differ by its last
// digit.
TEST(NaturalFilenameCmp, OrderTable) {
  const std::vector<Case> cases = {
      {"IMG_2.jpg", "IMG_10.jpg", -1},
      {"IMG_1.jpg", "IMG_0001.jpg", -1},
      {"IMG_0001.jpg", "IMG_2.jpg", -1},
      {"a0.jpg", "a00.jpg", -1},
      {"img_10.JPG", "IMG_10.jpg", 1},
      {"Foto.jpg", "foto.jpg", -1},
      {"Foto 9.JPG", "Foto 10.jpg", -1},
      {"a.jpg", "a.png", -1},
      {"b.jpg", "a.png", 1},
      {"x.9", "x.10", 1},
      {"a", "a.jpg", -1},
      {"file", "file1", -1},
      {"a1", "a b", -1},
      {"a1", "a-1", -1},
      {"1a", "a1", -1},
      {"9a", "10", -1},
      {"x7", "x007", -1},
      {"img1", "img01", -1},
      {"img01", "img001", -1},
      {"Teil1.2.jpg", "Teil1.10.jpg", -1},
      {".profile", "a", -1},
      {"\xC3\x84"
       "1",
       "a1", 1},  // Ä is not folded
      {"\xC3\x84"
       "1",
       "\xC3\xA4"
       "1",
       -1},
      {"", "x", -1},
      {"a12345678901234567890", "a12345678901234567891", -1},
      {" x", "1", -1},   // a digit comes after the space...
      {"-x", "1", -1},   // ...and the hyphen
      {"_x", "1", 1},    // ...and before the underscore
      {"a 1", "a1", 1},  // the run "a" is a prefix of "a "
      {"archive.tar.gz", "archive.tar.GZ", 1},
      {"name.", "name", 1},  // same stem, equal (empty) extension; bytes decide
      {".hidden", ".hidden", 0},
      {"same.jpg", "same.jpg", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(natural_filename_cmp(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    // Swapping the arguments must flip the sign, and the result has to be exactly -1, 0 or 1 for
    // this comparison to hold.
    EXPECT_EQ(natural_filename_cmp(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
  }
}

TEST(NaturalFilenameCmp, IsATotalOrderOnAMixedList) {
  std::vector<std::string> names = {"IMG_10.jpg", "img_2.JPG", "IMG_2.jpg", "IMG_0002.jpg", "a",
                                    "a.jpg",      ".profile",  "",          "Z1",           "z01",
                                    "x.10",       "x.9",       "a b",       "a1",           "a-1"};
  std::sort(names.begin(), names.end(),
            [](const std::string& x, const std::string& y) { return natural_filename_cmp(x, y) < 0; });
  const std::vector<std::string> expected = {
      "",          ".profile",     "a",          "a.jpg", "a1",  "a b", "a-1", "IMG_2.jpg",
      "img_2.JPG", "IMG_0002.jpg", "IMG_10.jpg", "x.10",  "x.9", "Z1",  "z01"};
  EXPECT_EQ(names, expected);
  // A strict step between neighbours means that no two of these different names tie, so the sorted
  // result does not depend on the input order.
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    EXPECT_LT(natural_filename_cmp(names[i], names[i + 1]), 0) << names[i] << " / " << names[i + 1];
  }
}

}  // namespace
}  // namespace lumora
