// Opening a catalogue: the schema check and upgrade run on every open, so an already-current file must
// open fast however many items it holds. Generates catalogues of 100,000 and 500,000 items and prints
// the open time (open_database + ensure_catalog_schema) as a ratio against a bare sqlite3_open with
// PRAGMA quick_check of the same file (plus the collation the schema needs), and the time of the first
// upgrade of an older file.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "catalog/database.h"
#include "catalog/schema.h"
#include "core/uuid.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void remove_catalogue(const fs::path& path) {
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path.string() + suffix);
}

// A current catalogue with `count` items spread over folders, a few collections and some audio files.
void generate_catalogue(const fs::path& path, int count) {
  remove_catalogue(path);
  auto db = lumora::open_database(path.string()).value();
  lumora::ensure_catalog_schema(db);
  std::mt19937 rng(7);
  lumora::db::Transaction tx(db);
  lumora::db::Statement insert(
      db,
      "INSERT INTO assets(asset_uuid, path, filename, extension, file_size, modified_at, "
      "imported_at, captured_at, rating, camera_make, gps_latitude, gps_longitude, "
      "location_name) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?6, ?6, ?7, ?8, ?9, ?10, ?11)");
  static const char* kExtensions[] = {"jpg", "jpg", "jpg", "heic", "png", "mp4", "mov", "mp3", "flac"};
  for (int i = 0; i < count; ++i) {
    std::string ext = kExtensions[rng() % 9];
    std::string name = "IMG_" + std::to_string(i) + "." + ext;
    std::string path_text =
        "/home/nutzer/Bilder/" + std::to_string(2000 + i % 25) + "/" + std::to_string(i % 400) + "/" + name;
    bool audio = ext == "mp3" || ext == "flac";
    bool located = !audio && rng() % 3 == 0;
    insert.bind_all(lumora::new_uuid_string(), path_text, name, ext,
                    static_cast<std::int64_t>(rng() % 9000000), static_cast<std::int64_t>(1500000000 + i),
                    static_cast<std::int64_t>(rng() % 6),
                    audio ? std::optional<std::string>() : std::optional<std::string>("Canon"),
                    located ? std::optional<double>(50.0 + (rng() % 1000) / 1000.0) : std::nullopt,
                    located ? std::optional<double>(7.0 + (rng() % 1000) / 1000.0) : std::nullopt,
                    located ? std::optional<std::string>("Köln") : std::nullopt);
    insert.run();
    insert.reset();
  }
  db.exec("INSERT INTO nodes(id, name, created_at) VALUES(1, 'Urlaub', 1), (2, 'Familie', 1)");
  db.exec(
      "INSERT INTO node_assets(node_id, asset_id, added_at, position) "
      "SELECT 1 + id % 2, id, id, id / 2 FROM assets WHERE id % 50 = 0");
  tx.commit();
  db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

// The same file as an older version left it: no identities, no search table, no one-shot flags.
void make_old(const fs::path& path) {
  auto db = lumora::open_database(path.string()).value();
  db.exec(
      "DROP TRIGGER assets_ai; DROP TRIGGER assets_ad; DROP TRIGGER assets_au; DROP TABLE asset_search;"
      "DROP INDEX idx_assets_uuid; UPDATE assets SET asset_uuid=NULL;"
      "DELETE FROM catalog_meta WHERE key NOT IN ('name', 'cache_id');");
  db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

double open_with_schema(const fs::path& path) {
  auto start = Clock::now();
  {
    auto db = lumora::open_database(path.string()).value();
    lumora::ensure_catalog_schema(db);
  }
  return seconds_since(start);
}

double bare_open_quick_check(const fs::path& path) {
  auto start = Clock::now();
  sqlite3* raw = nullptr;
  sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
  lumora::db::Connection db(raw);
  lumora::register_natural_filename_collation(raw);  // the schema names it; SQLite refuses the file without
  auto result = lumora::db::query_text(db, "PRAGMA quick_check");
  if (result != "ok") std::fprintf(stderr, "quick_check: %s\n", result.value_or("?").c_str());
  return seconds_since(start);
}

double median_of_five(double (*run)(const fs::path&), const fs::path& path) {
  std::vector<double> times;
  for (int i = 0; i < 5; ++i) times.push_back(run(path));
  std::sort(times.begin(), times.end());
  return times[2];
}

}  // namespace

int main() {
  fs::path path = fs::temp_directory_path() / "lumora-bench-catalog-open.sqlite3";
  for (int count : {100000, 500000}) {
    generate_catalogue(path, count);
    open_with_schema(path);  // warm the page cache for both contenders alike
    double current = median_of_five(open_with_schema, path);
    double bare = median_of_five(bare_open_quick_check, path);
    std::printf("%7d items: current catalogue opens in %.3f s; bare open + quick_check %.3f s; ratio %.2f\n",
                count, current, bare, current / bare);

    make_old(path);
    double upgrade = open_with_schema(path);
    double after = median_of_five(open_with_schema, path);
    std::printf(
        "%7d items: first upgrade of an older file %.3f s (ratio %.2f); the next open %.3f s (ratio %.2f)\n",
        count, upgrade, upgrade / bare, after, after / bare);
  }
  remove_catalogue(path);
  return 0;
}
