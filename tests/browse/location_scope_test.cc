// The place filter: which assets a place key selects.
#include "browse/location_scope.h"

#include <gtest/gtest.h>

#include "browse/asset_listing.h"
#include "browse/catalog_rows.h"
#include "testing/temp_dir.h"

namespace lumora::browse {
namespace {

using testing::insert_asset;
using Ids = std::vector<std::int64_t>;

// Checks how a photo's stored place becomes a list of levels from country down to district, and
// how a place key then selects photos by those levels. The first test covers the splitting of
// address and name, the second the keys that hold no level and so set no filter. The last one
// fills a temporary catalogue and runs keys through the real listing query, so the SQL condition
// has to agree with the splitting rules the first test fixes.
TEST(LocationLevels, NameWinsAndALeadingContinentIsDropped) {
  using Levels = std::vector<std::string>;
  EXPECT_EQ(location_levels("Europa › Deutschland › Berlin", ""), (Levels{"Deutschland", "Berlin"}));
  // A name of spaces counts as no name, and a continent is dropped only when a level follows it,
  // so a lone one stays.
  EXPECT_EQ(location_levels("Europa", " "), (Levels{"Europa"}));
  // A name is written from small to large with commas, so its parts are reversed; the address
  // "egal" is ignored.
  EXPECT_EQ(location_levels("egal", "Mitte, Berlin, Deutschland"),
            (Levels{"Deutschland", "Berlin", "Mitte"}));
  // An address with commas instead of "›" gives only its last part, the country.
  EXPECT_EQ(location_levels("Hauptstr. 1, 10115 Berlin, Deutschland", ""), (Levels{"Deutschland"}));
  EXPECT_EQ(location_levels(" › ›", ""), Levels{});
  EXPECT_EQ(location_levels("SÜDAMERIKA › Peru", ""), (Levels{"SÜDAMERIKA", "Peru"}));
}

TEST(LocationScopeCondition, BlankKeysGiveNoCondition) {
  for (const char* key : {"", "  ", "place:", "auto:||", "manual: › "}) {
    EXPECT_FALSE(location_scope_condition(key).has_value()) << key;
  }
}

TEST(LocationScopeCondition, KeysSelectThePlaceAndEverythingBelow) {
  testing::TempDir dir;
  auto db = testing::new_catalog(dir.file("catalog.sqlite3"));
  auto berlin = insert_asset(db, {{"path", "/a.jpg"}, {"location_address", "Europa › Deutschland › Berlin"}});
  auto mitte = insert_asset(db, {{"path", "/b.jpg"}, {"location_address", "Deutschland › Berlin › Mitte"}});
  auto named = insert_asset(db, {{"path", "/c.jpg"},
                                 {"location_name", "Mitte, Berlin, Deutschland"},
                                 {"location_address", "Frankreich"}});
  auto street =
      insert_asset(db, {{"path", "/d.jpg"}, {"location_address", "Hauptstr. 1, Berlin, Deutschland"}});
  auto percent = insert_asset(db, {{"path", "/e.jpg"}, {"location_address", "100% Insel"}});
  insert_asset(db, {{"path", "/f.jpg"}, {"location_address", "1000 Insel"}});
  insert_asset(db, {{"path", "/g.jpg"}, {"location_address", "Deutschland›Hamburg"}});
  auto trashed = insert_asset(
      db,
      {{"path", "/h.jpg"}, {"location_address", "Deutschland › Berlin"}, {"trash_original_path", "/h.jpg"}});

  auto run = [&](const std::string& key) {
    AssetScope scope;
    scope.location_key = key;
    return list_asset_ids_for_scope(dir.file("catalog.sqlite3"), scope, "modified_asc", std::nullopt).value();
  };
  EXPECT_EQ(run("place:deutschland"), (Ids{berlin, mitte, named, street}));
  for (const char* key :
       {"place:deutschland › berlin", "auto:Deutschland|Berlin", "manual:Deutschland › Berlin"}) {
    // The street address is missing here because it yields only "Deutschland", although its text
    // contains Berlin.
    EXPECT_EQ(run(key), (Ids{berlin, mitte, named})) << key;
  }
  EXPECT_EQ(run("place:frankreich"), Ids{});  // a name hides the address
  // As a wildcard, the "%" would let "100% insel" match "1000 Insel" too.
  EXPECT_EQ(run("place:100% insel"), Ids{percent});
  // Levels written without the spaces around "›" build the same bucket, but its key cannot find them.
  EXPECT_EQ(run("place:deutschland › hamburg"), Ids{});
  EXPECT_EQ(run("place:deutschland›hamburg"), Ids{});
  // The trash is the scope's business: a folder-less scope leaves it out, the trash scope keeps it.
  AssetScope trash;
  trash.folder_path = "__catalog_trash__";
  trash.location_key = "place:deutschland";
  EXPECT_EQ(
      list_asset_ids_for_scope(dir.file("catalog.sqlite3"), trash, "modified_asc", std::nullopt).value(),
      Ids{trashed});
  AssetScope all;
  // Eight photos were inserted; without a place key only the trashed one is left out.
  EXPECT_EQ(list_asset_ids_for_scope(dir.file("catalog.sqlite3"), all, std::nullopt, std::nullopt)->size(),
            7u);
}

}  // namespace
}  // namespace lumora::browse
