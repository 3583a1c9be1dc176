// Single-asset lookups and a folder's ids in its stored order.
#include "browse/asset_lookup.h"

#include <gtest/gtest.h>

#include "browse/catalog_rows.h"
#include "testing/temp_dir.h"

namespace lumora::browse {
namespace {

using testing::insert_asset;
using testing::insert_row;
using Ids = std::vector<std::int64_t>;

// Tests write rows through db and read them back through state, of which only the path is set.
class AssetLookupTest : public ::testing::Test {
 protected:
  AssetLookupTest() : db(testing::new_catalog(dir.file("catalog.sqlite3"))) {
    state.db_path = dir.file("catalog.sqlite3");
  }
  // A failure is recorded before the empty list is returned, so a test that expects no ids cannot
  // pass on an error.
  Ids order(const std::string& folder, bool subfolders) {
    auto ids = list_folder_asset_order(folder, subfolders, state);
    EXPECT_TRUE(ids.ok()) << ids.error_message();
    return ids.ok() ? ids.value() : Ids{};
  }
  void position(const std::string& folder, std::int64_t id, int pos) {
    insert_row(db, "folder_asset_order", {{"folder_path", folder}, {"asset_id", id}, {"position", pos}});
  }

  testing::TempDir dir;
  db::Connection db;
  CatalogState state;
};

// An unknown id is a successful answer holding nothing, not an error. Unlike the list pages, a
// single lookup checks the disk, so the row without a file comes back as missing.
TEST_F(AssetLookupTest, AssetDataAnswersNullForUnknownIdsAndTestsTheFile) {
  EXPECT_EQ(asset_data(12345, state).value(), std::nullopt);
  std::string file = dir.write("Fotos/a.jpg", "x");
  auto id = insert_asset(db, {{"path", file}});
  auto gone = insert_asset(db, {{"path", dir.file("Fotos/weg.jpg")}});
  EXPECT_FALSE(asset_data(id, state)->value().is_missing);
  EXPECT_TRUE(asset_data(gone, state)->value().is_missing);
}

TEST_F(AssetLookupTest, AssetDataForPathComparesTheExactBytes) {
  auto id = insert_asset(db, {{"path", "/Fotos/A.jpg"}});
  // Stored with a backslash, so looking up /Fotos/b.jpg would find it if separators were unified
  // before comparing.
  insert_asset(db, {{"path", "/Fotos\\b.jpg"}});
  EXPECT_EQ(asset_data_for_path("/Fotos/A.jpg", state)->value().id, id);
  for (const char* other : {"/Fotos/a.jpg", "/Fotos/A.jpg/", "\\Fotos\\A.jpg", "/Fotos/b.jpg", ""}) {
    auto none = asset_data_for_path(other, state);
    ASSERT_TRUE(none.ok()) << none.error_message();
    EXPECT_EQ(*none, std::nullopt) << other;
  }
}

TEST_F(AssetLookupTest, StoredPositionsFirstThenTheRestById) {
  auto a = insert_asset(db, {{"path", "/F/a.jpg"}});
  auto b = insert_asset(db, {{"path", "/F/b.jpg"}});
  auto c = insert_asset(db, {{"path", "/F/sub/c.jpg"}});
  auto d = insert_asset(db, {{"path", "/F/d.jpg"}});
  EXPECT_EQ(order("/F", false), (Ids{a, b, d}));  // no stored order: by id

  position("/F", d, 0);
  position("/F", b, 1);
  position("/F/sub", c, 0);  // only the scope folder's own rows count
  // Now c has a position in the scope folder itself. With subfolders the places are d 0, b 1 and c
  // 5, followed by a, which has none; gaps between positions do not matter.
  position("/F", c, 5);
  EXPECT_EQ(order("/F", false), (Ids{d, b, a}));
  EXPECT_EQ(order("/F", true), (Ids{d, b, c, a}));
  EXPECT_EQ(order("/F/", true), (Ids{d, b, c, a}));
  EXPECT_EQ(order("/F/sub", true), (Ids{c}));
  // Folder names are compared with case, and a folder without assets gives an empty list, not an
  // error.
  EXPECT_EQ(order("/f", true), Ids{});
}

// The trash is one flat list, so the subfolder flag changes nothing. The asset with a position
// leads and the other follows. An original path below /F does not bring a trashed asset back into
// that folder.
TEST_F(AssetLookupTest, TrashKeyListsTrashedAssetsByTheirOwnOrder) {
  auto kept = insert_asset(db, {{"path", "/F/a.jpg"}});
  auto t1 = insert_asset(db, {{"path", "/T/1.jpg"}, {"trash_original_path", "/F/1.jpg"}});
  auto t2 = insert_asset(db, {{"path", "/T/2.jpg"}, {"trash_original_path", "/F/2.jpg"}});
  position("__catalog_trash__", t2, 0);
  EXPECT_EQ(order("__catalog_trash__", true), (Ids{t2, t1}));
  EXPECT_EQ(order("__catalog_trash__", false), (Ids{t2, t1}));
  EXPECT_EQ(order("/F", true), Ids{kept});
}

TEST_F(AssetLookupTest, DatabaseErrorsPassThrough) {
  db.exec("DROP TABLE folder_asset_order");
  auto result = list_folder_asset_order("/F", true, state);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error_message(), "no such table: folder_asset_order");
}

}  // namespace
}  // namespace lumora::browse
