// Opening a catalogue: the schema check and upgrade run on every open, so an already-current file must
// open fast however many items it holds. On generated catalogues of 100,000, 300,000 and 1,000,000
// items it prints the open time (open_database + ensure_catalog_schema) as a ratio against a bare
// sqlite3_open_v2 that reads the schema (the least any connection to the file does before its first
// query), then the first open of the same file as an older version left it (no identities, no search
// table, no one-shot flags), and the identity fill of that open on its own.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "catalog/database.h"
#include "catalog/schema.h"
#include "catalog/upgrade.h"
#include "catalog_generator.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The same file as an older version left it: no identities, no search table, no one-shot flags.
void make_old(const std::string& path) {
  auto db = lumora::open_database(path).value();
  db.exec(
      "DROP TRIGGER assets_ai; DROP TRIGGER assets_ad; DROP TRIGGER assets_au; DROP TABLE asset_search;"
      "DROP INDEX idx_assets_uuid; UPDATE assets SET asset_uuid=NULL;"
      "DELETE FROM catalog_meta WHERE key NOT IN ('name', 'cache_id');");
  db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

double open_with_schema(const std::string& path) {
  auto start = Clock::now();
  {
    auto db = lumora::open_database(path).value();
    lumora::ensure_catalog_schema(db);
  }
  return ms_since(start);
}

double bare_open_schema_read(const std::string& path) {
  auto start = Clock::now();
  sqlite3* raw = nullptr;
  sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
  lumora::db::Connection db(raw);
  lumora::register_natural_filename_collation(raw);  // the schema names it; SQLite refuses the file without
  if (lumora::db::query_int(db, "SELECT COUNT(*) FROM sqlite_master").value_or(0) == 0) std::abort();
  return ms_since(start);
}

double median_of_five(double (*run)(const std::string&), const std::string& path) {
  std::vector<double> times;
  for (int i = 0; i < 5; ++i) times.push_back(run(path));
  std::sort(times.begin(), times.end());
  return times[2];
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::string path = (fs::temp_directory_path() / "lumora-bench-catalog-open.sqlite3").string();
  for (int count : {100000, 300000, 1000000}) {
    lumora::bench::generate_catalog(path, count);
    open_with_schema(path);  // warm the page cache for both contenders alike
    double current = median_of_five(open_with_schema, path);
    double bare = median_of_five(bare_open_schema_read, path);
    std::printf(
        "%8d items: current catalogue opens in %8.2f ms; bare open + schema read %6.2f ms; ratio %.2f\n",
        count, current, bare, current / bare);

    make_old(path);
    double upgrade = open_with_schema(path);
    double after = median_of_five(open_with_schema, path);
    std::printf("%8d items: first open of the older file %8.0f ms; the next open %6.2f ms (ratio %.2f)\n",
                count, upgrade, after, after / bare);

    make_old(path);
    {
      auto db = lumora::open_database(path).value();
      auto start = Clock::now();
      lumora::fill_asset_identities(db);
      double fill = ms_since(start);
      // The plain side: one UPDATE giving every item SQLite's own random text, the least such a fill
      // can cost on this file.
      db.exec("UPDATE assets SET asset_uuid=NULL");
      start = Clock::now();
      db.exec("UPDATE assets SET asset_uuid=lower(hex(randomblob(16)))");
      double plain = ms_since(start);
      std::printf("%8d items: identities for every item %8.0f ms; one plain UPDATE %6.0f ms; ratio %.2f\n",
                  count, fill, plain, fill / plain);
    }
  }
  lumora::bench::remove_catalog_files(path);
  return 0;
}
