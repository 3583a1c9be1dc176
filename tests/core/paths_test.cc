/*
 * Pins the path helpers, which work on the text of a path alone: nothing is looked up on disk and
 * ".." is not resolved. They cover trimming for storage, a key for ordering folders, containment
 * in a folder, LIKE patterns for descendants, comparison by components, and the pieces from which
 * folder trees are built. Backslashes are ordinary characters except in the ordering key, which
 * turns them into slashes.
 */
#include "core/paths.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace lumora {
namespace {

// Only the exact text "/" keeps its slash as the root; "//" and "///" are trimmed down to nothing.
TEST(NormalizeCatalogPath, TrailingSlashesGoEverythingElseStays) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"/Volumes/Fotos///", "/Volumes/Fotos"},
      {"/", "/"},
      {"", ""},
      {"//", ""},
      {"///", ""},
      {"/a/./b/../c/", "/a/./b/../c"},  // no resolution of . or ..
      {"/a//b", "/a//b"},               // inner double slashes stay
      {"/Fotos/Urlaub", "/Fotos/Urlaub"},
      // A backslash is an ordinary file-name character on Linux.
      {"C:\\Bilder\\", "C:\\Bilder\\"},
      {"\\", "\\"},
      {"/a\\b/", "/a\\b"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_catalog_path(c.in), c.out) << c.in;
}

// The order of the two steps shows in "Fotos\2024\": its last backslash can be trimmed only once
// it has become a slash. A lone backslash becomes "/" and is then kept as the root.
TEST(FolderOrderKey, BackslashesReadAsSlashesBeforeTheTrailingOnesGo) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Fotos/2024/", "Fotos/2024"},
      {"Fotos\\2024", "Fotos/2024"},
      {"Fotos\\2024\\", "Fotos/2024"},
      {"/", "/"},
      {"\\", "/"},
      {"__catalog_trash__", "__catalog_trash__"},
  };
  for (const auto& c : cases) EXPECT_EQ(folder_order_key(c.in), c.out) << c.in;
}

// A match has to end at a separator, which keeps "/a/bc/d.jpg" out of "/a/b". A folder contains
// itself, with or without a trailing slash on either side, and "%" and "_" have no wildcard
// meaning here.
TEST(PathIsWithinFolder, ByteExactComponentPrefix) {
  struct Case {
    const char* path;
    const char* folder;
    bool within;
  } cases[] = {
      {"/a/b/c.jpg", "/a/b", true},
      {"/a/bc/d.jpg", "/a/b", false},
      {"/a/b/", "/a/b", true},
      {"/a/b", "/a/b/", true},
      {"/a/b", "/a/b/c", false},
      {"/A/b/c.jpg", "/a/b", false},
      {"/Fotos/urlaub/x.jpg", "/Fotos/Urlaub", false},
      {"/Fotos/Urlaub/x.jpg", "/Fotos/Urlaub", true},
      {"/a/b\\c/x.jpg", "/a/b\\c", true},
      {"/a/b\\c.jpg", "/a/b", false},  // the backslash does not separate
      {"/a/50%/x.jpg", "/a/50%", true},
      {"/a/5_0/x.jpg", "/a/5%0", false},
      {"/a/../b/x.jpg", "/a", true},  // no resolution: textually below /a
      {"/x/y.jpg", "/", true},
      {"/", "/", true},
      {"relative/x.jpg", "/", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_is_within_folder(c.path, c.folder), c.within) << c.path << " in " << c.folder;
  }
}

// Were the backslash escaped last, the ones just added before "%" and "_" would be doubled and
// those characters would act as wildcards again.
TEST(EscapeLikePattern, EscapesBackslashFirst) {
  EXPECT_EQ(escape_like_pattern("50%_off\\x"), "50\\%\\_off\\\\x");
  EXPECT_EQ(escape_like_pattern("Urlaub 2024"), "Urlaub 2024");
  EXPECT_EQ(escape_like_pattern(""), "");
  EXPECT_EQ(folder_descendants_like_pattern("/Fotos/2024_Urlaub/"), "/Fotos/2024\\_Urlaub/%");
  // The root already ends in a slash, so no second one is added; "//%" would miss "/a".
  EXPECT_EQ(folder_descendants_like_pattern("/"), "/%");
}

namespace lumora {
namespace {

TEST(ComparePathsByComponents, IgnoresOnlySeparatorNoise) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"/a/b/catalog.sqlite3", "/a//b/./catalog.sqlite3/", true},
      {"/a/b", "/a/b", true},
      {"/", "//", true},
      {"/a/b", "a/b", false},
      {"/a/b", "/a/B", false},
      {"/a/../a/b", "/a/b", false},  // nothing is resolved
      {"/a\\b", "/a/b", false},
      {"/a/b", "/a/b/c", false},
      {"./a", "a", false},  // a leading "." is part of the path
      {"./a//./b/", "./a/b", true},
      {"/./a", "/a", true},
      {".", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(compare_paths_by_components(c.a, c.b), c.same) << c.a << " " << c.b;
}

}  // namespace
}  // namespace lumora

// The three pieces every folder tree builds its entries from, on the shapes the trees meet: the root,
// a name at the top, doubled and trailing separators, a relative path.
TEST(PathPieces, ParentCountAndName) {
  struct Case {
    std::string path;
    std::optional<std::string> parent;
    std::int64_t components;
    std::string name;
  };
  // The root counts as one component, so "/a" has 2, and the empty piece in "/a//b" is not
  // counted, which gives 3. The parent is cut at the last slash, leaving "/a/" there. With nothing
  // after the last slash, the name falls back to the whole path, as for "/a/b/".
  const std::vector<Case> cases = {
      {"/", std::nullopt, 1, "/"},         {"/a", "/", 2, "a"},
      {"/a/b c/d", "/a/b c", 4, "d"},      {"/a//b", "/a/", 3, "b"},
      {"/a/b/", "/a/b", 3, "/a/b/"},       {"a/b", "a", 2, "b"},
      {"plain", std::nullopt, 1, "plain"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto parent = parent_folder(c.path);
    EXPECT_EQ(parent ? std::optional<std::string>(std::string(*parent)) : std::nullopt, c.parent);
    EXPECT_EQ(path_component_count(c.path), c.components);
    EXPECT_EQ(last_path_component(c.path), c.name);
  }
}

}  // namespace
}  // namespace lumora
