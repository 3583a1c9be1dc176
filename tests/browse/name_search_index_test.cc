// Name words that look their candidates up in the trigram index find exactly what LIKE alone finds:
// ASCII case folded, every other character compared as it stands, "%" and "_" literal, broken UTF-8
// in stored names, and an index kept by its triggers through renames and deletions.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "browse/asset_listing.h"
#include "browse/catalog_rows.h"
#include "testing/temp_dir.h"

namespace lumora::browse {
namespace {

using namespace std::string_literals;
using testing::insert_asset;
using Ids = std::vector<std::int64_t>;

class NameSearchIndexTest : public ::testing::Test {
 protected:
  NameSearchIndexTest() : db(testing::new_catalog(dir.file("catalog.sqlite3"))) {
    for (const char* path : {
             "/Fotos/IMG_0042.JPG", "/Fotos/Straße am Meer.jpg", "/Fotos/ÄRGER.png", "/Fotos/ärger.png",
             "/Fotos/\u212Aelvin.jpg",  // KELVIN SIGN: folds to "k" beyond ASCII
             "/Fotos/100%_fertig.jpg", "/Fotos/a_b\\c.jpg", "/Fotos/\"zitat\".jpg",
             "/Fotos/caf\xE9.jpg",     // Latin-1, not UTF-8
             "/Fotos/x\xC0\x80y.jpg",  // an overlong NUL
             "/Fotos/\xA9"
             "abc.jpg",  // a lone continuation byte
             "/Fotos/\xF0\x9F\x8E\x89party.jpg",
             "/Fotos/Cafe\u0301.jpg",  // a combining accent
         }) {
      ids.push_back(insert_asset(db, {{"path", path}}));
    }
    // A file name the path does not end in, and a trashed item that matches nothing.
    ids.push_back(insert_asset(db, {{"path", "/Fotos/x/y.jpg"}, {"filename", "Anders.jpg"}}));
    insert_asset(db, {{"path", "/Papierkorb/img_0042.jpg"}, {"trash_original_path", "/Fotos/img_0042.jpg"}});
    // Words found only in folders: nested folders that both hold items, a folder below one that holds
    // none, a doubled "/", a trailing "/", an item in no folder, LIKE's own characters.
    for (const char* path :
         {"/Urlaub 2024/Strand/IMG_1.jpg", "/Urlaub 2024/IMG_2.jpg", "/Reise/2023/Hafen.jpg",
          "/Fotos//Doppelt.jpg", "/Alt/Rest/", "lose.jpg", "/100%_Ordner/b.jpg"}) {
      ids.push_back(insert_asset(db, {{"path", path}}));
    }
  }

  // The ids a query finds with today's LIKE alone and through the index, run on the same file. The
  // index's two ways (each word against its candidates, all candidates read first) must agree.
  std::pair<Ids, Ids> both_ways(const std::string& query, bool* used_index = nullptr) {
    AssetScope scope;
    scope.query = query;
    return both_ways(scope, used_index);
  }
  std::pair<Ids, Ids> both_ways(const AssetScope& scope, bool* used_index = nullptr) {
    const std::string& query = scope.query;
    auto run = [&](NameWordIndex index) {
      auto built = build_asset_query("a.id", scope, "name_asc", std::nullopt, std::nullopt, index).value();
      if (index != NameWordIndex::Unused && used_index)
        *used_index = built.sql.find("asset_file_name_trigrams") != std::string::npos;
      auto statement = prepare_asset_query(db, built);
      Ids found;
      while (statement.step()) found.push_back(statement.int64(0));
      return found;
    };
    Ids indexed = run(NameWordIndex::PerWord);
    EXPECT_EQ(run(NameWordIndex::Leading), indexed) << query;
    return {run(NameWordIndex::Unused), indexed};
  }

  testing::TempDir dir;
  db::Connection db;
  Ids ids;
};

TEST_F(NameSearchIndexTest, FindsExactlyWhatLikeFinds) {
  struct Case {
    std::string query;
    bool indexed;
  };
  const std::vector<Case> cases = {
      {"img", true},
      {"IMG_0042", true},
      {"0042.jp", true},
      {"fotos/", true},
      {"aße", true},
      {"ASSE", true},
      {"meer", true},
      {"ärg", true},
      {"ÄRG", true},
      {"rger", true},
      {"kel", true},
      {"\u212Ael", true},
      {"100%", true},
      {"0%_", true},
      {"%_f", true},
      {"b\\c", true},
      {"\"zit", true},     // the quotes around a word are dropped
      {"t\"\".jp", true},  // those inside stay, doubled for the index
      {"\xC2\xA9"
       "abc",
       true},  // ©, which LIKE reads for the lone byte A9
      {"\xF0\x9F\x8E\x89pa", true},
      {"e\u0301.", true},
      {"ande", true},
      {"fotos/x", true},
      {"x/y", false},  // no run of three characters without "/"
      {"jpg png", true},
      {"img | meer | xyz", true},
      {"urlaub", true},
      {"strand", true},
      {"reise", true},
      {"2023/haf", true},
      {"s//dop", true},
      {"/rest/", true},
      {"t/res", true},
      {"lose", true},
      {"0%_o", true},
      {"urlaub strand", true},
      {"urlaub img_1 | lose", true},
      {"fotos anders", true},
      {"/y.jp", true},     // in the name the path ends in, not in the file name
      {"caf\xE9", false},  // a broken word: LIKE alone
      {"\xC0\x80y", false},
      {"\xEF\xBF\xBDy", false},  // the replacement character broken bytes may read as
      {"ab\0cd"s, false},        // LIKE's pattern ends at a NUL
      {"ab", false},
      {"\xF0\x9F\x8E\x89p", false},  // two characters of five bytes
      {"%", false},
  };
  for (const auto& c : cases) {
    bool used = false;
    auto [plain, indexed] = both_ways(c.query, &used);
    EXPECT_EQ(indexed, plain) << c.query;
    EXPECT_EQ(used, c.indexed) << c.query;
  }
  auto sorted = [](Ids found) {
    std::sort(found.begin(), found.end());
    return found;
  };
  // LIKE's own rules, which the index must not widen: only ASCII letters fold.
  EXPECT_EQ(both_ways("ärg").second, Ids{ids[3]});
  EXPECT_EQ(both_ways("kel").second, Ids{});
  EXPECT_EQ(sorted(both_ways("img").second), (Ids{ids[0], ids[14], ids[15]}));
  EXPECT_EQ(sorted(both_ways("0%_").second), (Ids{ids[5], ids[20]}));
  // Found through their folders alone, each once.
  EXPECT_EQ(sorted(both_ways("urlaub").second), (Ids{ids[14], ids[15]}));
  EXPECT_EQ(both_ways("reise").second, Ids{ids[16]});
  EXPECT_EQ(both_ways("s//dop").second, Ids{ids[17]});
  EXPECT_EQ(both_ways("/rest/").second, Ids{ids[18]});
  EXPECT_EQ(both_ways("/y.jp").second, Ids{ids[13]});
  EXPECT_EQ(both_ways("\xC2\xA9"
                      "abc")
                .second,
            Ids{ids[10]});
}

// The most words a search may have, each with its own candidates (and a run in a folder), still make
// one statement that finds what LIKE finds.
TEST_F(NameSearchIndexTest, AHundredWordsMakeOneStatement) {
  std::string query;
  for (int i = 0; i < 50; ++i) query += std::string(i ? " | " : "") + "urlaub img_" + std::to_string(i % 3);
  bool used = false;
  auto [plain, indexed] = both_ways(query, &used);
  EXPECT_TRUE(used);
  EXPECT_EQ(indexed, plain);
  EXPECT_EQ(indexed.size(), 2u);
  AssetScope scope;
  scope.query = query;
  scope.folder_path = "/Urlaub 2024";
  EXPECT_EQ(count_assets_for_scope(db, scope).value(), 2);
}

// A move keeps the name, so the index stays as it was; the search follows the item to its new folder.
// Within a folder scope the trashed items, whose folders are counted nowhere, are found too.
TEST_F(NameSearchIndexTest, MovedAndTrashedItemsAreFoundByTheirFolders) {
  db.exec("UPDATE assets SET path='/Neue Ablage/IMG_0042.JPG' WHERE id=" + std::to_string(ids[0]));
  // A path whose own name changes while the file name stays is indexed anew.
  db.exec("UPDATE assets SET path='/Fotos/x/zett.jpg' WHERE id=" + std::to_string(ids[13]));
  db.exec("INSERT INTO asset_file_name_trigrams(asset_file_name_trigrams) VALUES('integrity-check')");
  EXPECT_EQ(both_ways("/zett").second, Ids{ids[13]});
  EXPECT_EQ(both_ways("/y.jp").second, Ids{});
  for (const char* query : {"ablage", "neue ablage/img", "fotos/img", "img_0042", "/zett", "/y.jp"}) {
    auto [plain, indexed] = both_ways(query);
    EXPECT_EQ(indexed, plain) << query;
  }
  EXPECT_EQ(both_ways("ablage").second, Ids{ids[0]});
  EXPECT_EQ(both_ways("fotos/img").second, Ids{});

  AssetScope trash;
  trash.folder_path = std::string(kCatalogTrashKey);
  for (const char* query : {"papierkorb", "img_0042", "korb/img"}) {
    trash.query = query;
    auto [plain, indexed] = both_ways(trash);
    EXPECT_EQ(indexed, plain) << query;
    EXPECT_EQ(indexed.size(), 1u) << query;
    EXPECT_EQ(list_asset_ids_for_scope(db, trash, "name_asc", std::nullopt).value(), plain) << query;
    EXPECT_EQ(count_assets_for_scope(db, trash).value(), 1) << query;
  }
}

TEST_F(NameSearchIndexTest, RenamesAndDeletionsReachTheIndexThroughItsTriggers) {
  db.exec("UPDATE assets SET path='/Fotos/Neu/Sommer.jpg', filename='Sommer.jpg' WHERE id=" +
          std::to_string(ids[1]));
  db.exec("UPDATE assets SET rating=5 WHERE id=" + std::to_string(ids[0]));
  db.exec("DELETE FROM assets WHERE id=" + std::to_string(ids[2]));
  insert_asset(db, {{"path", "/Fotos/Meerblick.jpg"}});
  db.exec("INSERT INTO asset_file_name_trigrams(asset_file_name_trigrams) VALUES('integrity-check')");
  for (const char* query : {"meer", "sommer", "/neu/", "rger", "img"}) {
    auto [plain, indexed] = both_ways(query);
    EXPECT_EQ(indexed, plain) << query;
  }
  EXPECT_EQ(both_ways("sommer").second, Ids{ids[1]});

  // Every runner of the listing takes the index and agrees with the page.
  AssetScope scope;
  scope.query = "meer | img";
  EXPECT_EQ(count_assets_for_scope(db, scope).value(), 4);
  EXPECT_EQ(list_asset_ids_for_scope(db, scope, "name_asc", std::nullopt).value(),
            both_ways(scope.query).first);
  EXPECT_EQ(compute_asset_stats(db, scope).value().asset_count, 4);
}

// Many candidates (over 20,000: a walk in display order, or the candidates sorted when its budget runs out)
// and few (sorted from the candidates at once): each page, the ids and the count are as LIKE alone finds.
TEST_F(NameSearchIndexTest, PagesAreTheSameWhicheverWayTheCandidatesAreRead) {
  {
    db::Transaction tx(db);
    for (int i = 0; i < 21000; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "/Serie/%s_%05d.jpg", i % 3 ? "img" : "IMG", i);
      insert_asset(db, {{"path", name}, {"modified_at", 1700000000 + i % 97}});
    }
    tx.commit();
  }
  for (const char* query : {"img", "img_0001", "img_1 | serie/img_00", "g_11 jpg", "img_1199 | ie"}) {
    SCOPED_TRACE(query);
    auto [plain, indexed] = both_ways(query);
    AssetScope scope;
    scope.query = query;
    for (auto budget : {std::chrono::microseconds(8000), std::chrono::microseconds(-1)}) {
      set_search_plan_budget(budget);
      EXPECT_EQ(list_asset_ids_for_scope(db, scope, "name_asc", std::nullopt).value(), plain);
      EXPECT_EQ(count_assets_for_scope(db, scope).value(), static_cast<std::int64_t>(plain.size()));
      Ids paged;
      for (std::int64_t offset : {0, 200}) {
        auto page = list_assets_page(db, scope, "name_asc", 200, offset);
        ASSERT_TRUE(page.ok()) << page.error_message();
        for (const auto& record : *page) paged.push_back(record.id);
      }
      EXPECT_EQ(paged, Ids(plain.begin(), plain.begin() + std::min<std::size_t>(plain.size(), 400)));
    }
    set_search_plan_budget(std::chrono::milliseconds(8));
  }
}

// A file without the index (an upgrade not yet run) is searched as before.
TEST_F(NameSearchIndexTest, AFileWithoutTheIndexSearchesWithLikeAlone) {
  db.exec("DROP TABLE asset_file_name_trigrams");
  AssetScope scope;
  scope.query = "meer";
  EXPECT_EQ(list_asset_ids_for_scope(db, scope, "name_asc", std::nullopt).value(), Ids{ids[1]});
  EXPECT_EQ(list_assets_page(db, scope, "name_asc", 10, 0).value().size(), 1u);
}

}  // namespace
}  // namespace lumora::browse
