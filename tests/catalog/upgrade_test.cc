// Older catalogue files, written as SQL text, brought to the current layout: one fixture per family of
// upgrade steps, the one-shot flags, and failures in the middle of a step.
#include "catalog/upgrade.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "catalog/catalog_meta.h"
#include "catalog/database.h"
#include "catalog/generated_image_info.h"
#include "catalog/schema.h"
#include "testing/temp_dir.h"

namespace lumora {
namespace {

using testing::TempDir;

std::string read_fixture(const std::string& name) {
  const char* source_dir = std::getenv("LUMORA_SOURCE_DIR");
  if (!source_dir) throw std::runtime_error("LUMORA_SOURCE_DIR must name the source tree");
  std::ifstream in(std::string(source_dir) + "/tests/catalog/fixtures/" + name, std::ios::binary);
  if (!in) throw std::runtime_error("missing fixture " + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// An old catalogue with the rows of one fixture, not yet upgraded.
struct OldCatalogue {
  TempDir dir;
  std::string path = dir.file("alt.sqlite3");

  explicit OldCatalogue(const std::string& fixture, const std::string& extra_sql = "") {
    auto db = open_database(path).value();
    db.exec(read_fixture("old_layout.sql"));
    if (!fixture.empty()) db.exec(read_fixture(fixture));
    if (!extra_sql.empty()) db.exec(extra_sql);
  }
  db::Connection open() const { return open_database(path).value(); }
  db::Connection upgraded() const {
    auto db = open();
    ensure_catalog_schema(db);
    return db;
  }
};

std::optional<std::string> text_of(db::Connection& db, const std::string& sql, std::int64_t id) {
  return db::query_text(db, sql, id);
}

// The first column of every row, as text.
std::vector<std::string> rows_of(db::Connection& db, const std::string& sql) {
  std::vector<std::string> rows;
  db::Statement s(db, sql);
  while (s.step()) rows.push_back(s.text(0));
  return rows;
}

std::set<std::string> layout_of(db::Connection& db) {
  std::set<std::string> layout;
  db::Statement objects(
      db, "SELECT type || ' ' || name FROM sqlite_master WHERE name NOT LIKE 'sqlite_autoindex%'");
  while (objects.step()) layout.insert(objects.text(0));
  db::Statement columns(db,
                        "SELECT m.name || '.' || c.name || ' ' || c.type || ' ' || c.\"notnull\" || ' ' || "
                        "COALESCE(c.dflt_value, '-') FROM sqlite_master m, pragma_table_info(m.name) c "
                        "WHERE m.type='table'");
  while (columns.step()) layout.insert(columns.text(0));
  return layout;
}

TEST(CatalogUpgrade, OldFileGetsEveryObjectAndColumnOfANewOne) {
  OldCatalogue old("");
  auto upgraded = old.upgraded();
  TempDir dir;
  auto fresh = open_database(dir.file("neu.sqlite3")).value();
  ensure_catalog_schema(fresh);
  auto layout = layout_of(upgraded);
  // ALTER TABLE cannot give the identity column its UNIQUE constraint; an index of its own does.
  EXPECT_EQ(layout.erase("index idx_assets_uuid"), 1u);
  EXPECT_EQ(layout, layout_of(fresh));
  EXPECT_EQ(catalog_display_name(upgraded), "Alter Katalog");  // a present name stays
  EXPECT_EQ(catalog_cache_id(upgraded).size(), 44u);
}

// However old the file, once upgraded the next open finds nothing left to do.
TEST(CatalogUpgrade, UpgradedFilesOpenAgainWithoutChangingARow) {
  for (const char* fixture : {"upgrade_identity.sql", "upgrade_positions.sql", "upgrade_audio_tags.sql",
                              "upgrade_places.sql", "upgrade_video_retry.sql", "upgrade_search.sql",
                              "upgrade_cleanups.sql", "upgrade_generated_images.sql"}) {
    OldCatalogue old(fixture);
    old.upgraded();
    auto db = old.open();
    ensure_catalog_schema(db);
    EXPECT_EQ(db.total_changes(), 0) << fixture;
  }
}

TEST(CatalogUpgrade, EveryItemGetsAUniqueIdentityAndKeepsAnExistingOne) {
  OldCatalogue old("upgrade_identity.sql");
  auto db = old.upgraded();
  EXPECT_EQ(text_of(db, "SELECT asset_uuid FROM assets WHERE id=?1", 3),
            "0f8fad5b-d9cb-469f-a165-70867728950e");
  EXPECT_EQ(db::query_int(db, "SELECT COUNT(DISTINCT asset_uuid) FROM assets WHERE length(asset_uuid)=36"),
            3);
  EXPECT_THROW(
      db::execute(db, "UPDATE assets SET asset_uuid=(SELECT asset_uuid FROM assets WHERE id=3) WHERE id=1"),
      Error)
      << "the unique index guards identities added by the back-fill";
}

// The identity is unique through exactly one index, whichever way the column came to the file: the
// constraint's own where it was declared UNIQUE, else ours. A constraint over more columns, or on
// another one, does not make the identity unique.
TEST(CatalogUpgrade, TheIdentityIsUniqueThroughExactlyOneIndex) {
  struct Case {
    const char* table;
    bool with_our_index_before;
    bool our_index_after;
  } cases[] = {
      {"id INTEGER PRIMARY KEY, asset_uuid TEXT UNIQUE, path TEXT", true, false},
      {"id INTEGER PRIMARY KEY, asset_uuid TEXT UNIQUE, path TEXT", false, false},
      {"id INTEGER PRIMARY KEY, asset_uuid TEXT, path TEXT", false, true},
      {"id INTEGER PRIMARY KEY, asset_uuid TEXT, path TEXT", true, true},
      {"id INTEGER PRIMARY KEY, asset_uuid TEXT, path TEXT, UNIQUE(asset_uuid, path)", false, true},
      {"id INTEGER PRIMARY KEY, asset_uuid TEXT, path TEXT UNIQUE", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.table) + (c.with_our_index_before ? " + idx_assets_uuid" : ""));
    TempDir dir;
    auto db = open_database(dir.file("c.sqlite3")).value();
    db.exec(std::string("CREATE TABLE assets(") + c.table + ")");
    if (c.with_our_index_before) db.exec("CREATE UNIQUE INDEX idx_assets_uuid ON assets(asset_uuid)");
    db.exec("INSERT INTO assets(asset_uuid, path) VALUES('u-1', '/a')");
    for (int open = 0; open < 2; ++open) ensure_asset_identity_index(db);
    EXPECT_EQ(db::query_int(db, "SELECT COUNT(*) FROM sqlite_master WHERE name='idx_assets_uuid'"),
              c.our_index_after ? 1 : 0);
    EXPECT_EQ(db::query_int(db,
                            "SELECT COUNT(*) FROM pragma_index_list('assets') l WHERE l.\"unique\"=1 AND "
                            "(SELECT group_concat(name) FROM pragma_index_info(l.name))='asset_uuid'"),
              1);
    EXPECT_THROW(db.exec("INSERT INTO assets(asset_uuid, path) VALUES('u-1', '/b')"), Error);
  }
}

// A file of the layout before this one: a new file's declared identity column and a second unique
// index on it. Opening drops that copy and the uniqueness stays.
TEST(CatalogUpgrade, TheSecondIdentityIndexOfAnOlderFileGoesAndDuplicatesAreStillRefused) {
  TempDir dir;
  std::string path = dir.file("c.sqlite3");
  {
    auto db = open_database(path).value();
    ensure_catalog_schema(db);
    db.exec(
        "CREATE UNIQUE INDEX idx_assets_uuid ON assets(asset_uuid);"
        "INSERT INTO assets(asset_uuid, path, filename, extension, file_size, modified_at, imported_at) "
        "VALUES('0f8fad5b-d9cb-469f-a165-70867728950e', '/fotos/a.jpg', 'a.jpg', 'jpg', 1, 1, 1)");
  }
  auto db = open_database(path).value();
  ensure_catalog_schema(db);
  EXPECT_EQ(db::query_int(db, "SELECT COUNT(*) FROM sqlite_master WHERE name='idx_assets_uuid'"), 0);
  EXPECT_THROW(db.exec("INSERT INTO assets(asset_uuid, path, filename, extension, file_size, modified_at, "
                       "imported_at) VALUES('0f8fad5b-d9cb-469f-a165-70867728950e', '/fotos/b.jpg', 'b.jpg', "
                       "'jpg', 1, 1, 1)"),
               Error);
  EXPECT_EQ(db::query_int(db, "SELECT COUNT(*) FROM assets"), 1);
}

// More items than one chunk of the fill, with gaps between the ids, in both layouts an identity column
// can have: declared unique by a new file, or added later without the constraint.
TEST(CatalogUpgrade, IdentityFillCoversEveryChunkOfALargeSparseCatalogue) {
  for (const char* column : {"asset_uuid TEXT UNIQUE", "asset_uuid TEXT"}) {
    SCOPED_TRACE(column);
    TempDir dir;
    auto db = open_database(dir.file("gross.sqlite3")).value();
    db.exec(std::string("CREATE TABLE assets(id INTEGER PRIMARY KEY, ") + column + ");" +
            // ids 3, 6, 9, ... and two far beyond; every 1000th item keeps its identity, one has an
            // empty one
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 130000) "
            "INSERT INTO assets(id, asset_uuid) SELECT i * 3, CASE WHEN i % 1000 = 0 THEN 'alt-' || i "
            "WHEN i = 999 THEN '' END FROM n;"
            "INSERT INTO assets(id) VALUES (1099511627776), (1099511627777);");
    fill_asset_identities(db);
    EXPECT_EQ(db::query_int(db, "SELECT COUNT(*) FROM assets WHERE length(asset_uuid)=36"), 130000 - 130 + 2);
    EXPECT_EQ(db::query_int(db, "SELECT COUNT(DISTINCT asset_uuid) FROM assets"), 130002);
    EXPECT_EQ(text_of(db, "SELECT asset_uuid FROM assets WHERE id=?1", 3000 * 3), "alt-3000");
    EXPECT_THROW(db.exec("SELECT given_identity(3)"), Error) << "the fill's function must not outlive it";
  }
}

// A fill that fails halfway keeps the chunks it committed, leaves no transaction open, and the next
// open goes on from there.
TEST(CatalogUpgrade, InterruptedIdentityFillKeepsItsFinishedChunks) {
  TempDir dir;
  auto db = open_database(dir.file("gross.sqlite3")).value();
  db.exec(
      "CREATE TABLE assets(id INTEGER PRIMARY KEY, asset_uuid TEXT);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 70000) "
      "INSERT INTO assets(id) SELECT i FROM n;"
      "CREATE TRIGGER trap BEFORE UPDATE ON assets WHEN old.id=60000 "
      "BEGIN SELECT RAISE(ABORT, 'eingeschleuster Fehler'); END;");
  EXPECT_THROW(fill_asset_identities(db), Error);
  EXPECT_TRUE(sqlite3_get_autocommit(db.handle()));
  EXPECT_EQ(db::query_int(db, "SELECT COUNT(*) FROM assets WHERE asset_uuid IS NOT NULL"), 50000);
  EXPECT_THROW(db.exec("SELECT given_identity(3)"), Error);
  db.exec("DROP TRIGGER trap");
  fill_asset_identities(db);
  EXPECT_EQ(db::query_int(db, "SELECT COUNT(DISTINCT asset_uuid) FROM assets"), 70000);
}

TEST(CatalogUpgrade, CollectionMembersAreNumberedByTimeAddedThenId) {
  OldCatalogue old("upgrade_positions.sql");
  auto db = old.upgraded();
  EXPECT_EQ(rows_of(db,
                    "SELECT node_id || ':' || asset_id || '@' || position FROM node_assets "
                    "ORDER BY node_id, position"),
            (std::vector<std::string>{"1:2@0", "1:3@1", "1:4@2", "1:1@3", "2:3@0", "2:1@1"}));
}

TEST(CatalogUpgrade, LegacyAudioTagsMoveToAudioMetadataWithoutTouchingExistingRows) {
  OldCatalogue old("upgrade_audio_tags.sql");
  auto db = old.upgraded();
  auto row = [&](std::int64_t id) {
    return text_of(db,
                   "SELECT COALESCE(artist,'-')||'|'||COALESCE(album,'-')||'|'||COALESCE(title,'-')||'|'||"
                   "COALESCE(duration,'-')||'|'||indexed_at||'|'||metadata_version FROM audio_metadata WHERE "
                   "asset_id=?1",
                   id);
  };
  EXPECT_EQ(row(10), "Künstlerin|Album|Titel|3:25|500|2");
  EXPECT_EQ(row(11), "-|-|Nur Titel|-|600|2");  // upper-case extension, metadata time preferred
  EXPECT_EQ(row(12), "Bestehend|-|Bleibt|-|900|3");
  EXPECT_EQ(row(13), std::nullopt);  // a photo keeps its camera data to itself
  EXPECT_EQ(row(14), std::nullopt);  // nothing to copy

  // The browser's sort keys follow the copied and the existing tags alike.
  auto keys = [&](std::int64_t id) {
    return text_of(
        db,
        "SELECT COALESCE(track_title_sort, '-') || '|' || COALESCE(duration_sort, '-') FROM assets "
        "WHERE id=?1",
        id);
  };
  EXPECT_EQ(keys(10), "Titel|205");
  EXPECT_EQ(keys(11), "Nur Titel|-");
  EXPECT_EQ(keys(12), "Bleibt|-");
  EXPECT_EQ(keys(13), "-|-");

  auto basic = [&](std::int64_t id) {
    return db::query_int(db, "SELECT basic_analyzed_at FROM audio_analysis WHERE asset_id=?1", id);
  };
  EXPECT_EQ(basic(10), 700);
  EXPECT_EQ(basic(11), 710);
  EXPECT_EQ(basic(14), std::nullopt);
}

TEST(CatalogUpgrade, ManualPlacesBecomePlacePathsAndSeedThePlaceList) {
  OldCatalogue old("upgrade_places.sql");
  auto db = old.upgraded();
  auto place = [&](std::int64_t id) {
    return text_of(db,
                   "SELECT COALESCE(location_address,'∅')||'|'||COALESCE(manual_location_name,'∅') FROM "
                   "assets WHERE id=?1",
                   id);
  };
  EXPECT_EQ(place(20), "Köln › Dom|∅");
  EXPECT_EQ(place(21), "Domplatte 1|∅");
  EXPECT_EQ(place(22), "  |   ");  // blank names are no places and stay as they are
  EXPECT_EQ(place(23), "bonn|∅");

  // One entry per name regardless of ASCII case, with its count and latest change; an existing one stays.
  EXPECT_EQ(
      db::query_text(
          db,
          "SELECT use_count||'|'||last_used_at||'|'||pinned FROM manual_locations WHERE name='KÖLN › DOM'"),
      std::nullopt);
  EXPECT_EQ(
      db::query_text(
          db,
          "SELECT use_count||'|'||last_used_at||'|'||pinned FROM manual_locations WHERE name='köln › dom'"),
      "2|400|0");
  EXPECT_EQ(
      db::query_text(db, "SELECT name||'|'||use_count||'|'||pinned FROM manual_locations WHERE name='bonn'"),
      "Bonn|7|1");
  EXPECT_EQ(db::query_int(db, "SELECT COUNT(*) FROM manual_locations"), 2);

  auto coarse = [&](std::int64_t id) {
    return text_of(db, "SELECT COALESCE(location_name,'∅') FROM assets WHERE id=?1", id);
  };
  EXPECT_EQ(coarse(30), "Köln");
  EXPECT_EQ(coarse(31), "Bleibt");  // a blank cached name repairs nothing
  EXPECT_EQ(coarse(32), "Berlin");  // no name counts as different
  EXPECT_EQ(coarse(33), "Ohne Breite");
  EXPECT_EQ(coarse(34), "Kein Eintrag");
}

TEST(CatalogUpgrade, ProbedVideosWithoutDimensionsAreQueuedAgain) {
  OldCatalogue old("upgrade_video_retry.sql");
  auto db = old.upgraded();
  EXPECT_EQ(
      rows_of(db, "SELECT id || '=' || COALESCE(video_metadata_checked_at, 'NULL') FROM assets ORDER BY id"),
      (std::vector<std::string>{"40=NULL", "41=NULL", "42=900", "43=900", "44=NULL"}));
}

TEST(CatalogUpgrade, SearchIndexOfOldItemsIsBuiltOnceAndKeptAfterwards) {
  OldCatalogue old("upgrade_search.sql");
  auto db = old.open();
  ensure_catalog_schema(db);
  auto hits = [&](const char* q) {
    return db::query_int(db, "SELECT COUNT(*) FROM asset_search WHERE asset_search MATCH ?1", q).value_or(-1);
  };
  EXPECT_EQ(hits("img"), 1);
  EXPECT_EQ(hits("strasse"), 0);  // ß is a letter of its own, not folded to ss
  EXPECT_EQ(hits("meer"), 1);
  EXPECT_FALSE(repair_asset_search_index(db));
  // The trigram index too, case folded.
  EXPECT_EQ(db::query_int(
                db, "SELECT COUNT(*) FROM asset_file_name_trigrams WHERE asset_file_name_trigrams MATCH ?1",
                "\"MEE\" AND \"AßE\""),
            1);
  EXPECT_FALSE(ensure_substring_index(db));

  // The next open finds the index good: nothing is written.
  auto again = old.open();
  ensure_catalog_schema(again);
  EXPECT_EQ(again.total_changes(), 0);
}

TEST(CatalogUpgrade, HiddenFilesAndStaleCoverFailuresAreCleanedOnEveryOpen) {
  OldCatalogue old("upgrade_cleanups.sql");
  {
    auto db = old.upgraded();
    EXPECT_EQ(rows_of(db, "SELECT id FROM assets ORDER BY id"),
              (std::vector<std::string>{"62", "63", "64", "65", "66"}));
    // Other errors, and images with the cover text, keep their failure.
    EXPECT_EQ(rows_of(db, "SELECT asset_id FROM thumbnail_failures ORDER BY asset_id"),
              (std::vector<std::string>{"65", "66"}));
    EXPECT_EQ(db::query_int(db, "SELECT COUNT(*) FROM node_assets"), 1);
    db.exec("INSERT INTO asset_search(asset_search) VALUES('integrity-check')");

    // Added after this open: gone at the next.
    db::execute(
        db,
        "INSERT INTO assets(asset_uuid, path, filename, extension, file_size, modified_at, imported_at) "
        "VALUES('u', '/f/.DS_Store', '.DS_Store', '', 1, 1, 1)");
  }
  auto db = old.upgraded();
  EXPECT_EQ(db::query_int(db, "SELECT COUNT(*) FROM assets WHERE filename GLOB '.*'"), 0);
  EXPECT_EQ(db::query_int(db, "SELECT COUNT(*) FROM asset_search WHERE asset_search MATCH 'ds_store'"), 0);
}

TEST(GeneratedImageInfo, SourceStemByCropCounterAndSuffixRules) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"IMG_0001_crop_2", "img_0001"},
      {"IMG_0001_crop_", std::nullopt},     // no digits after the marker
      {"_crop_1", std::nullopt},            // marker at the start
      {"a_crop_1_crop_x", std::nullopt},    // only the last marker counts
      {"IMG_0001-topaz-2x-3", "img_0001"},  // counter dropped, then the suffix
      {"IMG_0001-2", std::nullopt},         // a counter alone makes no derived image
      {"-rect", std::nullopt},              // nothing left before the suffix
      {"Photo-RECT", "photo"},
      {"IMG_0001.ki", "img_0001"},
      {"Scan-n10-4", "scan"},
      {"Berg-specular", "berg"},
      {"Pano-stitch-", std::nullopt},   // an empty counter is no counter
      {"Teil-proc-rect", "teil-proc"},  // one suffix per step; chains go row by row
      {"Übersicht-proc", "Übersicht"},  // non-ASCII letters stay as stored
  };
  for (const auto& [stem, expected] : cases) {
    std::string lower = stem;
    for (char& ch : lower) {
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    EXPECT_EQ(generated_source_stem(lower, stem), expected) << stem;
  }
}

TEST(GeneratedImageInfo, DerivedImagesTakeEmptyFieldsFromTheirSource) {
  OldCatalogue old("upgrade_generated_images.sql");
  auto db = old.upgraded();
  const std::string all_fields =
      "SELECT COALESCE(captured_at,'-')||'|'||COALESCE(manual_captured_date,'-')||'|'||rating||'|'||"
      "COALESCE(camera_make,'-')||'|'||COALESCE(camera_model,'-')||'|'||COALESCE(lens,'-')||'|'||COALESCE("
      "iso,'-')||'|'||"
      "COALESCE(aperture,'-')||'|'||COALESCE(shutter,'-')||'|'||COALESCE(focal_length,'-')||'|'||"
      "COALESCE(gps_latitude,'-')||'|'||COALESCE(gps_longitude,'-')||'|'||COALESCE(gps_area,'-')||'|'||"
      "COALESCE(location_name,'-')||'|'||COALESCE(location_address,'-')||'|'||COALESCE(keywords,'-')||'|'||"
      "COALESCE(ai_prompt,'-') FROM assets WHERE id=?1";
  const std::string source =
      "1000|2024-06-01|3|Canon|EOS R5|RF 50|100|f/2.8|1/125 s|50 mm|50.1|8.6|Hessen|Frankfurt|Römer|Urlaub|"
      "ein Sonnenuntergang";
  EXPECT_EQ(text_of(db, all_fields, 1), source);
  // The crop keeps its own rating, latitude and keywords; an empty camera maker counts as empty.
  EXPECT_EQ(
      text_of(db, all_fields, 2),
      "1000|2024-06-01|4|Canon|EOS R5|RF 50|100|f/2.8|1/125 s|50 mm|1.5|8.6|Hessen|Frankfurt|Römer|Eigenes|"
      "ein Sonnenuntergang");
  for (std::int64_t id : {5, 8, 9, 10}) EXPECT_EQ(text_of(db, all_fields, id), source) << id;

  const std::string untouched = "-|-|0|-|-|-|-|-|-|-|-|-|-|-|-|-|-";
  for (std::int64_t id : {3, 4, 6, 7, 11, 42, 50}) EXPECT_EQ(text_of(db, all_fields, id), untouched) << id;

  auto rating = [&](std::int64_t id) {
    return db::query_int(db, "SELECT rating FROM assets WHERE id=?1", id);
  };
  EXPECT_EQ(rating(22), 1);  // Photo.jpg, not Photo.png
  EXPECT_EQ(rating(31), 2);  // the only source, a PNG
  EXPECT_EQ(rating(61), 5);  // folder with a broken byte, same on both sides
  EXPECT_EQ(rating(71), 0);  // stem with a broken byte
  EXPECT_EQ(catalog_meta_value(db, kGeneratedImageInfoFlag), "1");
}

TEST(GeneratedImageInfo, CatalogueWithoutImagesOnlyWritesTheFlag) {
  OldCatalogue old("upgrade_positions.sql", "UPDATE assets SET extension='mp4'");  // items, but no images
  auto db = old.upgraded();
  set_catalog_meta(db, kGeneratedImageInfoFlag, std::nullopt);
  int before = db.total_changes();
  migrate_generated_image_info(db);
  EXPECT_EQ(db.total_changes() - before, 1);
  EXPECT_EQ(catalog_meta_value(db, kGeneratedImageInfoFlag), "1");
}

// A flag that is present counts as done, whatever its value: the guarded step leaves the data alone.
TEST(CatalogUpgrade, PresentFlagsSkipTheirStepWhateverTheirValue) {
  struct Case {
    const char* fixture;
    const char* flag;
    const char* probe;  // a value the step would have changed
    const char* expected;
  };
  const Case cases[] = {
      {"upgrade_video_retry.sql", "video_dimensions_csv_retry_v1",
       "SELECT video_metadata_checked_at FROM assets WHERE id=40", "900"},
      {"upgrade_places.sql", "coarse_location_repaired_v1", "SELECT location_name FROM assets WHERE id=30",
       "Alt"},
      {"upgrade_places.sql", "address_location_merge_v1",
       "SELECT manual_location_name FROM assets WHERE id=23", "bonn"},
      {"upgrade_generated_images.sql", "generated_image_info_v1", "SELECT rating FROM assets WHERE id=5",
       "0"},
  };
  for (const auto& c : cases) {
    for (const char* value : {"0", ""}) {
      OldCatalogue old(c.fixture, "INSERT INTO catalog_meta(key, value) VALUES('" + std::string(c.flag) +
                                      "', '" + value + "')");
      auto db = old.upgraded();
      EXPECT_EQ(db::query_text(db, c.probe), c.expected) << c.flag << "='" << value << "'";
      EXPECT_EQ(catalog_meta_value(db, c.flag), value);
    }
  }
}

// A step that fails half-way leaves the file as it was before that step; the error is SQLite's text and
// the next open, with the cause gone, completes the step.
TEST(CatalogUpgrade, FailureInsideAStepLeavesTheFileAsBeforeThatStep) {
  struct Case {
    const char* name;
    const char* fixture;
    const char* trap;   // a trigger that fails on the second or a later row of the step
    const char* state;  // what the step would change, read before and after the failure
    const char* flag;   // absent after the failure, or "" when the step has none
  };
  const Case cases[] = {
      {"collection order", "upgrade_positions.sql",
       "CREATE TRIGGER trap BEFORE UPDATE ON node_assets WHEN new.asset_id=1 AND new.node_id=1 "
       "BEGIN SELECT RAISE(ABORT, 'eingeschleuster Fehler'); END",
       "SELECT group_concat(name) FROM pragma_table_info('node_assets')", ""},
      {"place merge", "upgrade_places.sql",
       "CREATE TRIGGER trap BEFORE UPDATE OF manual_location_name ON assets WHEN old.id=23 "
       "BEGIN SELECT RAISE(ABORT, 'eingeschleuster Fehler'); END",
       "SELECT group_concat(id||'='||COALESCE(location_address,'')||'/'||COALESCE(manual_location_name,''), "
       "';') "
       "FROM assets WHERE id BETWEEN 20 AND 23",
       "address_location_merge_v1"},
      {"generated images", "upgrade_generated_images.sql",
       "CREATE TRIGGER trap BEFORE UPDATE OF rating ON assets WHEN old.id=8 "
       "BEGIN SELECT RAISE(ABORT, 'eingeschleuster Fehler'); END",
       "SELECT group_concat(id||'='||rating||'/'||COALESCE(captured_at,''), ';') FROM assets",
       "generated_image_info_v1"},
      {"video retry", "upgrade_video_retry.sql",
       "CREATE TRIGGER trap BEFORE UPDATE OF video_metadata_checked_at ON assets WHEN old.id=41 "
       "BEGIN SELECT RAISE(ABORT, 'eingeschleuster Fehler'); END",
       "SELECT group_concat(id||'='||COALESCE(video_metadata_checked_at,'NULL'), ';') FROM assets",
       "video_dimensions_csv_retry_v1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OldCatalogue old(c.fixture, c.trap);
    std::string before;
    {
      auto probe = old.open();
      before = db::query_text(probe, c.state).value_or("");
    }
    {
      auto db = old.open();
      try {
        ensure_catalog_schema(db);
        ADD_FAILURE() << "the trap did not fire";
      } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "eingeschleuster Fehler");
      }
      EXPECT_TRUE(sqlite3_get_autocommit(db.handle())) << "no transaction may stay open";
    }
    auto db = old.open();
    EXPECT_EQ(db::query_text(db, c.state).value_or(""), before);
    if (*c.flag) {
      EXPECT_FALSE(catalog_meta_value(db, c.flag).has_value());
    }

    db.exec("DROP TRIGGER trap");
    ensure_catalog_schema(db);
    EXPECT_NE(db::query_text(db, c.state).value_or(""), before);
    if (*c.flag) {
      EXPECT_EQ(catalog_meta_value(db, c.flag), "1");
    }
  }
}

TEST(CatalogUpgrade, FileLevelEntryPointReportsOpenAndStepErrors) {
  TempDir dir;
  auto missing = ensure_catalog_schema(dir.file("kein/ordner/x.sqlite3"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error_message(), "unable to open database file");

  std::string garbage = dir.write("kaputt.sqlite3", std::string(8192, 'x'));
  auto broken = ensure_catalog_schema(garbage);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error_message(), "file is not a database");

  ASSERT_TRUE(ensure_catalog_schema(dir.file("neu.sqlite3")).ok());
  auto db = open_database(dir.file("neu.sqlite3")).value();
  EXPECT_EQ(catalog_display_name(db), "Hauptkatalog");
}

}  // namespace
}  // namespace lumora
