/*
 * Fills a fresh SQLite catalogue with pseudo-random items and keeps the file between runs under a
 * name that holds its size. Generation goes through the schema step twice: the first pass makes
 * the tables, then indexes and triggers are dropped and the rows written in one transaction, and
 * the second pass completes the layout over the finished rows. A kept file is reused only when its
 * row count and highest id both equal the requested size; otherwise it is built anew.
 */
#include "catalog_generator.h"

#include <filesystem>
#include <random>
#include <vector>

#include "catalog/database.h"
#include "catalog/schema.h"
#include "catalog/upgrade.h"
#include "core/uuid.h"

namespace lumora::bench {
namespace {

// Indexes and search triggers go while the rows are written and come back through the schema step,
// which builds each index in one sorted pass: minutes become seconds at a million items.
void drop_secondary_indexes(db::Connection& db) {
  std::vector<std::string> names;
  {
    // Indexes that SQLite makes itself for UNIQUE and PRIMARY KEY constraints have a null sql and
    // cannot be dropped, so they are left out. The names are collected first because a DROP fails
    // while this SELECT is still open.
    db::Statement s(db, "SELECT name FROM sqlite_master WHERE type='index' AND sql IS NOT NULL");
    while (s.step()) names.push_back(s.text(0));
  }
  for (const auto& name : names) db.exec("DROP INDEX \"" + name + "\"");
  db.exec(
      "DROP TRIGGER IF EXISTS assets_ai; DROP TRIGGER IF EXISTS assets_ad; DROP TRIGGER IF EXISTS "
      "assets_au; DROP TRIGGER IF EXISTS assets_name_trigram_ai; DROP TRIGGER IF EXISTS "
      "assets_name_trigram_ad; DROP TRIGGER IF EXISTS assets_name_trigram_au;");
}

void insert_items(db::Connection& db, int count) {
  std::mt19937 rng(11);
  const char* stems[] = {"IMG_", "DSC", "PXL_2024", "Urlaub ", "Track ", "clip"};
  const char* exts[] = {"jpg", "JPG", "heic", "png", "mp3", "flac", "mov", "mp4"};
  db::Transaction tx(db);
  db::Statement asset(db,
                      "INSERT INTO assets(id, asset_uuid, path, filename, extension, file_size, modified_at, "
                      "imported_at, captured_at, width, height, rating, trash_original_path) "
                      "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?)");
  db::Statement tags(db,
                     "INSERT INTO audio_metadata(asset_id, artist, title, duration, indexed_at) "
                     "VALUES(?,?,?,?,1)");
  for (int i = 1; i <= count; ++i) {
    std::string ext = exts[rng() % 8];
    std::string name = std::string(stems[rng() % 6]) + std::to_string(rng() % 100000) + "." + ext;
    // The running number keeps every path unique. Item 1000 lands in "2000/Ordner 3", as 1000 % 25
    // is 0 and 1000 % 997 is 3.
    std::string path = "/home/nutzer/Bilder/" + std::to_string(2000 + i % 25) + "/Ordner " +
                       std::to_string(i % 997) + "/" + std::to_string(i) + "-" + name;
    asset.bind_all(std::int64_t{i}, new_uuid_string(), path, name, ext, std::int64_t(rng() % 50000000),
                   std::int64_t(1500000000 + rng() % 300000000), std::int64_t(1700000000 + rng() % 1000),
                   std::int64_t(1400000000 + rng() % 300000000), std::int64_t(640 + rng() % 6000),
                   std::int64_t(480 + rng() % 4000), std::int64_t(rng() % 6));
    // bind_all fills the first twelve parameters; the thirteenth is set on every pass, so a
    // trashed item's path can't carry over to the next row.
    if (i % 101 == 0) {
      asset.bind(13, path);
    } else {
      asset.bind(13, nullptr);
    }
    // Parameter 9 is captured_at: every seventh item has none, which makes the capture orders fall
    // back to modified_at.
    if (i % 7 == 0) asset.bind(9, nullptr);
    asset.run();
    asset.reset();
    if (ext == "mp3" || ext == "flac") {
      // Some tracks without a title, so the title order falls back to the file name.
      std::string title = i % 13 == 0 ? "" : "Lied " + std::to_string(rng() % 5000);
      // Seconds run from 10 to 59, so they have two digits without padding, as in "3:47".
      tags.bind_all(std::int64_t{i}, "Band " + std::to_string(rng() % 300), title,
                    std::to_string(rng() % 10) + ":" + std::to_string(10 + rng() % 50));
      tags.run();
      tags.reset();
    }
  }
  db.exec("INSERT INTO nodes(id, name, created_at) VALUES(1, 'Urlaub', 1), (2, 'Familie', 1)");
  db.exec(
      "INSERT INTO node_assets(node_id, asset_id, added_at, position) "
      "SELECT 1 + id % 2, id, id, id / 2 FROM assets WHERE id % 50 = 0");
  // The sort keys come from the schema step's own fill, as in an upgraded user catalogue.
  db::execute(db, "DELETE FROM catalog_meta WHERE key=?1", kAudioSortKeysFlag);
  tx.commit();
}

}  // namespace

std::string generated_catalog_path(int assets) {
  return (std::filesystem::temp_directory_path() / ("lumora-bench-" + std::to_string(assets) + ".sqlite3"))
      .string();
}

void remove_catalog_files(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
}

void generate_catalog(const std::string& path, int assets) {
  // A leftover -wal file must not be paired with the new database.
  remove_catalog_files(path);
  auto db = open_database(path).value();
  // A negative cache_size counts KiB, so this allows roughly 1 GB of page cache.
  db.exec("PRAGMA cache_size=-1000000");
  ensure_catalog_schema(db);
  drop_secondary_indexes(db);
  insert_items(db, assets);
  ensure_catalog_schema(db);
  // Callers copy the main file alone, so rows still in the -wal file would be missing from their
  // copy.
  db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

bool ensure_generated_catalog(const std::string& path, int assets) {
  if (std::filesystem::exists(path)) {
    try {
      auto db = open_database(path).value();
      auto count = db::query_int(db, "SELECT COUNT(*) FROM assets").value_or(-1);
      auto last = db::query_int(db, "SELECT MAX(id) FROM assets").value_or(-1);
      if (count == assets && last == assets) {
        // As the app opens it: a file from an older build gets what the layout has gained since.
        ensure_catalog_schema(db);
        db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
        return false;
      }
    } catch (const std::exception&) {
    }
  }
  // Also reached when opening or querying the old file threw; its connection is closed by then,
  // before the files are removed.
  generate_catalog(path, assets);
  return true;
}

}  // namespace lumora::bench
