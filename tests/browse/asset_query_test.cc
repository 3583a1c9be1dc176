// The query builder on a real catalogue: the rows each scope, search and sort selects, the values
// bound in the order their placeholders need, the audio tables read only when something needs them,
// and folder scopes (byte-exact paths, LIKE characters in folder names).
#include "browse/asset_query.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "browse/asset_listing.h"
#include "browse/catalog_rows.h"
#include "core/file_types.h"
#include "testing/temp_dir.h"

namespace lumora::browse {
namespace {

using testing::insert_asset;
using testing::insert_row;
using Ids = std::vector<std::int64_t>;

constexpr std::int64_t kMid2023 = 1686830400;  // 2023-06-15 12:00 UTC: the same local day everywhere
constexpr std::int64_t kMid2024 = 1718452800;

class QueryTest : public ::testing::Test {
 protected:
  QueryTest() : db(testing::new_catalog(dir.file("catalog.sqlite3"))) {}

  // The first column of every row the built query yields with its values bound.
  Ids run(const AssetScope& scope, std::optional<std::string> sort = std::nullopt,
          std::optional<std::int64_t> limit = std::nullopt,
          std::optional<std::int64_t> offset = std::nullopt) {
    auto q = build_asset_query("a.id", scope, sort, limit, offset);
    EXPECT_TRUE(q.ok()) << q.error_message();
    if (!q.ok()) return {};
    auto statement = prepare_asset_query(db, q.value());
    Ids out;
    while (statement.step()) out.push_back(statement.int64(0));
    return out;
  }

  // Whether SQLite's plan for the query visits an audio table (under its own name or its alias).
  bool plan_reads_audio(std::string_view select, const AssetScope& scope, std::optional<std::string> sort) {
    auto q = build_asset_query(select, scope, sort, std::nullopt, std::nullopt).value();
    q.sql = "EXPLAIN QUERY PLAN " + q.sql;
    auto statement = prepare_asset_query(db, q);
    static const std::regex audio(R"(\b(am|aa|audio_metadata|audio_analysis)\b)");
    while (statement.step()) {
      if (std::regex_search(statement.text(3), audio)) return true;
    }
    return false;
  }

  std::int64_t collection(std::int64_t id, std::optional<std::int64_t> parent = std::nullopt) {
    Json row = {{"id", id}, {"name", "Sammlung " + std::to_string(id)}, {"created_at", 1}};
    if (parent) row["parent_id"] = *parent;
    return insert_row(db, "nodes", row);
  }
  void add_to(std::int64_t node, std::int64_t asset, int position = 0) {
    insert_row(db, "node_assets",
               {{"node_id", node}, {"asset_id", asset}, {"added_at", 1}, {"position", position}});
  }

  testing::TempDir dir;
  db::Connection db;
};

TEST_F(QueryTest, DefaultScopeListsEverythingOutsideTheTrash) {
  auto a = insert_asset(db, {{"path", "/F/a.jpg"}, {"modified_at", 3}});
  auto b = insert_asset(db, {{"path", "/F/b.mp3"}, {"modified_at", 1}});
  insert_asset(db, {{"path", "/F/c.jpg"}, {"trash_original_path", "/F/c.jpg"}});
  auto unordered = run(AssetScope{});
  std::sort(unordered.begin(), unordered.end());
  EXPECT_EQ(unordered, (Ids{a, b}));
  EXPECT_EQ(run(AssetScope{}, "modified_asc"), (Ids{b, a}));
}

TEST_F(QueryTest, AudioTablesAreReadOnlyWhenSomethingNeedsThem) {
  auto song = insert_asset(db, {{"path", "/M/song.mp3"}});
  auto fast = insert_asset(db, {{"path", "/M/fast.flac"}});
  auto photo = insert_asset(db, {{"path", "/F/param.jpg"}});
  testing::insert_audio_tags(db, song, {{"title", "Lied"}, {"genre", "Rock"}, {"duration", "3:07"}});
  insert_row(db, "audio_analysis", {{"asset_id", song}, {"bpm", 90.0}});
  insert_row(db, "audio_analysis", {{"asset_id", fast}, {"bpm", 125.0}});

  // A select list, a tag search and an analysis search that read the audio tables get them joined.
  auto q = build_asset_query("a.id, am.title", AssetScope{}, "name_asc", std::nullopt, std::nullopt).value();
  auto statement = prepare_asset_query(db, q);
  std::vector<std::pair<std::int64_t, std::optional<std::string>>> titles;
  while (statement.step()) titles.emplace_back(statement.int64(0), statement.opt_text(1));
  EXPECT_EQ(titles, (std::vector<std::pair<std::int64_t, std::optional<std::string>>>{
                        {fast, std::nullopt}, {photo, std::nullopt}, {song, "Lied"}}));
  AssetScope search;
  search.query = "* tempo.120-130";
  EXPECT_EQ(run(search), Ids{fast});
  search.query = "* rock";
  EXPECT_EQ(run(search), Ids{song});

  // Sorts by duration or track title read the keys of the assets row, and a name word reads no tags:
  // none of them makes SQLite visit an audio table.
  AssetScope name;
  name.query = "param.jpg";
  EXPECT_EQ(run(name, "name_asc"), Ids{photo});
  for (auto [scope, key] : {std::pair{AssetScope{}, "duration_asc"},
                            std::pair{AssetScope{}, "track_title_desc"}, std::pair{name, "name_asc"}}) {
    EXPECT_FALSE(plan_reads_audio("a.id", scope, key)) << key;
    EXPECT_FALSE(plan_reads_audio("COUNT(*)", scope, std::nullopt)) << key;
  }
}

TEST_F(QueryTest, SearchCollectionTimeAndPagingCombine) {
  // Each condition leaves out one asset the others would keep, so a value bound to the wrong
  // placeholder shows as a wrong page.
  collection(5);
  collection(6, 5);
  Ids in_scope;
  for (const char* name : {"meer 10.jpg", "meer 2.jpg", "meer 1.jpg", "meer 3.jpg"}) {
    in_scope.push_back(insert_asset(db, {{"path", std::string("/F/") + name}, {"captured_at", kMid2023}}));
  }
  add_to(5, in_scope[0]);
  add_to(5, in_scope[1]);
  add_to(6, in_scope[2]);  // in a child collection: the tree scope reaches it
  add_to(5, in_scope[3]);
  auto berg = insert_asset(db, {{"path", "/F/berg.jpg"}, {"captured_at", kMid2023}});
  auto outside = insert_asset(db, {{"path", "/F/meer 0.jpg"}, {"captured_at", kMid2023}});
  auto later = insert_asset(db, {{"path", "/F/meer 4.jpg"}, {"captured_at", kMid2024}});
  add_to(5, berg);
  add_to(5, later);
  (void)outside;

  AssetScope scope;
  scope.query = "meer";
  scope.collection_id = 5;
  scope.time_key = "2023";
  // Natural name order: 1, 2, 3, 10.
  EXPECT_EQ(run(scope, "name_asc"), (Ids{in_scope[2], in_scope[1], in_scope[3], in_scope[0]}));
  EXPECT_EQ(run(scope, "name_asc", 2, 1), (Ids{in_scope[1], in_scope[3]}));
  EXPECT_EQ(run(scope, "name_asc", std::nullopt, 3), Ids{in_scope[0]});
  EXPECT_EQ(run(scope, "name_asc", 0), Ids{});
}

TEST_F(QueryTest, LenientFiltersNarrowToNothingOrAreIgnored) {
  auto wide =
      insert_asset(db, {{"path", "/F/wide.jpg"}, {"width", 3000}, {"height", 2000}, {"modified_at", 1}});
  auto square =
      insert_asset(db, {{"path", "/F/square.jpg"}, {"width", 500}, {"height", 500}, {"modified_at", 3}});
  auto tie = insert_asset(db, {{"path", "/F/tie.mp3"}, {"modified_at", 3}});
  const Ids newest_first = {tie, square, wide};

  struct Case {
    const char* name;
    AssetScope scope;
    Ids expected;
  };
  std::vector<Case> cases;
  auto add = [&](const char* name, auto&& fill, Ids expected) {
    AssetScope s;
    fill(s);
    cases.push_back({name, s, expected});
  };
  add("unknown aspect ratio", [](AssetScope& s) { s.aspect_ratios = std::vector<std::string>{"1:1"}; }, {});
  add("repeated aspect ratio",
      [](AssetScope& s) {
        s.aspect_ratios = std::vector<std::string>{"3:2", "3:2"};
      },
      {wide});
  add("media type not in lower case",
      [](AssetScope& s) { s.media_types = std::vector<std::string>{"Image"}; }, {});
  add("empty id list", [](AssetScope& s) { s.asset_ids = Ids{}; }, {});
  add(
      "time key of no length it knows", [](AssetScope& s) { s.time_key = "2023-0"; }, newest_first);
  for (const auto& c : cases) EXPECT_EQ(run(c.scope, "modified_desc"), c.expected) << c.name;

  // An unknown sort key, or one in the wrong case, is the default order: newest change first.
  for (const char* key : {"no_such_key", "Name_asc", "modified_desc"}) {
    EXPECT_EQ(run(AssetScope{}, key), newest_first) << key;
  }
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

TEST_F(QueryTest, ManualOrderDependsOnTheScope) {
  collection(5);
  collection(6, 5);
  auto a = insert_asset(db, {{"path", "/Fotos/Urlaub/a meer.jpg"}, {"modified_at", 4}});
  auto b = insert_asset(db, {{"path", "/Fotos/Urlaub/b meer.jpg"}, {"modified_at", 1}});
  auto c = insert_asset(db, {{"path", "/Fotos/Urlaub/c meer.jpg"}, {"modified_at", 3}});
  auto d = insert_asset(db, {{"path", "/Fotos/Urlaub/d meer.jpg"}, {"modified_at", 2}});
  auto e = insert_asset(db, {{"path", "/Fotos/Urlaub/e.jpg"}, {"modified_at", 5}});
  add_to(5, a, 2);
  add_to(5, b, 0);
  add_to(5, c, 1);
  add_to(5, d, 1);  // the same position as c: the id decides
  add_to(6, e, 0);

  // Directly in a collection: its positions.
  AssetScope direct;
  direct.collection_id = 5;
  direct.include_subfolders = false;
  EXPECT_EQ(run(direct, "manual"), (Ids{b, c, d, a}));
  EXPECT_EQ(run(direct, "manual_desc"), (Ids{a, d, c, b}));

  // A collection with its children has no one order of positions: the change date decides.
  AssetScope tree;
  tree.collection_id = 5;
  EXPECT_EQ(run(tree, "manual"), (Ids{e, a, c, d, b}));
  EXPECT_EQ(run(tree, "manual_desc"), (Ids{b, d, c, a, e}));

  // A folder: its own order (the path as stored, without the trailing slash); items without a place
  // come last, so first when reversed. With a search word and a limit the folder's path is still bound
  // to its own placeholder.
  insert_row(db, "folder_asset_order", {{"folder_path", "/Fotos/Urlaub"}, {"asset_id", c}, {"position", 0}});
  insert_row(db, "folder_asset_order", {{"folder_path", "/Fotos/Urlaub"}, {"asset_id", a}, {"position", 1}});
  insert_row(db, "folder_asset_order", {{"folder_path", "/Fotos"}, {"asset_id", d}, {"position", 0}});
  AssetScope folder;
  folder.folder_path = "/Fotos/Urlaub/";
  EXPECT_EQ(run(folder, "manual"), (Ids{c, a, b, d, e}));
  folder.query = "meer";
  EXPECT_EQ(run(folder, "manual_desc", 3), (Ids{d, b, a}));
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

// The media types fold the case of ASCII letters only, as lower() does: every odd spelling of an
// extension lands in the same type as lower(extension) puts it.
TEST_F(FolderScopeTest, MediaTypesFoldAsciiCaseOnly) {
  std::int64_t t = 1700000000;
  for (const char* ext :
       {"MP3", "mP3", "mp3 ", "ｍｐ3", "M\xC3\x84", "FLAC", "Mov", "mov\t", "JPG", "jpég", ""})
    insert_asset(db, {{"path", std::string("/F/x.") + ext}, {"extension", ext}, {"modified_at", t++}});
  auto run = [&](const char* type) {
    AssetScope s;
    s.media_types = std::vector<std::string>{type};
    return list_asset_ids_for_scope(dir.file("catalog.sqlite3"), s, "modified_asc", std::nullopt).value();
  };
  auto with_lower = [&](const std::string& where) {
    std::vector<std::int64_t> ids;
    db::Statement q(db, "SELECT id FROM assets WHERE " + where + " ORDER BY modified_at");
    while (q.step()) ids.push_back(q.int64(0));
    return ids;
  };
  const std::string audio = extension_sql_list(MediaKind::Audio),
                    video = extension_sql_list(MediaKind::Video);
  EXPECT_EQ(run("audio"), with_lower("lower(extension) IN " + audio));
  EXPECT_EQ(run("audio").size(), 3u);  // MP3, mP3, FLAC
  EXPECT_EQ(run("video"), with_lower("lower(extension) IN " + video));
  EXPECT_EQ(run("image"),
            with_lower("lower(extension) NOT IN " + audio + " AND lower(extension) NOT IN " + video));
}

}  // namespace
}  // namespace lumora::browse
