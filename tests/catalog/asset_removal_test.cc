/*
 * Removes items from a real catalogue and checks the rows, the snapshots and the cached pictures
 * that belong to them. The work has two steps: the database part gives back snapshots and a list
 * of cache files, and delete_removed_cache_files deletes those files later, once the removal is
 * committed. The database part has two routes. One takes ids and reads the snapshots itself; the
 * other takes snapshots read earlier together with the data version of that moment, and gives up
 * without an error if the catalogue has changed since.
 */
#include "catalog/asset_removal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "catalog_files_support.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using lumora::testing::exists;
using lumora::testing::insert_asset;
using lumora::testing::insert_row;
using lumora::testing::touch;

// The two identities differ only in the last digit, so a match on a shortened start would take the
// wrong item's files.
constexpr const char* kU = "6f1c2a3b-0000-4000-8000-000000000001";
constexpr const char* kSameStart = "6f1c2a3b-0000-4000-8000-000000000002";

class AssetRemovalTest : public ::testing::Test {
 protected:
  AssetRemovalTest() : db(f.open()) {}

  CatalogCacheDirs dirs() { return catalog_cache_dirs(*f.state, db).value(); }

  lumora::testing::CatalogFixture f;
  db::Connection db;
};

TEST_F(AssetRemovalTest, NothingToRemoveTouchesNoFolder) {
  insert_asset(db, {{"id", 1}, {"path", "/m/a.jpg"}});
  for (const std::vector<std::int64_t>& ids : {std::vector<std::int64_t>{}, {99, 98}}) {
    auto removal = remove_assets_from_catalog_records(db, *f.state, ids);
    ASSERT_TRUE(removal) << removal.error_message();
    EXPECT_TRUE(removal->snapshots.empty());
  }
  std::vector<AssetCatalogSnapshot> none;
  auto at_once = delete_snapshotted_assets_in_one_statement(db, *f.state, none, {}, catalog_data_version(db));
  // The outer result says that nothing failed, the inner optional that the removal was carried
  // out. A removal of nothing counts as carried out, not as refused.
  ASSERT_TRUE(at_once && *at_once) << at_once.error_message();
  EXPECT_TRUE((*at_once)->snapshots.empty());
  EXPECT_TRUE(lumora::testing::names_in(f.state->catalog_caches_dir).empty());
}

TEST_F(AssetRemovalTest, RemovesEachExistingIdOnceInFirstOrderWithItsOwnCacheFiles) {
  auto d = dirs();
  std::string outside = f.dir.write("elsewhere/" + std::string(kU) + ".jpg", "x");
  insert_asset(db, {{"id", 7},
                    {"path", "/m/seven.jpg"},
                    {"asset_uuid", kU},
                    {"thumb_path", d.thumbnails + "/" + kU + ".jpg"}});
  // The name of this thumbnail holds neither identity nor id, so it can be found only through
  // thumb_path. The preview 3-800.jpg below goes by the id instead.
  insert_asset(db, {{"id", 3},
                    {"path", "/m/three.jpg"},
                    {"asset_uuid", ""},
                    {"thumb_path", d.thumbnails + "/old-three.jpg"}});
  // A foreign catalogue's reference to a file outside our cache is never followed.
  insert_asset(db, {{"id", 5}, {"path", "/m/five.jpg"}, {"asset_uuid", "five"}, {"thumb_path", outside}});
  insert_asset(db, {{"id", 8}, {"path", "/m/eight.jpg"}, {"asset_uuid", kSameStart}});
  for (const std::string& name :
       {std::string(kU) + ".jpg", std::string("old-three.jpg"), std::string(kSameStart) + ".jpg"}) {
    touch(d.thumbnails + "/" + name);
  }
  // In a preview's name the identity or the id must be followed by a hyphen. Removing items 7 and
  // 3 takes the -1024.jpg and -full-2.webp of kU and 3-800.jpg. The plain kU.jpg stays for want of
  // the hyphen, 33-800.jpg because its id is 33, and the file of kSameStart because item 8 is not
  // removed.
  for (const std::string& name :
       {std::string(kU) + "-1024.jpg", std::string(kU) + "-full-2.webp", std::string(kU) + ".jpg",
        std::string(kSameStart) + "-1024.jpg", std::string("3-800.jpg"), std::string("33-800.jpg")}) {
    touch(d.previews + "/" + name);
  }

  // The second 7 and the unknown 99 drop out, and the rest keeps the order of the request: 7, 3,
  // 5.
  auto removal = remove_assets_from_catalog_records(db, *f.state, {7, 3, 7, 99, 5});
  ASSERT_TRUE(removal) << removal.error_message();
  std::vector<std::int64_t> ids;
  for (const auto& s : removal->snapshots) ids.push_back(s.id);
  EXPECT_EQ(ids, (std::vector<std::int64_t>{7, 3, 5}));
  EXPECT_EQ(lumora::testing::count_rows(f.state->db_path, "SELECT COUNT(*) FROM assets"), 1);

  // Files go only once the caller says the removal is committed.
  EXPECT_TRUE(exists(d.thumbnails + "/" + kU + ".jpg"));
  delete_removed_cache_files(removal->cache_files);
  EXPECT_EQ(lumora::testing::names_in(d.thumbnails),
            (std::vector<std::string>{std::string(kSameStart) + ".jpg"}));
  EXPECT_EQ(lumora::testing::names_in(d.previews),
            (std::vector<std::string>{"33-800.jpg", std::string(kU) + ".jpg",
                                      std::string(kSameStart) + "-1024.jpg"}));
  EXPECT_TRUE(exists(outside));

  // A previews folder deleted by hand is made again and holds nothing to scan.
  fs::remove_all(d.previews);
  auto again = remove_assets_from_catalog_records(db, *f.state, {8});
  ASSERT_TRUE(again) << again.error_message();
  delete_removed_cache_files(again->cache_files);
  EXPECT_TRUE(fs::is_directory(d.previews));
}

TEST_F(AssetRemovalTest, CascadesTakeTheDependentRowsAndTheSnapshotKeepsTheMemberships) {
  insert_asset(
      db, {{"id", 1}, {"path", "/m/song.mp3"}, {"asset_uuid", kU}, {"rating", 4}, {"gps_latitude", 48.5}});
  insert_row(db, "nodes", {{"id", 10}, {"name", "A"}, {"created_at", 1}});
  insert_row(db, "nodes", {{"id", 11}, {"name", "B"}, {"created_at", 1}});
  // Node 11 goes in first and has the earlier added_at, yet the snapshot below must list node 10
  // first. The order of the links is therefore neither that of insertion nor that of added_at.
  insert_row(db, "node_assets", {{"node_id", 11}, {"asset_id", 1}, {"added_at", 5}, {"position", 2}});
  insert_row(db, "node_assets", {{"node_id", 10}, {"asset_id", 1}, {"added_at", 6}, {"position", 0}});
  insert_row(db, "audio_loudness",
             {{"asset_id", 1},
              {"integrated_lufs", -14.0},
              {"true_peak_db", -1.0},
              {"gain_db", 0.0},
              {"file_size", 1},
              {"modified_at", 1},
              {"analyzer_version", 1},
              {"analyzed_at", 1}});
  insert_row(db, "party_silence",
             {{"asset_id", 1},
              {"leading_seconds", 0.5},
              {"trailing_seconds", 1.0},
              {"file_size", 1},
              {"modified_at", 1},
              {"analyzer_version", 1},
              {"analyzed_at", 1}});
  auto removal = remove_assets_from_catalog_records(db, *f.state, {1});
  ASSERT_TRUE(removal) << removal.error_message();
  for (const char* table : {"node_assets", "audio_loudness", "party_silence", "asset_search"}) {
    EXPECT_EQ(db::query_int(db, std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
  }
  Json snapshot = removal->snapshots.at(0);
  std::vector<std::string> keys;
  for (auto it = snapshot.begin(); it != snapshot.end(); ++it) keys.push_back(it.key());
  // The front-end hands the snapshot back to undo the removal: its keys and their order are its form.
  const std::vector<std::string> expected = {"id",
                                             "asset_uuid",
                                             "root_id",
                                             "path",
                                             "filename",
                                             "extension",
                                             "file_size",
                                             "modified_at",
                                             "width",
                                             "height",
                                             "thumb_path",
                                             "imported_at",
                                             "captured_at",
                                             "rating",
                                             "camera_make",
                                             "camera_model",
                                             "lens",
                                             "iso",
                                             "aperture",
                                             "shutter",
                                             "focal_length",
                                             "gps_latitude",
                                             "gps_longitude",
                                             "gps_area",
                                             "location_name",
                                             "location_address",
                                             "manual_location_name",
                                             "ai_model",
                                             "ai_prompt",
                                             "panorama_sources",
                                             "keywords",
                                             "metadata_indexed_at",
                                             "metadata_version",
                                             "collection_links"};
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(snapshot["rating"], 4);
  EXPECT_EQ(snapshot["gps_latitude"], 48.5);
  EXPECT_EQ(
      snapshot["collection_links"].dump(),
      R"([{"node_id":10,"asset_id":1,"added_at":6,"position":0},{"node_id":11,"asset_id":1,"added_at":5,"position":2}])");
}

// Every table of the catalogue that hangs on the items can go by set, so a large removal needs no
// lookup per row and table.
TEST_F(AssetRemovalTest, TheCatalogueTablesHangingOnTheItemsCanGoBySet) {
  auto dependents = asset_dependents_by_set(db);
  ASSERT_TRUE(dependents);
  for (const AssetDependent& expected :
       {AssetDependent{"node_assets", "asset_id"}, AssetDependent{"audio_loudness", "asset_id"},
        AssetDependent{"slideshow_project_assets", "asset_id"},
        AssetDependent{"topaz_jobs", "source_asset_id"}}) {
    EXPECT_NE(std::find(dependents->begin(), dependents->end(), expected), dependents->end())
        << expected.table;
  }
  // Counts the foreign keys to assets in the real schema, so a table added later must show up in
  // the list as well, or the two numbers part. The word table is an SQL keyword and needs its
  // quotes.
  EXPECT_EQ(static_cast<std::int64_t>(dependents->size()),
            db::query_int(db,
                          "SELECT count(*) FROM sqlite_master m, pragma_foreign_key_list(m.name) f "
                          "WHERE m.type='table' AND f.\"table\"='assets'"));
}

// The removal in one statement goes only while nothing was committed since the snapshots were read;
// a writer that took the lock and changed nothing does not count.
TEST_F(AssetRemovalTest, ARemovalInOneStatementGoesOnlyWhileItsSnapshotsAreCurrent) {
  // The text in between runs on the other connection, after the snapshots were read and before the
  // removal; removed says whether the removal may then still go ahead.
  struct Case {
    const char* between;
    bool removed;
  } cases[] = {
      {"", true},
      {"BEGIN IMMEDIATE; COMMIT", true},
      {"UPDATE assets SET rating=5 WHERE id=1", false},
      {"INSERT INTO node_assets(node_id, asset_id, added_at) VALUES(11, 1, 9)", false},
  };
  auto d = dirs();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.between);
    db.exec("DELETE FROM assets; DELETE FROM nodes");
    insert_asset(db, {{"id", 1}, {"path", "/m/a.jpg"}, {"asset_uuid", kU}});
    insert_asset(db, {{"id", 2}, {"path", "/m/b.jpg"}});
    for (std::int64_t node : {10, 11})
      insert_row(db, "nodes", {{"id", node}, {"name", std::to_string(node)}, {"created_at", 1}});
    insert_row(db, "node_assets", {{"node_id", 10}, {"asset_id", 1}, {"added_at", 1}});
    insert_row(db, "node_assets", {{"node_id", 10}, {"asset_id", 2}, {"added_at", 1}});
    touch(d.thumbnails + "/" + std::string(kU) + ".jpg");

    auto removing = f.open();
    removing.exec("PRAGMA foreign_keys=OFF");
    std::vector<AssetCatalogSnapshot> snapshots;
    unsigned version = 0;
    {
      // Snapshots and version are read in one transaction so that both describe the same state.
      // Read apart, a commit could slip in between them, and the version would then vouch for
      // snapshots that are already stale.
      db::Transaction reading(removing, db::Transaction::Kind::Deferred);
      snapshots = snapshot_assets(removing, {1}).value();
      version = catalog_data_version(removing);
      reading.commit();
    }
    if (*c.between) db.exec(c.between);
    auto removal = delete_snapshotted_assets_in_one_statement(
        removing, *f.state, snapshots, asset_dependents_by_set(removing).value(), version);
    ASSERT_TRUE(removal) << removal.error_message();
    ASSERT_EQ(removal->has_value(), c.removed);
    EXPECT_EQ(db::query_text(db, "SELECT group_concat(id) FROM assets"), c.removed ? "2" : "1,2");
    // Item 1 starts with one membership, in node 10. It has none after a removal, two where the
    // change in between added node 11, and still one after the change of rating.
    EXPECT_EQ(db::query_int(db, "SELECT count(*) FROM node_assets WHERE asset_id=1"),
              c.removed                                                         ? 0
              : std::string(c.between).find("node_assets") != std::string::npos ? 2
                                                                                : 1);
    EXPECT_EQ(db::query_int(db, "SELECT count(*) FROM asset_search WHERE asset_search MATCH 'a'"),
              c.removed ? 0 : 1);
    if (c.removed) {
      ASSERT_EQ((*removal)->snapshots.size(), 1u);
      EXPECT_EQ((*removal)->snapshots[0].id, 1);
      EXPECT_EQ((*removal)->cache_files.thumbnail_names, std::vector<std::string>{std::string(kU) + ".jpg"});
    } else {
      EXPECT_EQ(snapshots.size(), 1u) << "the snapshots stay with the caller for the next try";
    }
    // Temporary tables belong to one connection, so the removing one is asked. Whether the removal
    // went ahead or not, it must leave none behind.
    EXPECT_EQ(db::query_int(removing, "SELECT count(*) FROM sqlite_temp_master"), 0);
  }
}

TEST_F(AssetRemovalTest, RolledBackRemovalKeepsRowsAndCacheFiles) {
  auto d = dirs();
  insert_asset(db, {{"id", 1}, {"path", "/m/a.jpg"}, {"asset_uuid", kU}});
  touch(d.thumbnails + "/" + std::string(kU) + ".jpg");
  {
    db::Transaction tx(db);
    // The removal works inside the caller's transaction and must leave the commit to it. Since
    // cache_files is not handed to delete_removed_cache_files, the rollback brings the row back
    // with its thumbnail still in place.
    auto removal = remove_assets_from_catalog_records(db, *f.state, {1});
    ASSERT_TRUE(removal);
  }  // rolled back
  EXPECT_EQ(db::query_int(db, "SELECT COUNT(*) FROM assets"), 1);
  EXPECT_TRUE(exists(d.thumbnails + "/" + kU + ".jpg"));
}

TEST_F(AssetRemovalTest, SnapshotGivesAMissingIdentityAndFailsForAMissingRow) {
  insert_asset(db, {{"id", 1}, {"path", "/m/a.jpg"}});
  db.exec("UPDATE assets SET asset_uuid=NULL");
  auto snapshot = asset_catalog_snapshot(db, 1);
  // A row without an identity gets one in its snapshot, in the usual UUID text form: 32 hex digits
  // and 4 hyphens, 36 characters. An unknown id throws here, whereas the removal by ids skips it.
  EXPECT_EQ(snapshot.asset_uuid.size(), 36u);
  EXPECT_THROW(asset_catalog_snapshot(db, 2), Error);
}

TEST_F(AssetRemovalTest, LookupKeepsOrderAcrossChunks) {
  std::vector<std::int64_t> ids;
  for (int i = 1; i <= 1200; ++i) {
    insert_asset(db, {{"id", i}, {"path", "/m/" + std::to_string(i) + ".jpg"}});
    // The ids run down while i runs up: i = 1 adds 1200 and i = 1200 adds 1, so an answer in
    // ascending order of ids would be caught.
    ids.push_back(1201 - i);
  }
  ids.push_back(5000);
  // After an unknown id comes a repeat of the first. With both left out, 1200 pairs remain and the
  // last is item 1; a repeat that was kept would make 1201 and end on 1200.
  ids.push_back(1200);
  auto found = missing_asset_paths(db, ids);
  ASSERT_EQ(found.size(), 1200u);
  EXPECT_EQ(found.front().first, 1200);
  EXPECT_EQ(found.front().second, "/m/1200.jpg");
  EXPECT_EQ(found.back().first, 1);
}

}  // namespace
}  // namespace lumora
