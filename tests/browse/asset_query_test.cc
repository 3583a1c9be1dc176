// The query builder: statement shape, binding order, the scope filters, and folder scopes on a real
// catalogue (byte-exact paths, LIKE characters in folder names).
#include "browse/asset_query.h"

#include <gtest/gtest.h>

#include "browse/asset_listing.h"
#include "browse/catalog_rows.h"
#include "testing/temp_dir.h"

namespace lumora::browse {
namespace {

using testing::insert_asset;

constexpr std::string_view kJoins =
    " LEFT JOIN audio_metadata am ON am.asset_id=a.id LEFT JOIN audio_analysis aa ON aa.asset_id=a.id";

AssetQuery build(const AssetScope& scope, std::optional<std::string> sort = std::nullopt,
                 std::optional<std::int64_t> limit = std::nullopt,
                 std::optional<std::int64_t> offset = std::nullopt) {
  auto q = build_asset_query("a.id", scope, sort, limit, offset);
  EXPECT_TRUE(q.ok()) << q.error_message();
  return q.ok() ? q.value() : AssetQuery{};
}

std::string order_of(const AssetQuery& q) {
  auto at = q.sql.find(" ORDER BY ");
  return at == std::string::npos ? "" : q.sql.substr(at + 10);
}

TEST(BuildAssetQuery, DefaultScopeExcludesTrashAndBindsNothing) {
  auto q = build(AssetScope{});
  EXPECT_EQ(q.sql, "SELECT a.id FROM assets a WHERE a.trash_original_path IS NULL");
  EXPECT_TRUE(q.params.empty());
}

TEST(BuildAssetQuery, AudioTablesAreJoinedWhenAnythingReadsThem) {
  // The audio-tag orders read the keys of the assets row, not the tags.
  for (const char* key : {"duration_asc", "track_title_desc"}) {
    EXPECT_EQ(build(AssetScope{}, key).sql.find("LEFT JOIN"), std::string::npos) << key;
  }
  auto tags = build_asset_query("am.title", AssetScope{}, std::nullopt, std::nullopt, std::nullopt).value();
  EXPECT_NE(tags.sql.find(" LEFT JOIN audio_metadata am ON am.asset_id=a.id"), std::string::npos);
  EXPECT_EQ(tags.sql.find("audio_analysis"), std::string::npos);
  AssetScope metadata;
  metadata.query = "* tempo.120-130";
  EXPECT_NE(build(metadata).sql.find(" LEFT JOIN audio_analysis aa ON aa.asset_id=a.id"), std::string::npos);
  metadata.query = "* rock";
  EXPECT_NE(build(metadata).sql.find(kJoins), std::string::npos);
  // A name word reads neither table.
  AssetScope name;
  name.query = "param.jpg";
  EXPECT_EQ(build(name, "name_asc").sql.find("LEFT JOIN"), std::string::npos);
}

TEST(BuildAssetQuery, BindsSearchThenCollectionThenTimeThenPaging) {
  AssetScope scope;
  scope.query = "meer";
  scope.collection_id = 5;
  scope.time_key = "2023";
  auto q = build(scope, "name_asc", 200, 400);
  std::vector<SqlValue> expected = {"%meer%", "%meer%",          std::int64_t{5},
                                    "2023",   std::int64_t{200}, std::int64_t{400}};
  EXPECT_EQ(q.params, expected);
  EXPECT_TRUE(q.sql.ends_with("ORDER BY a.filename COLLATE NATURAL_FILENAME ASC, a.id ASC LIMIT ? OFFSET ?"));
  EXPECT_EQ(std::count(q.sql.begin(), q.sql.end(), '?'), 6);
}

TEST(BuildAssetQuery, LenientFiltersNarrowToNothingOrAreIgnored) {
  AssetScope scope;
  scope.aspect_ratios = std::vector<std::string>{"1:1"};
  EXPECT_NE(build(scope).sql.find(" AND 0=1"), std::string::npos);

  scope.aspect_ratios = std::vector<std::string>{"3:2", "3:2"};
  EXPECT_EQ(build(scope).params, (std::vector<SqlValue>{1.5, 1.5}));

  scope = {};
  scope.media_types = std::vector<std::string>{"Image"};
  EXPECT_NE(build(scope).sql.find(" AND 0=1"), std::string::npos);

  scope = {};
  scope.asset_ids = std::vector<std::int64_t>{};
  EXPECT_NE(build(scope).sql.find(" AND 0=1"), std::string::npos);

  scope = {};
  scope.time_key = "2023-0";
  EXPECT_EQ(build(scope).sql, build(AssetScope{}).sql);

  EXPECT_EQ(order_of(build(AssetScope{}, "no_such_key")), "a.modified_at DESC, a.id DESC");
  EXPECT_EQ(order_of(build(AssetScope{}, "Name_asc")), "a.modified_at DESC, a.id DESC");
  EXPECT_EQ(aspect_ratio_filter({"16:9", "x", "4:3"}), (std::vector<double>{16.0 / 9.0, 4.0 / 3.0}));
}

TEST(BuildAssetQuery, FailedSearchTextBuildsNothing) {
  AssetScope scope;
  scope.query = "* Breite";
  scope.collection_id = 3;
  auto q = build_asset_query("a.id", scope, "manual", 10, 0);
  ASSERT_FALSE(q.ok());
  EXPECT_EQ(q.error_message(), "Nach Breite fehlt ein Suchwert");
}

TEST(BuildAssetQuery, ManualOrderDependsOnTheScope) {
  AssetScope direct;
  direct.collection_id = 5;
  direct.include_subfolders = false;
  EXPECT_EQ(order_of(build(direct, "manual")), "na.position ASC, a.id ASC");
  EXPECT_EQ(order_of(build(direct, "manual_desc")), "na.position DESC, a.id DESC");

  AssetScope tree;
  tree.collection_id = 5;
  EXPECT_EQ(order_of(build(tree, "manual")), "a.modified_at DESC, a.id DESC");
  EXPECT_EQ(order_of(build(tree, "manual_desc")), "a.modified_at ASC, a.id ASC");

  AssetScope folder;
  folder.folder_path = "/Fotos/Urlaub/";
  folder.query = "x";
  auto q = build(folder, "manual_desc", 20);
  EXPECT_TRUE(order_of(q).ends_with(" DESC, a.id DESC LIMIT ?"));
  // The folder's own path, normalised, follows every condition value and precedes the limit.
  ASSERT_GE(q.params.size(), 2u);
  EXPECT_EQ(q.params[q.params.size() - 2], SqlValue{"/Fotos/Urlaub"});
}

class FolderScopeTest : public ::testing::Test {
 protected:
  FolderScopeTest() : db(testing::new_catalog(dir.file("catalog.sqlite3"))) {}

  std::vector<std::int64_t> ids(const std::string& folder, bool subfolders) {
    AssetScope scope;
    scope.folder_path = folder;
    scope.include_subfolders = subfolders;
    auto result = list_asset_ids_for_scope(dir.file("catalog.sqlite3"), scope, "modified_asc", std::nullopt);
    EXPECT_TRUE(result.ok()) << result.error_message();
    auto count = count_assets_for_scope(dir.file("catalog.sqlite3"), scope);
    EXPECT_EQ(count.value(), static_cast<std::int64_t>(result->size())) << folder;
    return result.value();
  }

  testing::TempDir dir;
  db::Connection db;
};

TEST_F(FolderScopeTest, PathsCompareByteForByteAndLikeCharactersAreLiteral) {
  auto urlaub = insert_asset(db, {{"path", "/Fotos/Urlaub/a.jpg"}});
  auto urlaub_deep = insert_asset(db, {{"path", "/Fotos/Urlaub/Tag 2/b.jpg"}});
  auto lower = insert_asset(db, {{"path", "/Fotos/urlaub/c.jpg"}});
  auto underscore = insert_asset(db, {{"path", "/Fotos/2024_Urlaub/d.jpg"}});
  auto dash = insert_asset(db, {{"path", "/Fotos/2024-Urlaub/e.jpg"}});
  auto percent = insert_asset(db, {{"path", "/Fotos/100%/f.jpg"}});
  auto percent_like = insert_asset(db, {{"path", "/Fotos/100 Bilder/g.jpg"}});
  auto backslash = insert_asset(db, {{"path", "/Fotos/a\\b/h.jpg"}});
  auto sibling = insert_asset(db, {{"path", "/Fotos/Urlaub-alt/i.jpg"}});
  auto trashed =
      insert_asset(db, {{"path", "/Fotos/Urlaub/j.jpg"}, {"trash_original_path", "/Fotos/Urlaub/j.jpg"}});

  using Ids = std::vector<std::int64_t>;
  struct Case {
    std::string folder;
    bool subfolders;
    Ids expected;
  };
  const std::vector<Case> cases = {
      {"/Fotos/Urlaub", true, {urlaub, urlaub_deep, trashed}},  // a folder scope applies only its path test
      {"/Fotos/Urlaub", false, {urlaub, trashed}},
      {"/Fotos/Urlaub/", false, {urlaub, trashed}},
      {"/Fotos/urlaub", true, {lower}},
      {"/Fotos/2024_Urlaub", true, {underscore}},
      {"/Fotos/2024-Urlaub", true, {dash}},
      {"/Fotos/100%", true, {percent}},
      {"/Fotos/a\\b", false, {backslash}},
      {"/Fotos/a/b", true, {}},
      {"/Fotos", false, {}},
      {"/Fotos",
       true,
       {urlaub, urlaub_deep, lower, underscore, dash, percent, percent_like, backslash, sibling, trashed}},
      {"/",
       true,
       {urlaub, urlaub_deep, lower, underscore, dash, percent, percent_like, backslash, sibling, trashed}},
      {"__catalog_trash__", true, {trashed}},
      {"__catalog_trash__", false, {trashed}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ids(c.folder, c.subfolders), c.expected) << c.folder << " " << c.subfolders;
}

TEST_F(FolderScopeTest, TimeAspectAndMediaTypeFilters) {
  // Captured at noon UTC: the local day is the same in every zone from UTC-12 to UTC+11.
  auto may = insert_asset(
      db, {{"path", "/F/a.jpg"}, {"captured_at", 1715947200}, {"width", 3000}, {"height", 2000}});
  auto june = insert_asset(
      db, {{"path", "/F/b.PNG"}, {"captured_at", 1717243200}, {"width", 1080}, {"height", 1920}});
  auto by_modified = insert_asset(db, {{"path", "/F/c.mp3"}, {"modified_at", 1717243200}});
  auto video = insert_asset(
      db, {{"path", "/F/d.MOV"}, {"captured_at", 1715947200}, {"width", 1920}, {"height", 1080}});
  auto other =
      insert_asset(db, {{"path", "/F/e.txt"}, {"captured_at", 1600000000}, {"width", 400}, {"height", 300}});

  auto run = [&](AssetScope scope) {
    return list_asset_ids_for_scope(dir.file("catalog.sqlite3"), scope, "modified_asc", std::nullopt).value();
  };
  using Ids = std::vector<std::int64_t>;
  AssetScope s;
  s.time_key = "2024";
  EXPECT_EQ(run(s), (Ids{may, june, video, by_modified}));
  s.time_key = "2024-06";
  EXPECT_EQ(run(s), (Ids{june, by_modified}));
  s.time_key = "2024-05-17";
  EXPECT_EQ(run(s), (Ids{may, video}));

  s = {};
  s.aspect_ratios = std::vector<std::string>{"3:2", "16:9"};  // portrait 16:9 counts, video does not
  EXPECT_EQ(run(s), (Ids{may, june}));
  s.aspect_ratios = std::vector<std::string>{"4:3"};  // 400×300 has no image extension
  EXPECT_EQ(run(s), Ids{});

  s = {};
  s.media_types = std::vector<std::string>{"image", "video"};
  EXPECT_EQ(run(s), (Ids{may, june, video, other}));
  s.media_types = std::vector<std::string>{"audio"};
  EXPECT_EQ(run(s), Ids{by_modified});
}

}  // namespace
}  // namespace lumora::browse
