// A new catalogue's layout, the golden dump of it, opening twice, and the full-text index with its probe.
#include "catalog/schema.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "catalog/catalog_meta.h"
#include "catalog/database.h"
#include "catalog/upgrade.h"
#include "core/paths.h"
#include "core/uuid.h"
#include "platform/process.h"
#include "testing/temp_dir.h"

namespace lumora {
namespace {

using testing::TempDir;

db::Connection new_catalog(const TempDir& dir, const std::string& name = "c.sqlite3") {
  auto db = open_database(dir.file(name)).value();
  ensure_catalog_schema(db);
  return db;
}

std::vector<std::string> columns_of(db::Connection& db, const std::string& table) {
  std::vector<std::string> names;
  db::Statement s(db, "SELECT name FROM pragma_table_info(?1) ORDER BY cid");
  s.bind(1, table);
  while (s.step()) names.push_back(s.text(0));
  return names;
}

std::int64_t insert_asset(db::Connection& db, const std::string& path, const std::string& extension = "jpg") {
  std::string filename = path.substr(path.rfind('/') + 1);
  db::execute(
      db,
      "INSERT INTO assets(asset_uuid, path, filename, extension, file_size, modified_at, imported_at) "
      "VALUES(?1, ?2, ?3, ?4, 1, 100, 100)",
      new_uuid_string(), path, filename, extension);
  return db.last_insert_rowid();
}

std::int64_t search_hits(db::Connection& db, const std::string& query) {
  return db::query_int(db, "SELECT COUNT(*) FROM asset_search WHERE asset_search MATCH ?1", query)
      .value_or(-1);
}

// The FTS5 structure record changes with every write to the index, a rebuild included.
std::string search_structure(db::Connection& db) {
  db::Statement s(db, "SELECT quote(block) FROM asset_search_data WHERE id=10");
  return s.step() ? s.text(0) : std::string();
}

TEST(CatalogSchema, NewCatalogueHasEveryTableAddedColumnsLastAndFlagsSet) {
  TempDir dir;
  auto db = new_catalog(dir);
  for (const char* table : {"roots",
                            "catalog_meta",
                            "catalog_folders",
                            "excluded_folders",
                            "iphone_downloads",
                            "topaz_jobs",
                            "assets",
                            "thumbnail_failures",
                            "audio_metadata",
                            "audio_analysis",
                            "party_silence",
                            "audio_loudness",
                            "location_cache",
                            "manual_locations",
                            "asset_analysis",
                            "nodes",
                            "node_assets",
                            "folder_asset_order",
                            "crop_missing_masks",
                            "slideshow_projects",
                            "slideshow_project_assets",
                            "jobs",
                            "asset_search"}) {
    EXPECT_TRUE(db::table_exists(db, table)) << table;
  }
  EXPECT_FALSE(db::table_exists(db, "audio_edit_state"));  // made on demand by the audio editor

  // The columns of a new catalogue in their stored order: the table as created, then those the
  // upgrades add, in the order they add them to an older file.
  EXPECT_EQ(columns_of(db, "assets"), (std::vector<std::string>{"id",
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
                                                                "thumbnail_version",
                                                                "video_dimensions_version",
                                                                "imported_at",
                                                                "captured_at",
                                                                "manual_captured_date",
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
                                                                "keywords",
                                                                "metadata_indexed_at",
                                                                "metadata_version",
                                                                "trash_original_path",
                                                                "crop_zoom",
                                                                "crop_offset_x",
                                                                "crop_offset_y",
                                                                "crop_rotation",
                                                                "panorama_sources",
                                                                "video_codec",
                                                                "video_container",
                                                                "video_codec_indexed_at",
                                                                "video_metadata_checked_at",
                                                                "track_title_sort",
                                                                "duration_sort"}));

  for (const char* index :
       {"idx_assets_normalized_path", "idx_assets_filename", "idx_assets_modified",
        "idx_asset_analysis_visual_hash", "idx_nodes_parent", "idx_nodes_unique_name",
        "idx_node_assets_asset", "idx_folder_asset_order_position", "idx_slideshow_project_assets_order",
        "idx_assets_natural_filename", "idx_node_assets_order", "idx_assets_location"}) {
    EXPECT_EQ(db::query_int(db, "SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND name=?1", index),
              1)
        << index;
  }
  for (const char* trigger : {"assets_ai", "assets_ad", "assets_au"}) {
    EXPECT_EQ(
        db::query_int(db, "SELECT COUNT(*) FROM sqlite_master WHERE type='trigger' AND name=?1", trigger), 1);
  }

  EXPECT_EQ(catalog_display_name(db), "Hauptkatalog");
  std::string cache_id = catalog_cache_id(db);
  EXPECT_TRUE(
      std::regex_match(cache_id, std::regex("catalog-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                                            "[0-9a-f]{12}")))
      << cache_id;
  for (const char* flag : {"video_dimensions_csv_retry_v1", "coarse_location_repaired_v1",
                           "address_location_merge_v1", "generated_image_info_v1"}) {
    EXPECT_EQ(catalog_meta_value(db, flag), "1") << flag;
  }
  EXPECT_FALSE(catalog_meta_value(db, "saved_path").has_value());
  EXPECT_EQ(db::query_text(db, "PRAGMA journal_mode"), "wal");
}

// The layout of a new catalogue against the checked-in text. After an intended change, regenerate it
// with LUMORA_UPDATE_GOLDEN=1 and review the difference.
TEST(CatalogSchema, NewCatalogueMatchesGoldenDump) {
  const char* source_dir = std::getenv("LUMORA_SOURCE_DIR");
  ASSERT_NE(source_dir, nullptr) << "LUMORA_SOURCE_DIR must name the source tree";
  std::string golden_path = std::string(source_dir) + "/tests/catalog/fixtures/new_catalog_schema.txt";
  TempDir dir;
  auto db = new_catalog(dir);
  std::string dump = dump_catalog_schema(db);
  if (const char* update = std::getenv("LUMORA_UPDATE_GOLDEN"); update && std::string(update) == "1") {
    std::ofstream(golden_path, std::ios::binary) << dump;
  }
  std::ifstream in(golden_path, std::ios::binary);
  ASSERT_TRUE(in) << "missing " << golden_path;
  std::stringstream golden;
  golden << in.rdbuf();
  // Report the first differing line rather than two pages of text.
  std::istringstream got(dump), want(golden.str());
  std::string got_line, want_line;
  for (int line = 1;; ++line) {
    bool more_got = static_cast<bool>(std::getline(got, got_line));
    bool more_want = static_cast<bool>(std::getline(want, want_line));
    if (!more_got && !more_want) break;
    if (more_got != more_want || got_line != want_line) {
      ADD_FAILURE() << "layout differs from " << golden_path << " at line " << line
                    << "\n  expected: " << (more_want ? want_line : "<end>")
                    << "\n  actual:   " << (more_got ? got_line : "<end>");
      break;
    }
  }
}

TEST(CatalogSchema, OpeningAgainChangesNoRowAndDoesNotRebuildTheSearchIndex) {
  TempDir dir;
  std::string path = dir.file("c.sqlite3");
  {
    auto db = new_catalog(dir);
    insert_asset(db, "/___/___", "");  // a first item without letters or digits must not force rebuilds
    insert_asset(db, "/fotos/IMG_0042.JPG");
    insert_asset(db, "/musik/Lied.mp3", "mp3");
    db::execute(db, "INSERT INTO nodes(name, created_at) VALUES('Urlaub', 1)");
    db::execute(db, "INSERT INTO node_assets(node_id, asset_id, added_at) VALUES(1, 1, 5)");
  }
  for (int round = 0; round < 2; ++round) {
    auto db = open_database(path).value();
    std::string before = search_structure(db);
    ensure_catalog_schema(db);
    EXPECT_EQ(db.total_changes(), 0) << "round " << round;
    EXPECT_EQ(search_structure(db), before) << "round " << round;
    EXPECT_EQ(search_hits(db, "img"), 1);
  }
}

// The probe looks at the item with the lowest id: by the first token of its name, else of its path,
// else by whether the index holds its (empty) document at all. An intact index is never rebuilt.
TEST(CatalogSchema, SearchIndexProbeRebuildsOnlyAnIndexThatLacksTheFirstItem) {
  for (const char* first_path : {"/fotos/IMG_0042.JPG", "/fotos/___", "/_/___"}) {
    SCOPED_TRACE(first_path);
    TempDir dir;
    auto db = new_catalog(dir);
    insert_asset(db, first_path, "");
    insert_asset(db, "/b/Strand.jpg");
    EXPECT_FALSE(repair_asset_search_index(db));
    db.exec("INSERT INTO asset_search(asset_search) VALUES('delete-all')");
    EXPECT_TRUE(repair_asset_search_index(db));
    EXPECT_EQ(search_hits(db, "strand"), 1);
    EXPECT_FALSE(repair_asset_search_index(db));
  }
  TempDir dir;
  auto db = new_catalog(dir);
  EXPECT_FALSE(repair_asset_search_index(db)) << "an empty catalogue has nothing to probe";

  // Without the table the probe fails and so does the rebuild, with SQLite's own text.
  db.exec("DROP TABLE asset_search; DROP TRIGGER assets_ai;");
  insert_asset(db, "/x/a.jpg");
  try {
    repair_asset_search_index(db);
    ADD_FAILURE() << "rebuild without a table succeeded";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "no such table: asset_search");
  }
}

// The two passes over all items that run on every open must find their few rows through their partial
// indexes; a condition that drifts from its index's text would silently read the whole table.
TEST(CatalogSchema, EveryOpenPassesUseTheirPartialIndexes) {
  TempDir dir;
  auto db = new_catalog(dir);
  const std::pair<std::string_view, const char*> passes[] = {
      {kLegacyAudioTagsCondition, "idx_assets_legacy_audio_tags"},
      {kManualLocationCondition, "idx_assets_manual_location"},
  };
  for (const auto& [condition, index] : passes) {
    db::Statement plan(db, "EXPLAIN QUERY PLAN SELECT id FROM assets WHERE " + std::string(condition));
    std::string details;
    while (plan.step()) details += plan.text(3) + "\n";
    EXPECT_NE(details.find(index), std::string::npos) << details;
  }
}

TEST(CatalogSchema, SearchTriggersFollowInsertsRenamesAndDeletes) {
  TempDir dir;
  auto db = new_catalog(dir);
  std::int64_t id = insert_asset(db, "/fotos/Strand Café.jpg");
  insert_asset(db, "/fotos/Berg.jpg");
  EXPECT_EQ(search_hits(db, "cafe"), 1);  // diacritics removed, case folded

  std::string before = search_structure(db);
  db::execute(db, "UPDATE assets SET rating=3, filename=filename, path=path WHERE id=?1", id);
  EXPECT_EQ(search_structure(db), before) << "an update without a new name or path leaves the index alone";

  db::execute(db, "UPDATE assets SET filename='Düne.jpg', path='/fotos/Düne.jpg' WHERE id=?1", id);
  EXPECT_EQ(search_hits(db, "cafe"), 0);
  EXPECT_EQ(search_hits(db, "dune"), 1);

  db::execute(db, "DELETE FROM assets");
  EXPECT_EQ(search_hits(db, "dune OR berg"), 0);
  db.exec("INSERT INTO asset_search(asset_search) VALUES('integrity-check')");
}

// The trigram index is filled from the items when it lacks the first or the last of them: emptied, or
// written to by a connection without its triggers. An empty catalogue has nothing to fill.
TEST(CatalogSchema, SubstringIndexIsFilledOnlyWhenItLacksTheFirstOrLastItem) {
  TempDir dir;
  auto db = new_catalog(dir);
  EXPECT_FALSE(ensure_substring_index(db));
  insert_asset(db, "/fotos/Strand.jpg");
  insert_asset(db, "/fotos/Berg.jpg");
  auto hits = [&](const char* phrase) {
    return db::query_int(
               db, "SELECT COUNT(*) FROM asset_file_name_trigrams WHERE asset_file_name_trigrams MATCH ?1",
               phrase)
        .value_or(-1);
  };
  EXPECT_EQ(hits("\"TRA\""), 1);
  EXPECT_FALSE(ensure_substring_index(db));

  db.exec("INSERT INTO asset_file_name_trigrams(asset_file_name_trigrams) VALUES('delete-all')");
  EXPECT_TRUE(ensure_substring_index(db));
  EXPECT_EQ(hits("\"tra\""), 1);

  db.exec("DROP TRIGGER assets_name_trigram_ai");
  insert_asset(db, "/fotos/Wald.jpg");
  EXPECT_TRUE(ensure_substring_index(db));
  EXPECT_EQ(hits("\"ald\""), 1);
  insert_asset(db, "/fotos/Waldweg.jpg");  // the trigger is back
  EXPECT_EQ(hits("\"ald\""), 2);
  EXPECT_FALSE(ensure_substring_index(db));
  db.exec("INSERT INTO asset_file_name_trigrams(asset_file_name_trigrams) VALUES('integrity-check')");
}

// A file with the index of earlier versions (file names and whole paths, kept by its own triggers)
// loses it and its triggers on the next open and gets the file name index, filled from its items; the
// open after that changes nothing.
TEST(CatalogSchema, TheEarlierPathIndexMakesWayForTheFileNameIndex) {
  TempDir dir;
  auto db = new_catalog(dir);
  insert_asset(db, "/fotos/Strand.jpg");
  db.exec(
      "DROP TRIGGER assets_name_trigram_ai; DROP TRIGGER assets_name_trigram_ad; DROP TRIGGER "
      "assets_name_trigram_au; DROP TABLE asset_file_name_trigrams;"
      "CREATE VIRTUAL TABLE asset_name_trigrams USING fts5(filename, path, content='assets', "
      "content_rowid='id', tokenize='trigram', detail=none);"
      "CREATE TRIGGER assets_trigram_ai AFTER INSERT ON assets BEGIN INSERT INTO asset_name_trigrams(rowid, "
      "filename, path) VALUES (new.id, new.filename, new.path); END;"
      "INSERT INTO asset_name_trigrams(asset_name_trigrams) VALUES('rebuild')");
  EXPECT_TRUE(ensure_substring_index(db));
  EXPECT_FALSE(db::table_exists(db, "asset_name_trigrams"));
  EXPECT_EQ(db::query_int(db, "SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'assets_trigram%'"), 0);
  insert_asset(db, "/fotos/Strandkorb.jpg");
  EXPECT_EQ(
      db::query_int(db,
                    "SELECT COUNT(*) FROM asset_file_name_trigrams WHERE asset_file_name_trigrams MATCH "
                    "'\"tra\"'"),
      2);
  std::string schema = db::query_text(db, "SELECT group_concat(sql) FROM sqlite_master").value_or("");
  EXPECT_FALSE(ensure_substring_index(db));
  EXPECT_EQ(db::query_text(db, "SELECT group_concat(sql) FROM sqlite_master").value_or(""), schema);
  db.exec("INSERT INTO asset_file_name_trigrams(asset_file_name_trigrams) VALUES('integrity-check')");
}

// The per-folder counts are filled from the items in an older file (no table) and wherever one of
// their triggers was gone; a file whose counts were kept is left as it is.
TEST(CatalogSchema, FolderCountsAreFilledOnlyWhereTheirTriggersMayHaveMissedAChange) {
  TempDir dir;
  auto db = new_catalog(dir);
  EXPECT_FALSE(ensure_folder_asset_counts(db));
  insert_asset(db, "/fotos/Strand.jpg");
  insert_asset(db, "/fotos/Berg.jpg");
  auto counts = [&] {
    return db::query_text(db, "SELECT group_concat(folder || '=' || assets, ' ') FROM folder_asset_counts")
        .value_or("");
  };
  EXPECT_EQ(counts(), "/fotos=2");
  EXPECT_FALSE(ensure_folder_asset_counts(db));

  db.exec("DROP TABLE folder_asset_counts");
  EXPECT_TRUE(ensure_folder_asset_counts(db));
  EXPECT_EQ(counts(), "/fotos=2");

  db.exec("DROP TRIGGER assets_folder_count_ad");
  db.exec("DELETE FROM assets WHERE path='/fotos/Berg.jpg'");
  EXPECT_EQ(counts(), "/fotos=2");
  EXPECT_TRUE(ensure_folder_asset_counts(db));
  EXPECT_EQ(counts(), "/fotos=1");
  db.exec("DELETE FROM assets");  // the trigger is back
  EXPECT_EQ(counts(), "");
  EXPECT_FALSE(ensure_folder_asset_counts(db));
}

// What the counts hold, in folder order, and what a fill from the items makes of the same rows.
std::string folder_counts(db::Connection& db) {
  return db::query_text(db,
                        "SELECT group_concat(hex(folder) || '=' || assets, ' ') FROM (SELECT * FROM "
                        "folder_asset_counts ORDER BY folder)")
      .value_or("");
}

std::string refilled_folder_counts(db::Connection& db) {
  db::Transaction tx(db, db::Transaction::Kind::Immediate);
  refill_folder_asset_counts(db);
  return folder_counts(db);  // rolled back with the transaction
}

// The counting triggers are plain SQL; the folder they give each item is the one the folder tree
// computes from a path, byte for byte, also for names that are no valid UTF-8, odd file-name
// columns and paths with trailing or doubled slashes.
TEST(CatalogSchema, FolderCountsFindEachItemsFolderAsTheTreeDoes) {
  TempDir dir;
  auto db = new_catalog(dir);
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"/fotos/Strand.jpg", "Strand.jpg"},
      {"/Strand.jpg", "Strand.jpg"},
      {"/fotos/\xe4rger.jpg", "\xe4rger.jpg"},
      {"/f\x80/\x80.jpg", "\x80.jpg"},
      {"/fotos//doppelt.jpg", "doppelt.jpg"},
      {"/fotos/Übersee/Ä.jpg", "Ä.jpg"},
      {"/fotos/anders.jpg", "name.jpg"},
      {"/fotos/ordner/", "ordner"},
      {"/fotos/leer.jpg", ""},
      {"ohne-schräg", "ohne-schräg"},
      {"/", "/"},
      {"//", ""},
      {"/a/b/c", "b/c"},
  };
  std::map<std::string, int> expected;
  for (const auto& [path, filename] : rows) {
    db::execute(
        db,
        "INSERT INTO assets(asset_uuid, path, filename, extension, file_size, modified_at, imported_at) "
        "VALUES(?1, ?2, ?3, 'jpg', 1, 100, 100)",
        new_uuid_string(), path, filename);
    if (auto folder = folder_of_item(path)) ++expected[std::string(*folder)];
  }
  std::string want;
  for (const auto& [folder, n] : expected) {
    std::string hex;
    for (unsigned char c : folder) {
      static const char* digits = "0123456789ABCDEF";
      hex += digits[c >> 4];
      hex += digits[c & 15];
    }
    want += (want.empty() ? "" : " ") + hex + "=" + std::to_string(n);
  }
  EXPECT_EQ(folder_counts(db), want);
  EXPECT_EQ(refilled_folder_counts(db), want);
  db.exec("DELETE FROM assets");
  EXPECT_EQ(folder_counts(db), "");
}

// Any SQLite client writes the items of a catalogue: Python's sqlite3 with no function of ours
// (only the file-name collation, which one index is built with) inserts, moves, trashes, renames
// and deletes, and the app then finds counts, name search and file agreeing with a fresh fill.
TEST(CatalogSchema, AnotherSQLiteClientKeepsTheCountsAndIndexes) {
  TempDir dir;
  const std::string path = dir.file("c.sqlite3");
  {
    auto db = new_catalog(dir);
    insert_asset(db, "/fotos/a.jpg");
    insert_asset(db, "/fotos/b.jpg");
    insert_asset(db, "/fotos/alt/c.jpg");
  }
  const std::string script = R"py(
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.create_collation("NATURAL_FILENAME", lambda a, b: (a > b) - (a < b))
ins = "INSERT INTO assets(asset_uuid, path, filename, extension, file_size, modified_at, imported_at) VALUES(lower(hex(randomblob(16))), ?, ?, 'jpg', 1, 1, 1)"
db.execute(ins, ("/fotos/d.jpg", "d.jpg"))
db.execute(ins, ("/neu/e.jpg", "e.jpg"))
db.execute(ins, ("/neu/f.jpg", "f.jpg"))
db.execute("UPDATE assets SET path='/neu/a.jpg' WHERE path='/fotos/a.jpg'")
db.execute("UPDATE assets SET path='/fotos/alt/g.jpg', filename='g.jpg' WHERE path='/fotos/b.jpg'")
db.execute("UPDATE assets SET trash_original_path=path, path='/home/u/.local/share/Trash/files/c.jpg' WHERE path='/fotos/alt/c.jpg'")
db.execute("DELETE FROM assets WHERE path='/neu/f.jpg'")
db.commit()
)py";
  platform::Command python("python3");
  python.arg("-c").arg(script).arg(path);
  python.stderr_mode = platform::Stdio::Pipe;
  auto ran = platform::run_command(python);
  ASSERT_TRUE(ran.succeeded()) << ran.error << ran.err;

  auto db = open_database(path).value();
  ensure_catalog_schema(db);
  EXPECT_EQ(db::query_text(db, "PRAGMA integrity_check").value_or(""), "ok");
  EXPECT_EQ(db::query_text(db, "SELECT group_concat(folder || '=' || assets, ' ') FROM folder_asset_counts"),
            "/fotos=1 /fotos/alt=1 /neu=2");
  EXPECT_EQ(folder_counts(db), refilled_folder_counts(db));
  EXPECT_EQ(search_hits(db, "g"), 1);
  EXPECT_EQ(search_hits(db, "b"), 0);
  db.exec("INSERT INTO asset_search(asset_search) VALUES('integrity-check')");
  db.exec("INSERT INTO asset_file_name_trigrams(asset_file_name_trigrams) VALUES('integrity-check')");
  db.exec("INSERT INTO folder_name_trigrams(folder_name_trigrams) VALUES('integrity-check')");
  EXPECT_EQ(
      db::query_text(
          db, "SELECT group_concat(folder, ' ') FROM (SELECT folder FROM folder_names ORDER BY folder)"),
      "/fotos /fotos/alt /neu");
}

// A file whose counting triggers called our own function gets them in plain SQL at its upgrade,
// with its counts filled again.
TEST(CatalogSchema, CountingTriggersOfEarlierFilesAreMadeAgainInPlainSql) {
  TempDir dir;
  auto db = new_catalog(dir);
  insert_asset(db, "/fotos/a.jpg");
  db.exec(
      "DROP TRIGGER assets_folder_count_ai; CREATE TRIGGER assets_folder_count_ai AFTER INSERT ON assets "
      "WHEN "
      "new.trash_original_path IS NULL AND folder_of(new.path) IS NOT NULL BEGIN INSERT INTO "
      "folder_asset_counts(folder, assets) VALUES (folder_of(new.path), 1) ON CONFLICT(folder) DO UPDATE SET "
      "assets=assets+1; END; UPDATE folder_asset_counts SET assets=7");
  EXPECT_TRUE(ensure_folder_asset_counts(db));
  EXPECT_EQ(db::query_int(db, "SELECT COUNT(*) FROM sqlite_master WHERE instr(sql, 'folder_of(')>0"), 0);
  EXPECT_EQ(db::query_text(db, "SELECT group_concat(folder || '=' || assets, ' ') FROM folder_asset_counts"),
            "/fotos=1");
  EXPECT_FALSE(ensure_folder_asset_counts(db));
}

TEST(CatalogSchema, KeysUniquenessAndCascades) {
  TempDir dir;
  auto db = new_catalog(dir);
  db::execute(db, "INSERT INTO roots(path, display_name) VALUES('/fotos', 'Fotos')");
  std::int64_t asset = insert_asset(db, "/fotos/a.jpg");
  db::execute(db, "UPDATE assets SET root_id=1 WHERE id=?1", asset);

  // Top-level names are unique regardless of ASCII case; under another parent the same name is fine.
  db::execute(db, "INSERT INTO nodes(id, name, created_at) VALUES(1, 'Urlaub', 1)");
  EXPECT_THROW(db::execute(db, "INSERT INTO nodes(name, created_at) VALUES('URLAUB', 1)"), Error);
  db::execute(db, "INSERT INTO nodes(id, parent_id, name, created_at) VALUES(2, 1, 'urlaub', 1)");
  EXPECT_THROW(db::execute(db, "INSERT INTO nodes(parent_id, name, created_at) VALUES(1, 'Urlaub', 1)"),
               Error);

  db::execute(db, "INSERT INTO node_assets(node_id, asset_id, added_at) VALUES(2, ?1, 1)", asset);
  db::execute(db, "INSERT INTO slideshow_projects(collection_id, created_at, updated_at) VALUES(2, 1, 1)");
  db::execute(db, "INSERT INTO slideshow_project_assets(collection_id, asset_id, position) VALUES(2, ?1, 0)",
              asset);
  EXPECT_EQ(db::query_int(db, "SELECT standzeit FROM slideshow_projects"), 6000);
  EXPECT_EQ(db::query_text(db, "SELECT scale_ende FROM slideshow_projects"), "1.16");

  // Deleting a node takes its subtree, memberships and slideshow with it.
  db::execute(db, "DELETE FROM nodes WHERE id=1");
  for (const char* table : {"nodes", "node_assets", "slideshow_projects", "slideshow_project_assets"}) {
    EXPECT_EQ(db::query_int(db, "SELECT COUNT(*) FROM " + std::string(table)), 0) << table;
  }

  // Deleting a source folder keeps its items.
  db::execute(db, "DELETE FROM roots");
  EXPECT_EQ(db::query_int(db, "SELECT COUNT(*) FROM assets WHERE root_id IS NULL"), 1);

  db::execute(db, "INSERT INTO manual_locations(name, last_used_at) VALUES('Köln', 1)");
  // Place names are unique regardless of ASCII case only: Ö and ö stay different.
  EXPECT_THROW(db::execute(db, "INSERT INTO manual_locations(name, last_used_at) VALUES('KöLN', 1)"), Error);
  db::execute(db, "INSERT INTO manual_locations(name, last_used_at) VALUES('KÖLN', 1)");
}

}  // namespace
}  // namespace lumora
