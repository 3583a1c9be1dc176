/*
 * Checks the figures shown for a catalogue: asset totals, collections, the tree of source folders,
 * and the lists offered for cleaning up. The tests write rows straight into the active catalogue
 * and place real files beside it, because the statistics also compare trashed records with the
 * disk and correct the table before counting. Assets in the trash are left out of totals,
 * collection counts and cleanup lists alike.
 */
#include "catalog/catalog_stats.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "catalog/catalog_cleanup.h"
#include "catalog_files_support.h"

namespace lumora {
namespace {

using lumora::testing::insert_asset;
using lumora::testing::insert_row;

// Returns the keys in the object's own iteration order, without sorting, so that the tests can
// check the order of the output.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

class CatalogStatsTest : public ::testing::Test {
 protected:
  // The connection is opened from `f`, which is therefore declared before it.
  CatalogStatsTest() : db(f.open()) {
    // The user's trash lies inside the test folder.
    ::setenv("XDG_DATA_HOME", f.dir.file("data").c_str(), 1);
  }
  // Later tests in the same process would otherwise look for the trash in a folder that is gone.
  ~CatalogStatsTest() override { ::unsetenv("XDG_DATA_HOME"); }

  lumora::testing::CatalogFixture f;
  db::Connection db;
};

TEST_F(CatalogStatsTest, CountsWhatIsNotTrashedAndAnswersInItsKeyOrder) {
  // The file really exists in the trash, so its record stays trashed and is not cleared away.
  std::string trash_file = f.dir.write("data/Trash/files/c.jpg", "c");
  insert_asset(db, {{"path", f.dir.write("a.jpg", "a")}, {"file_size", 1000}});
  insert_asset(db, {{"path", f.dir.write("b.jpg", "b")}, {"file_size", 2500}});
  insert_asset(db, {{"path", trash_file}, {"file_size", 4000}, {"trash_original_path", f.dir.file("c.jpg")}});
  auto stats = catalog_stats(*f.state);
  ASSERT_TRUE(stats) << stats.error_message();
  EXPECT_EQ(stats->asset_count, 2);
  // 1000 + 2500; the 4000 bytes of the trashed file do not count.
  EXPECT_EQ(stats->total_bytes, 3500);
  EXPECT_EQ(stats->total_duration_seconds, 0);
  Json j = *stats;
  EXPECT_EQ(keys_of(j), (std::vector<std::string>{"asset_count", "collection_count", "total_bytes",
                                                  "total_duration_seconds", "navigation"}));
  EXPECT_EQ(keys_of(j["navigation"]),
            (std::vector<std::string>{"nodes", "folders", "collection_asset_count"}));
}

TEST_F(CatalogStatsTest, TrashedRecordsFollowTheDisk) {
  std::string back = f.dir.file("back.jpg");
  std::string gone = f.dir.file("gone.jpg");
  std::string in_trash = f.dir.file("data/Trash/files/emptied.jpg");
  // Four records whose recorded files are all missing. Number 1 is back at its original place, so
  // its path is corrected and its trash mark cleared. Number 2 is in neither place and is removed.
  insert_asset(db,
               {{"id", 1}, {"path", f.dir.file("data/Trash/files/back.jpg")}, {"trash_original_path", back}});
  insert_asset(db,
               {{"id", 2}, {"path", f.dir.file("data/Trash/files/gone.jpg")}, {"trash_original_path", gone}});
  // Has no original path, but its path lies in the trash and the file is gone, so it is removed as
  // well.
  insert_asset(db, {{"id", 3}, {"path", in_trash}});
  // "Trashcan" only begins like "Trash", so this is an ordinary asset. It stays although its file
  // is missing; only records in the trash are dropped.
  insert_asset(db, {{"id", 4}, {"path", f.dir.file("data/Trashcan/kept.jpg")}});
  lumora::testing::touch(back);  // taken out of the trash by hand and put back where it was
  auto stats = catalog_stats(*f.state);
  ASSERT_TRUE(stats) << stats.error_message();
  EXPECT_EQ(stats->asset_count, 2);
  EXPECT_EQ(db::query_text(db, "SELECT path FROM assets WHERE id=1"), back);
  EXPECT_EQ(db::query_int(db, "SELECT COUNT(*) FROM assets WHERE trash_original_path IS NOT NULL"), 0);
  // The inner query sorts first, because group_concat by itself promises no order.
  EXPECT_EQ(db::query_text(db, "SELECT group_concat(id, ',') FROM (SELECT id FROM assets ORDER BY id)"),
            "1,4");
}

TEST_F(CatalogStatsTest, CollectionsAndTheirVisibleMembers) {
  std::int64_t a = insert_asset(db, {{"path", f.dir.write("a.jpg", "a")}});
  std::int64_t t = insert_asset(db, {{"path", f.dir.write("data/Trash/files/t.jpg", "t")},
                                     {"trash_original_path", f.dir.file("t.jpg")}});
  insert_row(db, "nodes", {{"id", 1}, {"name", "b"}, {"position", 1}, {"created_at", 1}});
  insert_row(db, "nodes", {{"id", 2}, {"name", "A"}, {"position", 1}, {"created_at", 1}});
  insert_row(db, "nodes", {{"id", 3}, {"parent_id", 2}, {"name", "z"}, {"position", 0}, {"created_at", 1}});
  // The same asset is put into two collections, and the second also gets a trashed one.
  for (auto [node, asset] : {std::pair{1, a}, {2, a}, {2, t}}) {
    insert_row(db, "node_assets", {{"node_id", node}, {"asset_id", asset}, {"added_at", 1}});
  }
  auto stats = catalog_stats(*f.state);
  ASSERT_TRUE(stats) << stats.error_message();
  EXPECT_EQ(stats->collection_count, 3);
  const Json& nav = *stats->navigation;
  // The asset in two collections counts once and the trashed one not at all, so three memberships
  // give 1.
  EXPECT_EQ(nav["collection_asset_count"], 1);
  // Position decides first, which puts "z" at 0 in front of its own parent. The two at position 1
  // follow by name, "A" before "b", although "b" has the lower id. Asset counts leave out trashed
  // members, so node 2 shows 1 and not 2.
  EXPECT_EQ(nav["nodes"].dump(), R"([{"id":3,"parent_id":2,"name":"z","position":0,"asset_count":0},)"
                                 R"({"id":2,"parent_id":null,"name":"A","position":1,"asset_count":1},)"
                                 R"({"id":1,"parent_id":null,"name":"b","position":1,"asset_count":1}])");
}

// Roots may come unsorted, nested or twice. A folder outside every root is dropped, and so is
// "/Fotosammlung", which shares letters with "/Fotos" but is not below it. Depth counts path
// levels below the outermost root: "/Fotos/a/b" has depth 2 and no parent, because "/Fotos/a" is
// not in the list. With "/" as the root, "/a" has depth 1.
TEST(SourceFolderTreeTest, NestsCatalogueFoldersBelowTheOutermostSourceFolder) {
  struct Case {
    std::vector<std::string> roots, folders;
    std::vector<std::tuple<std::string, std::optional<std::string>, std::string, int>> expected;
  } cases[] = {
      {{"/Fotos/2024", "/Fotos"},
       {"/Fotos/2024/Urlaub"},
       {{"/Fotos", std::nullopt, "Fotos", 0},
        {"/Fotos/2024", "/Fotos", "2024", 1},
        {"/Fotos/2024/Urlaub", "/Fotos/2024", "Urlaub", 2}}},
      {{"/Fotos"},
       {"/Other/x", "/Fotos/a/b", "/Fotosammlung"},
       {{"/Fotos", std::nullopt, "Fotos", 0}, {"/Fotos/a/b", std::nullopt, "b", 2}}},
      // Linux paths: a trailing slash goes, a backslash is part of a name.
      {{"/Fotos/", "/Fotos"},
       {"\\Fotos\\Neu", "/Fotos/Neu/"},
       {{"/Fotos", std::nullopt, "Fotos", 0}, {"/Fotos/Neu", "/Fotos", "Neu", 1}}},
      {{"/"}, {"/a"}, {{"/", std::nullopt, "/", 0}, {"/a", "/", "a", 1}}},
  };
  for (const auto& c : cases) {
    auto tree = source_folder_tree(c.roots, c.folders);
    // Stops the test on a different size, since the loop below uses the same index for both lists.
    ASSERT_EQ(tree.size(), c.expected.size()) << c.roots[0];
    for (std::size_t i = 0; i < tree.size(); ++i) {
      const auto& [path, parent, name, depth] = c.expected[i];
      EXPECT_EQ(tree[i].path, path);
      EXPECT_EQ(tree[i].parent_path, parent) << path;
      EXPECT_EQ(tree[i].name, name) << path;
      EXPECT_EQ(tree[i].depth, depth) << path;
    }
  }
  // A root without catalogue folders still gets an entry; the counts and marks keep their defaults
  // here.
  Json entry = source_folder_tree({"/a"}, {})[0];
  EXPECT_EQ(
      entry.dump(),
      R"({"path":"/a","parent_path":null,"name":"a","depth":0,"asset_count":0,"is_missing":false,"is_trash":false})");
}

TEST_F(CatalogStatsTest, CleanupKindsListUntrashedAssetsInNaturalOrder) {
  auto add = [&](const std::string& name, Json extra) {
    // The change counter grows with every insert, so two files of the same name get different
    // paths.
    extra["path"] = "/m/" + std::to_string(db.total_changes()) + "/" + name;
    extra["filename"] = name;
    return insert_asset(db, extra);
  };
  std::int64_t img10 = add("img10.jpg", {{"file_size", 0}, {"thumb_path", "/c/x.jpg"}});
  // An empty preview path, as opposed to none at all, to show that both count as having no
  // preview.
  std::int64_t img2 = add("img2.jpg", {{"file_size", 1}, {"thumb_path", ""}});
  std::int64_t same_a = add("same.jpg", {{"thumb_path", "/c/y.jpg"}});
  std::int64_t same_b = add("same.jpg", {});
  add("trashed.jpg", {{"file_size", 0}, {"trash_original_path", "/m/t.jpg"}});
  insert_row(db, "thumbnail_failures", {{"asset_id", img10}, {"fingerprint", "f"}, {"error", "kaputt"}});
  insert_row(db, "thumbnail_failures", {{"asset_id", same_b}, {"fingerprint", "f"}, {"error", "leer"}});
  using Ids = std::vector<std::int64_t>;
  // Natural order compares the numbers in names by value, so img2 comes before img10, where plain
  // text order would reverse them.
  EXPECT_EQ(catalog_cleanup_matches(db, "all")->asset_ids, (Ids{img2, img10, same_a, same_b}));
  // The trashed file is also 0 bytes long, yet only img10 is listed.
  EXPECT_EQ(catalog_cleanup_matches(db, "empty")->asset_ids, (Ids{img10}));
  EXPECT_EQ(catalog_cleanup_matches(db, "no-preview")->asset_ids, (Ids{img2, same_b}));
  auto failures = catalog_cleanup_matches(db, "failures");
  EXPECT_EQ(failures->asset_ids, (Ids{img10, same_b}));
  // Read back from the table, because the path contains the change counter.
  std::string img10_path = *db::query_text(db, "SELECT path FROM assets WHERE id=?1", img10);
  std::string same_b_path = *db::query_text(db, "SELECT path FROM assets WHERE id=?1", same_b);
  // Each entry is the asset's path, a line break and the stored error, in the same order as
  // `asset_ids`, so the two lists can be read side by side.
  EXPECT_EQ(failures->errors, (std::vector<std::string>{img10_path + "\nkaputt", same_b_path + "\nleer"}));
  EXPECT_EQ(Json(*failures).dump().substr(0, 12), R"({"assetIds":)");
  // Kinds are matched exactly, including letter case, and an unknown one is an error and not an
  // empty result.
  for (const char* kind : {"All", "missing", ""}) {
    EXPECT_EQ(catalog_cleanup_matches(db, kind).error_message(), "Unbekannte Aufräumaktion") << kind;
  }
  auto empty = lumora::testing::new_catalog(f.dir.file("empty.sqlite3"));
  // Without matches both lists are written as empty arrays, not as null.
  EXPECT_EQ(Json(catalog_cleanup_matches(empty, "all").value()).dump(), R"({"assetIds":[],"errors":[]})");
}

}  // namespace
}  // namespace lumora
