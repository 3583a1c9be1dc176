// Listing, ids, counting and statistics over one generated catalogue: for every scope and every sort
// key the count, the id list and the pages agree, and the orders are total.
#include "browse/asset_listing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <set>

#include "browse/catalog_rows.h"
#include "core/natural_order.h"
#include "testing/temp_dir.h"

namespace lumora::browse {
namespace {

using testing::insert_asset;
using testing::insert_audio_tags;
using testing::insert_row;
using Ids = std::vector<std::int64_t>;

// What the order tests need to sort assets in memory. The fields are noted down at insert time, so
// an expected order never comes from the queries under test.
struct Generated {
  std::int64_t id;
  std::string filename;
  std::int64_t sort_time;  // captured_at, else modified_at
  bool trashed;
};

// About 300 assets with many ties: few distinct times, ratings, sizes and names, the same name in
// several folders, audio with and without durations, collections in a tree and a folder order.
class GeneratedCatalogTest : public ::testing::Test {
 protected:
  // Runs once for the suite, so all its tests share one catalogue file. They may only read it: a
  // row changed in one test would change the counts and orders the others see.
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir;
    auto db = testing::new_catalog(path());
    // The fixed seed makes repeated runs of one build draw the same catalogue. Adding, removing or
    // moving a single rng() call shifts every later draw, including which ids end up in the trash.
    std::mt19937 rng(7);
    // Near misses for folder matching: /Fotos/2024_Alt shares a prefix with /Fotos/2024 but does
    // not lie below it, two names differ only in case, and _ and % are wildcards in LIKE.
    const std::vector<std::string> folders = {
        "/Fotos/2024", "/Fotos/2024/Urlaub", "/Fotos/2024/urlaub", "/Fotos/2024_Alt",
        "/Musik",      "/Filme/100%"};
    const std::vector<std::string> stems = {"IMG_1", "IMG_2", "IMG_10", "img_2", "Bild", "Track 01", "clip"};
    const std::vector<std::string> exts = {"jpg", "JPG", "png", "mp3", "flac", "mov", "mp4", "heic"};
    const std::vector<std::string> durations = {"3:07", "95", "1:02:03", "", "0:59", "12:40"};
    // One transaction around all rows; without it SQLite would commit each insert separately,
    // which is far slower.
    db::Transaction tx(db);
    for (int i = 0; i < 300; ++i) {
      std::string folder = folders[rng() % folders.size()];
      std::string name = stems[rng() % stems.size()] + "." + exts[rng() % exts.size()];
      // Even indexes lie directly in their folder, odd ones one level deeper: 8 gives no
      // subfolder, 7 gives "/2". The direct and the tree scope of a folder therefore differ.
      std::string sub = i % 2 ? "/" + std::to_string(i % 5) : "";
      // The index keeps every path distinct while filename repeats: /Musik/2/7-IMG_1.jpg is stored
      // with the filename IMG_1.jpg.
      std::string path = folder + sub + "/" + std::to_string(i) + "-" + name;
      Json row = {{"path", path},
                  {"filename", name},
                  {"file_size", 1000 * static_cast<int>(rng() % 4)},
                  {"modified_at", 1700000000 + 86400 * static_cast<int>(rng() % 5)},
                  {"imported_at", 1710000000 + static_cast<int>(rng() % 3)},
                  {"rating", static_cast<int>(rng() % 6)}};
      // About a third have no capture time and sort by modified_at. The largest capture time,
      // 1690010800, is below the smallest modification time, 1700000000, so newest first puts the
      // assets without a capture time ahead of the rest.
      if (rng() % 3) row["captured_at"] = 1690000000 + 3600 * static_cast<int>(rng() % 4);
      // A quarter have no dimensions at all. Among the possible pairs only 3000 by 2000 is exactly
      // 3:2.
      if (rng() % 4) {
        row["width"] = 1000 * static_cast<int>(1 + rng() % 3);
        row["height"] = 1000 * static_cast<int>(1 + rng() % 2);
      }
      bool trashed = rng() % 10 == 0;
      // This column marks an asset as trashed. Its path stays as it was, so a trashed row still
      // matches its folder by path and has to be excluded by this column.
      if (trashed) row["trash_original_path"] = path;
      auto id = insert_asset(db, row);
      // Tags are given without regard to the extension. A title may be empty, and a duration may
      // be absent, empty or without a colon, so the fallbacks of the tag orders all get rows.
      if (rng() % 2) {
        Json tags = {{"title", rng() % 3 ? "Lied " + std::to_string(rng() % 4) : ""}};
        if (rng() % 4) tags["duration"] = durations[rng() % durations.size()];
        insert_audio_tags(db, id, tags);
      }
      std::int64_t sort_time = row.contains("captured_at") ? row["captured_at"].get<std::int64_t>()
                                                           : row["modified_at"].get<std::int64_t>();
      assets_->push_back({id, name, sort_time, trashed});
    }
    // Collections 1, 2 and 3 form a chain and 4 stands alone. The tree scope of 1 therefore
    // reaches three collections, the direct scope of 2 just one.
    insert_row(db, "nodes", {{"id", 1}, {"name", "Reisen"}, {"created_at", 1}});
    insert_row(db, "nodes", {{"id", 2}, {"parent_id", 1}, {"name", "Italien"}, {"created_at", 1}});
    insert_row(db, "nodes", {{"id", 3}, {"parent_id", 2}, {"name", "Rom"}, {"created_at", 1}});
    insert_row(db, "nodes", {{"id", 4}, {"name", "Musik"}, {"created_at", 1}});
    // An asset may land in none, one or several collections, so a plain join would repeat it. With
    // 20 positions for roughly 100 members per collection, tied positions are certain to matter.
    for (const auto& a : *assets_) {
      for (int node = 1; node <= 4; ++node) {
        if (rng() % 3 == 0) {
          insert_row(db, "node_assets",
                     {{"node_id", node},
                      {"asset_id", a.id},
                      {"added_at", 1},
                      {"position", static_cast<int>(rng() % 20)}});
        }
      }
      // Half of all assets get a position for /Fotos/2024, even those stored elsewhere. Such rows
      // must not pull an asset into the folder, and 30 positions for about 150 rows again produce
      // ties.
      if (rng() % 2) {
        insert_row(
            db, "folder_asset_order",
            {{"folder_path", "/Fotos/2024"}, {"asset_id", a.id}, {"position", static_cast<int>(rng() % 30)}});
      }
    }
    tx.commit();
  }
  static void TearDownTestSuite() {
    delete dir_;
    // Emptied rather than deleted, because the set-up only appends: running the suite again in the
    // same process would otherwise keep the ids of the previous catalogue.
    assets_->clear();
  }
  static std::string path() { return dir_->file("catalog.sqlite3"); }

  // Lists without a limit. A failed query is recorded as a test failure and yields an empty list,
  // so the caller can carry on comparing.
  static Ids ids(const AssetScope& scope, const std::optional<std::string>& key) {
    auto result = list_asset_ids_for_scope(path(), scope, key, std::nullopt);
    EXPECT_TRUE(result.ok()) << result.error_message();
    return result.ok() ? result.value() : Ids{};
  }

  static testing::TempDir* dir_;
  static std::vector<Generated>* assets_;
};

testing::TempDir* GeneratedCatalogTest::dir_ = nullptr;
std::vector<Generated>* GeneratedCatalogTest::assets_ = new std::vector<Generated>;

// Each entry starts from a default scope and sets just the fields it is about. The name is used in
// failure messages, so a broken combination can be told apart.
std::vector<std::pair<std::string, AssetScope>> scopes() {
  std::vector<std::pair<std::string, AssetScope>> out;
  auto add = [&](std::string name, auto&& fill) {
    AssetScope s;
    fill(s);
    out.emplace_back(std::move(name), s);
  };
  add("all", [](AssetScope&) {});
  add("folder tree", [](AssetScope& s) { s.folder_path = "/Fotos/2024"; });
  add("folder direct", [](AssetScope& s) {
    s.folder_path = "/Fotos/2024";
    s.include_subfolders = false;
  });
  // A reserved value in folder_path: it selects the trashed assets instead of a folder of that
  // name.
  add("trash", [](AssetScope& s) { s.folder_path = "__catalog_trash__"; });
  add("collection tree", [](AssetScope& s) { s.collection_id = 1; });
  add("collection direct", [](AssetScope& s) {
    s.collection_id = 2;
    s.include_subfolders = false;
  });
  add("all collections", [](AssetScope& s) { s.collection_all = true; });
  // Nine entries, but 3 and 17 appear twice and 999999 has no asset, so at most six can be found.
  // Count, ids and pages must all drop the same three.
  add("ids", [](AssetScope& s) { s.asset_ids = Ids{250, 3, 17, 3, 999999, 42, 17, 1, 120}; });
  add("name words", [](AssetScope& s) { s.query = "img | track"; });
  add("metadata", [](AssetScope& s) { s.query = "* Laufzeit >60 | lied"; });
  add("time and type", [](AssetScope& s) {
    s.time_key = "2023";
    s.media_types = std::vector<std::string>{"image", "audio"};
  });
  add("aspect in collections", [](AssetScope& s) {
    s.collection_all = true;
    s.aspect_ratios = std::vector<std::string>{"3:2", "16:9"};
  });
  return out;
}

// Counting, statistics, id list and pages are separate calls that must select the same assets. The
// id list serves as the reference: its size is checked against the count, and the pages are then
// compared with it element by element.
TEST_F(GeneratedCatalogTest, CountIdsAndPagesAgreeForEveryScopeAndSortKey) {
  for (const auto& [name, scope] : scopes()) {
    auto count = count_assets_for_scope(path(), scope);
    ASSERT_TRUE(count.ok()) << name << ": " << count.error_message();
    auto stats = compute_asset_stats(path(), scope);
    ASSERT_TRUE(stats.ok()) << name << ": " << stats.error_message();
    EXPECT_EQ(stats->asset_count, *count) << name;
    EXPECT_GT(*count, 0) << name << " selects nothing; the case would prove little";
    for (auto key : kSortKeys) {
      std::string label = name + " / " + std::string(key);
      Ids all = ids(scope, std::string(key));
      EXPECT_EQ(static_cast<std::int64_t>(all.size()), *count) << label;
      EXPECT_EQ(std::set<std::int64_t>(all.begin(), all.end()).size(), all.size())
          << label << ": repeated id";
      Ids paged;
      // Runs past the end on purpose, so the last request is an empty page. With 100 assets the
      // offsets are 0, 37, 74 and 111, giving pages of 37, 37, 26 and 0.
      for (std::int64_t offset = 0; offset < *count + 37; offset += 37) {
        auto page = list_assets_page(path(), scope, std::string(key), 37, offset);
        ASSERT_TRUE(page.ok()) << label << ": " << page.error_message();
        for (const auto& record : *page) paged.push_back(record.id);
      }
      // Holds only if the order is total. With ties left open, each page query could arrange them
      // differently, and an asset at a page border would appear twice or not at all.
      EXPECT_EQ(paged, all) << label;
      EXPECT_EQ(ids(scope, std::string(key)), all) << label << ": second run differs";
    }
  }
}

// A search whose indexed plan runs past its budget reads the table instead: pages, ids, counts and
// statistics stay the same (a budget spent before the first check sends every search that way).
TEST_F(GeneratedCatalogTest, ASearchReadOverTheTableAnswersAsTheIndexedPlanDoes) {
  std::vector<std::pair<std::string, AssetScope>> searches;
  for (auto& [name, scope] : scopes()) {
    // Scopes without search text are left out, since the budget concerns searches alone.
    if (!scope.query.empty()) searches.emplace_back(name, scope);
  }
  AssetScope in_folder;
  in_folder.folder_path = "/Fotos/2024";
  in_folder.query = "img";
  searches.emplace_back("word in a folder", in_folder);
  AssetScope in_collection;
  in_collection.collection_all = true;
  in_collection.query = "clip | bild";
  searches.emplace_back("words in all collections", in_collection);

  // Collects everything a scope answers into one comparable value: for each sort key the full id
  // list and the first four pages, then as the last element a list of four numbers that begins
  // with the count.
  auto answers = [&](const AssetScope& scope) {
    std::vector<Ids> out;
    for (auto key : kSortKeys) {
      out.push_back(ids(scope, std::string(key)));
      Ids paged;
      for (std::int64_t offset = 0; offset < 120; offset += 37) {
        auto page = list_assets_page(path(), scope, std::string(key), 37, offset);
        EXPECT_TRUE(page.ok()) << page.error_message();
        for (const auto& record : page.ok() ? *page : std::vector<AssetRecord>{}) paged.push_back(record.id);
      }
      out.push_back(paged);
    }
    auto stats = compute_asset_stats(path(), scope).value();
    out.push_back({count_assets_for_scope(path(), scope).value(), stats.asset_count, stats.total_bytes,
                   stats.total_duration_seconds});
    return out;
  };
  for (const auto& [name, scope] : searches) {
    auto planned = answers(scope);
    // A negative budget counts as spent from the start, so no search can finish on the indexed
    // plan, however fast the machine is.
    set_search_plan_budget(std::chrono::microseconds(-1));
    auto over_table = answers(scope);
    // The budget stays in force until it is set again. Without this line the next scope's planned
    // answers would also read the table, and the comparison would hold the table against itself.
    set_search_plan_budget(std::chrono::milliseconds(8));
    EXPECT_EQ(over_table, planned) << name;
    // The last element is the list of numbers and its first entry is the count.
    EXPECT_GT(planned.back().front(), 0) << name << " finds nothing; the case would prove little";
  }
}

TEST_F(GeneratedCatalogTest, OrdersMatchTheirDefinitionWithIdAsTieBreak) {
  // The default scope leaves out the trash, so the expected order has to as well.
  std::vector<Generated> visible;
  for (const auto& a : *assets_) {
    if (!a.trashed) visible.push_back(a);
  }
  // std::sort does not keep equal elements in place, so each comparison must end in the id to
  // allow exactly one expected list.
  auto expect_order = [&](const char* key, auto less) {
    std::vector<Generated> sorted = visible;
    std::sort(sorted.begin(), sorted.end(), less);
    Ids expected;
    for (const auto& a : sorted) expected.push_back(a.id);
    EXPECT_EQ(ids(AssetScope{}, key), expected) << key;
  };
  expect_order("name_asc", [](const Generated& x, const Generated& y) {
    int c = natural_filename_cmp(x.filename, y.filename);
    return c != 0 ? c < 0 : x.id < y.id;
  });
  // The id tie-break turns round along with the name, which makes this the exact mirror of
  // name_asc: two assets of the same name change places too.
  expect_order("name_desc", [](const Generated& x, const Generated& y) {
    int c = natural_filename_cmp(x.filename, y.filename);
    return c != 0 ? c > 0 : x.id > y.id;
  });
  expect_order("captured_desc", [](const Generated& x, const Generated& y) {
    return x.sort_time != y.sort_time ? x.sort_time > y.sort_time : x.id > y.id;
  });
}

// The audio-tag orders read keys kept in the assets row; they must give the order the tags themselves
// define (title or file name, "m:ss" durations with -1 for none), in every scope.
TEST_F(GeneratedCatalogTest, AudioTagOrdersMatchTheTagsThemselves) {
  // NULLIF turns an empty title into NULL, so it falls back to the file name just as a missing tag
  // row does.
  const std::string title = "COALESCE(NULLIF(am.title, ''), a.filename) COLLATE NOCASE";
  // Splits at the first colon: "3:07" gives 3 * 60 + 7 = 187. For "1:02:03" the cast of "02:03"
  // stops at the second colon, giving 60 + 2 = 62. "95", an empty text and a missing duration
  // match no colon and give -1.
  const std::string duration =
      "CASE WHEN am.duration GLOB '*:*' THEN CAST(substr(am.duration, 1, instr(am.duration, ':') - 1) AS "
      "INTEGER) * 60 + CAST(substr(am.duration, instr(am.duration, ':') + 1) AS INTEGER) ELSE -1 END";
  const std::vector<std::pair<std::string, std::string>> keys = {
      {"track_title_asc", title + " ASC, a.id ASC"},
      {"track_title_desc", title + " DESC, a.id DESC"},
      {"duration_asc", duration + " ASC, a.id ASC"},
      {"duration_desc", duration + " DESC, a.id DESC"},
  };
  auto db = open_database(path()).value();
  for (const auto& [name, scope] : scopes()) {
    // Built without sort key or limit, so the inner statement settles which assets belong and the
    // outer one alone settles their order.
    auto built = build_asset_query("a.id", scope, std::nullopt, std::nullopt, std::nullopt).value();
    for (const auto& [key, order] : keys) {
      // The scope's own statement, then the tags joined and ordered by their definition.
      AssetQuery ordered = built;
      // The added text holds no placeholders, so the values bound for the inner statement keep
      // their places. GROUP BY a.id lists an asset once even if the inner statement yields it
      // several times.
      ordered.sql = "SELECT a.id FROM (" + built.sql + ") picked JOIN assets a ON a.id=picked.id " +
                    "LEFT JOIN audio_metadata am ON am.asset_id=a.id GROUP BY a.id ORDER BY " + order;
      Ids expected;
      auto statement = prepare_asset_query(db, ordered);
      while (statement.step()) expected.push_back(statement.int64(0));
      EXPECT_EQ(ids(scope, key), expected) << name << " / " << key;
    }
  }
}

// Guards speed rather than results: a new sort key without a fitting index would still list
// correctly but fail here.
TEST_F(GeneratedCatalogTest, EverySortKeyOfTheWholeCatalogueReadsAnIndexInOrder) {
  auto db = open_database(path()).value();
  for (auto key : kSortKeys) {
    auto query = build_asset_query("a.id", AssetScope{}, std::string(key), 200, 0).value();
    query.sql = "EXPLAIN QUERY PLAN " + query.sql;
    auto plan = prepare_asset_query(db, query);
    // Column 3 of EXPLAIN QUERY PLAN holds the readable description of a step. SQLite names a
    // temporary B-tree there when it has to sort rows itself instead of reading them in index
    // order.
    std::string steps;
    while (plan.step()) steps += plan.text(3) + "; ";
    EXPECT_EQ(steps.find("TEMP B-TREE"), std::string::npos) << key << ": " << steps;
    // The tag orders have to manage with the keys in the assets row; a join to the tags would show
    // up here.
    EXPECT_EQ(steps.find("audio_metadata"), std::string::npos) << key << ": " << steps;
  }
}

// The whole catalogue narrowed to media types is read as the unnarrowed list filtered by the types' ids:
// it must answer what the narrowed statement itself answers, in every order, for every list of types
// (extensions of mixed case among them), with and without a limit.
TEST_F(GeneratedCatalogTest, TheWholeCatalogueNarrowedToTypesAnswersAsTheNarrowedStatement) {
  auto db = open_database(path()).value();
  const std::vector<std::vector<std::string>> type_lists = {
      {"audio"}, {"image"}, {"video", "audio"}, {"image", "audio", "video"}, {"Audio"}, {"none"}};
  for (const auto& types : type_lists) {
    AssetScope scope;
    scope.media_types = types;
    for (auto key : kSortKeys) {
      std::string label = types.front() + "… / " + std::string(key);
      // Runs the narrowed statement directly, past list_asset_ids_for_scope, so the expected ids
      // come from a separate path.
      auto statement = prepare_asset_query(
          db, build_asset_query("a.id", scope, std::string(key), std::nullopt, std::nullopt).value());
      Ids expected;
      while (statement.step()) expected.push_back(statement.int64(0));
      EXPECT_EQ(ids(scope, std::string(key)), expected) << label;
      // A limit must cut the filtered list, not the unfiltered one: the first five assets overall
      // may include other types. The min keeps the expected range valid when fewer than five
      // match.
      EXPECT_EQ(list_asset_ids_for_scope(path(), scope, std::string(key), 5).value(),
                Ids(expected.begin(), expected.begin() + std::min<std::size_t>(5, expected.size())))
          << label;
      if (types.front() == "audio" || types.front() == "image") {
        EXPECT_FALSE(expected.empty()) << label << " selects nothing; the case would prove little";
      }
    }
  }
}

// Relies on 3, 5, 7, 11 and 42 being listable assets of the seeded catalogue, so a change to the
// random draws can break it. In the first list 42 holds place 0, 7 place 1, 3 place 3 and 11 place
// 6; the unknown id drops out.
TEST_F(GeneratedCatalogTest, SelectionOrderFollowsTheListAndTheFirstMentionWinsInBothDirections) {
  AssetScope scope;
  scope.asset_ids = Ids{42, 7, 999999, 3, 7, 42, 11};
  EXPECT_EQ(ids(scope, "selection_order"), (Ids{42, 7, 3, 11}));
  EXPECT_EQ(ids(scope, "selection_order_desc"), (Ids{11, 3, 7, 42}));
  // Lists that tell first from last mention. For 7, 3, 7 the descending order is 3, 7; ranking 7
  // by its last place, 2, would wrongly give 7, 3.
  struct Case {
    Ids list, ascending, descending;
  } cases[] = {
      {{7, 3}, {7, 3}, {3, 7}},
      {{7, 3, 7}, {7, 3}, {3, 7}},
      {{5, 7, 5}, {5, 7}, {7, 5}},
  };
  for (const auto& c : cases) {
    scope.asset_ids = c.list;
    EXPECT_EQ(ids(scope, "selection_order"), c.ascending);
    EXPECT_EQ(ids(scope, "selection_order_desc"), c.descending);
  }
}

// The two orders must be exact mirrors, ties and assets without a position included. Turning round
// just the positions while leaving the unplaced assets at the same end would fail. The trailing
// slash must not keep the folder from being found.
TEST_F(GeneratedCatalogTest, FolderOrderPutsStoredPositionsFirstInBothDirections) {
  AssetScope scope;
  scope.folder_path = "/Fotos/2024/";
  auto asc = ids(scope, "manual");
  auto desc = ids(scope, "manual_desc");
  EXPECT_EQ(Ids(desc.rbegin(), desc.rend()), asc);
}

TEST_F(GeneratedCatalogTest, PagingLimitsAndMaxResults) {
  AssetScope scope;
  // SQLite reads a negative LIMIT as no limit, so the value cannot simply be handed through: a
  // page of negative size has to be empty.
  EXPECT_TRUE(list_assets_page(path(), scope, "name_asc", -5, 0)->empty());
  auto first = list_assets_page(path(), scope, "name_asc", 10, 0).value();
  // A negative offset reads from the start, like 0.
  auto negative = list_assets_page(path(), scope, "name_asc", 10, -10).value();
  ASSERT_EQ(first.size(), 10u);
  for (std::size_t i = 0; i < first.size(); ++i) EXPECT_EQ(first[i].id, negative[i].id);

  auto all = ids(scope, "name_asc");
  // Unlike the page size, a limit of zero or below means the whole list here.
  EXPECT_EQ(list_asset_ids_for_scope(path(), scope, "name_asc", 0).value(), all);
  EXPECT_EQ(list_asset_ids_for_scope(path(), scope, "name_asc", -3).value(), all);
  EXPECT_EQ(list_asset_ids_for_scope(path(), scope, "name_asc", 3).value(),
            Ids(all.begin(), all.begin() + 3));
  // Without a sort key every id still comes once.
  auto unordered = ids(scope, std::nullopt);
  // No order is promised without a key, so both lists are sorted before comparing. This comes last
  // because it destroys the name order of the list used above.
  std::sort(unordered.begin(), unordered.end());
  std::sort(all.begin(), all.end());
  EXPECT_EQ(unordered, all);
}

TEST_F(GeneratedCatalogTest, AnyNumberOfSelectedIdsFitsOneStatement) {
  // Far beyond SQLite's limit of bound variables, and in an order of its own.
  AssetScope scope;
  Ids selection;
  // Descending numbers, so the result shows whether the list's own order was kept; the many
  // numbers without an asset simply drop out.
  for (std::int64_t i = 40000; i >= 1; --i) selection.push_back(i);
  scope.asset_ids = selection;
  auto selected = ids(scope, "selection_order");
  ASSERT_FALSE(selected.empty());
  // Sorted when read from the back means descending from the front.
  EXPECT_TRUE(std::is_sorted(selected.rbegin(), selected.rend()));
  EXPECT_EQ(count_assets_for_scope(path(), scope).value(), static_cast<std::int64_t>(selected.size()));
}

// Builds a fresh catalogue for each test, so these tests may delete rows or drop tables. Rows are
// written through the open connection, while the functions under test are given the path.
class SmallCatalogTest : public ::testing::Test {
 protected:
  SmallCatalogTest() : db(testing::new_catalog(dir.file("catalog.sqlite3"))) {}
  std::string path() const { return dir.file("catalog.sqlite3"); }
  // Must stay declared before the connection: the constructor asks it for the file name, and
  // members are destroyed in reverse, so the connection closes before the directory goes.
  testing::TempDir dir;
  db::Connection db;
};

// One row per membership would triple the song to 12000 bytes and 735 seconds. The expected
// figures are one asset, 4000 bytes and 4 * 60 + 5 = 245 seconds; the second track is in no
// collection and stays out.
TEST_F(SmallCatalogTest, AnAssetInThreeCollectionsCountsOnce) {
  auto song = insert_asset(db, {{"path", "/Musik/a.mp3"}, {"file_size", 4000}});
  insert_audio_tags(db, song, {{"duration", "4:05"}});
  insert_asset(db, {{"path", "/Musik/b.mp3"}, {"file_size", 1}});
  for (int node = 1; node <= 3; ++node) {
    insert_row(db, "nodes", {{"id", node}, {"name", "S" + std::to_string(node)}, {"created_at", 1}});
    insert_row(db, "node_assets", {{"node_id", node}, {"asset_id", song}, {"added_at", 1}});
  }
  AssetScope scope;
  scope.collection_all = true;
  EXPECT_EQ(count_assets_for_scope(path(), scope).value(), 1);
  EXPECT_EQ(list_asset_ids_for_scope(path(), scope, "name_asc", std::nullopt).value(), Ids{song});
  EXPECT_EQ(list_assets_page(path(), scope, "modified_desc", 200, 0)->size(), 1u);
  Json stats = compute_asset_stats(path(), scope).value();
  // Comparing the text also fixes the key names and that the values are written as plain integers.
  EXPECT_EQ(stats.dump(),
            R"({"asset_count":1,"collection_count":3,"total_bytes":4000,"total_duration_seconds":245})");
}

// The narrowed whole catalogue keeps its tracks whatever ids they carry: dense, far apart, below zero,
// at both ends of the id range.
TEST_F(SmallCatalogTest, TheWholeCatalogueNarrowedToAudioKeepsTracksOfAnyId) {
  constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t highest = std::numeric_limits<std::int64_t>::max();
  // Ids of 1.mp3, 2.jpg, 3.flac, 4.mp3, 5.jpg in turn.
  const std::vector<std::vector<std::int64_t>> cases = {{1, 2, 3, 4, 5},
                                                        {7, 4000000000000, 12, 9000000000000000000, 8},
                                                        {-40, 5, -3, 2, 0},
                                                        {highest, 1, lowest, 2, 3}};
  for (const auto& ids : cases) {
    // Cleared between cases because the same paths are inserted again with other ids.
    db.exec("DELETE FROM assets");
    const char* names[] = {"1.mp3", "2.jpg", "3.flac", "4.mp3", "5.jpg"};
    for (std::size_t i = 0; i < ids.size(); ++i)
      insert_asset(db, {{"id", ids[i]}, {"path", std::string("/M/") + names[i]}});
    AssetScope scope;
    scope.media_types = std::vector<std::string>{"audio"};
    // The file names fix the order whatever the ids are: 1.mp3, 3.flac and 4.mp3 are entries 0, 2
    // and 3, so the last case expects highest, lowest, 2.
    EXPECT_EQ(list_asset_ids_for_scope(path(), scope, "name_asc", std::nullopt).value(),
              (Ids{ids[0], ids[2], ids[3]}))
        << ids[1];
  }
}

TEST_F(SmallCatalogTest, StatisticsSumDurationTagsAndCountEveryCollection) {
  // The seconds each tag adds to the sum. A text without a colon adds 0 here, whereas the duration
  // order ranks it as -1, so one such track cannot lower the total.
  const std::vector<std::pair<std::string, std::int64_t>> tags = {{"1:02:03", 62}, {"95", 0}, {"3:07", 187}};
  for (std::size_t i = 0; i < tags.size(); ++i) {
    auto id = insert_asset(db, {{"path", "/M/" + std::to_string(i) + ".mp3"}, {"file_size", 100}});
    insert_audio_tags(db, id, {{"duration", tags[i].first}});
  }
  // Trashed, so neither its 5000 bytes nor the asset itself may show up in the figures below.
  insert_asset(db, {{"path", "/M/weg.mp3"}, {"file_size", 5000}, {"trash_original_path", "/M/weg.mp3"}});
  insert_row(db, "nodes", {{"id", 1}, {"name", "A"}, {"created_at", 1}});
  insert_row(db, "nodes", {{"id", 2}, {"parent_id", 1}, {"name", "B"}, {"created_at", 1}});

  auto stats = compute_asset_stats(path(), AssetScope{}).value();
  EXPECT_EQ(stats.asset_count, 3);
  EXPECT_EQ(stats.total_bytes, 300);
  EXPECT_EQ(stats.total_duration_seconds, 62 + 0 + 187);
  // Counts collections as such, nested and empty ones included; no asset was put into either.
  EXPECT_EQ(stats.collection_count, 2);

  AssetScope empty;
  // Matches nothing. SQL's SUM over no rows is NULL, yet the totals must come out as 0, and the
  // collection count does not depend on the search.
  empty.query = "nichts";
  Json none = compute_asset_stats(path(), empty).value();
  EXPECT_EQ(none.dump(),
            R"({"asset_count":0,"collection_count":2,"total_bytes":0,"total_duration_seconds":0})");
}

// The search names a field but gives no value. All four calls must report the same message rather
// than treat the search as empty and list everything.
TEST_F(SmallCatalogTest, AMalformedSearchFailsEveryRunnerAlike) {
  insert_asset(db, {{"path", "/F/a.jpg"}});
  AssetScope scope;
  scope.query = "* Breite";
  const std::string message = "Nach Breite fehlt ein Suchwert";
  EXPECT_EQ(count_assets_for_scope(path(), scope).error_message(), message);
  EXPECT_EQ(list_asset_ids_for_scope(path(), scope, "name_asc", std::nullopt).error_message(), message);
  EXPECT_EQ(list_assets_page(path(), scope, "name_asc", 10, 0).error_message(), message);
  EXPECT_EQ(compute_asset_stats(path(), scope).error_message(), message);
}

TEST_F(SmallCatalogTest, ListPagesNeverTestFilesAndDatabaseErrorsPassThrough) {
  insert_asset(db, {{"path", dir.file("gibt-es-nicht.jpg")}});
  auto page = list_assets_page(path(), AssetScope{}, "name_asc", 10, 0).value();
  ASSERT_EQ(page.size(), 1u);
  // The file does not exist, yet the page does not say so: a listing reports what the catalogue
  // holds without touching the disk for each row.
  EXPECT_FALSE(page[0].is_missing);

  // Pages read the tag table even for a catalogue without tags, so dropping it makes the query
  // fail; SQLite's own message must arrive unchanged.
  db.exec("DROP TABLE audio_metadata");
  auto broken = list_assets_page(path(), AssetScope{}, "name_asc", 10, 0);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error_message(), "no such table: audio_metadata");
}

}  // namespace
}  // namespace lumora::browse
