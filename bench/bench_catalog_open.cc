// Opening a catalogue: the schema check and upgrade run on every open, so an already-current file must
// open fast however many items it holds. On generated catalogues of 100,000, 300,000 and 1,000,000
// items (or the sizes given) it prints the open time (open_database + ensure_catalog_schema) as a ratio
// against a bare sqlite3_open_v2 that reads the schema (the least any connection to the file does before its
// first query), then the first open of the same file as an older version left it (no identity or sort-key
// columns, no search table, no one-shot flags), and the identity fill of that open on its own. The fill is
// also timed on a file of the current layout whose unique identity column holds no identities, where every
// row also moves in the column's index, and so is the fill of the trigram index over file names.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

// The same file as an older version left it: no search table, no one-shot flags, and an assets table
// without the columns that came later (the identity and the browser's sort keys, which the upgrade's
// column back-fill adds at the end, the identity without its unique constraint) and without the
// indexes on them. The table is copied into that layout with its other indexes, SQLite's own way of
// changing a table's columns.
void make_old(const std::string& path) {
  auto db = lumora::open_database(path).value();
  db.exec(
      "DROP TRIGGER assets_ai; DROP TRIGGER assets_ad; DROP TRIGGER assets_au; DROP TABLE asset_search;"
      "DROP TRIGGER assets_name_trigram_ai; DROP TRIGGER assets_name_trigram_ad; DROP TRIGGER "
      "assets_name_trigram_au; DROP TABLE asset_file_name_trigrams;"
      "DELETE FROM catalog_meta WHERE key NOT IN ('name', 'cache_id');");
  std::string table = lumora::db::query_text(db, "SELECT sql FROM sqlite_master WHERE name='assets'").value();
  auto cut = [&](const std::string& part) {
    auto at = table.find(part);
    if (at == std::string::npos) std::abort();  // the generator's layout changed: mend this copy
    table.erase(at, part.size());
  };
  cut("  asset_uuid TEXT UNIQUE,\n");
  cut(", track_title_sort TEXT, duration_sort INTEGER");
  const std::string head = "CREATE TABLE assets";
  if (!table.starts_with(head)) std::abort();
  table.replace(0, head.size(), "CREATE TABLE assets_older");
  const std::string later = "('asset_uuid', 'track_title_sort', 'duration_sort')";
  std::vector<std::string> indexes;
  {
    lumora::db::Statement s(db,
                            "SELECT sql FROM sqlite_master WHERE tbl_name='assets' AND type='index' "
                            "AND sql IS NOT NULL AND instr(sql, 'asset_uuid')=0 "
                            "AND instr(sql, 'track_title_sort')=0 AND instr(sql, 'duration_sort')=0");
    while (s.step()) indexes.push_back(s.text(0));
  }
  std::string columns;
  {
    lumora::db::Statement s(db, "SELECT name FROM pragma_table_info('assets') WHERE name NOT IN " + later);
    while (s.step()) columns += (columns.empty() ? "" : ",") + s.text(0);
  }
  db.exec("PRAGMA foreign_keys=OFF");
  lumora::db::Transaction tx(db);
  db.exec(table);
  db.exec("INSERT INTO assets_older(" + columns + ") SELECT " + columns + " FROM assets");
  db.exec("DROP TABLE assets; ALTER TABLE assets_older RENAME TO assets");
  for (const auto& index : indexes) db.exec(index);
  tx.commit();
  db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

// The same file in the current layout with every identity emptied.
void empty_identities(const std::string& path) {
  auto db = lumora::open_database(path).value();
  db.exec("UPDATE assets SET asset_uuid=NULL");
  db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

// A fresh copy of `from` at `to`, so each contender starts from the same file.
void copy_catalog(const std::string& from, const std::string& to) {
  lumora::bench::remove_catalog_files(to);
  fs::copy_file(from, to);
}

// The fill of fill_asset_identities on a copy of `from`, against one plain UPDATE of a copy giving every
// item SQLite's own random text with the same cache, the least such a fill can cost on that file. The
// column is added first where the file lacks it, as the upgrade's column back-fill does.
void time_fill(const std::string& from, const std::string& work, int count, const char* what) {
  auto prepare = [&] {
    copy_catalog(from, work);
    auto db = lumora::open_database(work).value();
    lumora::add_missing_columns(db, "assets", lumora::asset_added_columns());
    return db;
  };
  double fill = 0, plain = 0;
  {
    auto db = prepare();
    auto start = Clock::now();
    lumora::fill_asset_identities(db);
    fill = ms_since(start);
  }
  {
    auto db = prepare();
    db.exec("PRAGMA cache_size=-262144");
    auto start = Clock::now();
    db.exec("UPDATE assets SET asset_uuid=lower(hex(randomblob(16)))");
    plain = ms_since(start);
  }
  std::printf("%8d items: identities for every item %s %8.0f ms; one plain UPDATE %6.0f ms; ratio %.2f\n",
              count, what, fill, plain, fill / plain);
}

// The trigram index's share of the first open: its fill on a copy of the current file without it,
// against the same fill as one plain statement (the least it can cost), and its size in the file.
void time_trigram_fill(const std::string& from, const std::string& work, int count) {
  double ours = 0, plain = 0;
  for (bool plain_fill : {false, true}) {
    copy_catalog(from, work);
    auto db = lumora::open_database(work).value();
    db.exec(
        "DROP TRIGGER assets_name_trigram_ai; DROP TRIGGER assets_name_trigram_ad; DROP TRIGGER "
        "assets_name_trigram_au; DROP TABLE asset_file_name_trigrams;");
    auto start = Clock::now();
    if (plain_fill) {
      db.exec(
          "CREATE VIRTUAL TABLE asset_file_name_trigrams USING fts5(filename, name, content='', "
          "tokenize='trigram', detail=none); INSERT INTO asset_file_name_trigrams(rowid, filename) SELECT "
          "id, filename FROM assets");
      plain = ms_since(start);
    } else {
      lumora::ensure_substring_index(db);
      ours = ms_since(start);
    }
  }
  auto db = lumora::open_database(from).value();
  double index_mb = static_cast<double>(lumora::db::query_int(db,
                                                              "SELECT SUM(pgsize) FROM dbstat WHERE name "
                                                              "LIKE 'asset_file_name_trigrams%'")
                                            .value_or(0)) /
                    1e6;
  double file_mb = static_cast<double>(fs::file_size(from)) / 1e6;
  std::printf(
      "%8d items: trigram index filled in %8.0f ms; one plain rebuild %6.0f ms; ratio %.2f; %.0f MB of the "
      "file's %.0f MB\n",
      count, ours, plain, ours / plain, index_mb, file_mb);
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

// Arguments: the sizes to measure (default 100000 300000 1000000).
int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {100000, 300000, 1000000};
  std::string path = (fs::temp_directory_path() / "lumora-bench-catalog-open.sqlite3").string();
  std::string work = path + ".work";
  for (int count : sizes) {
    lumora::bench::generate_catalog(path, count);
    open_with_schema(path);  // warm the page cache for both contenders alike
    double current = median_of_five(open_with_schema, path);
    double bare = median_of_five(bare_open_schema_read, path);
    std::printf(
        "%8d items: current catalogue opens in %8.2f ms; bare open + schema read %6.2f ms; ratio %.2f\n",
        count, current, bare, current / bare);

    time_trigram_fill(path, work, count);
    std::string old_copy = path + ".older", current_copy = path + ".current";
    copy_catalog(path, current_copy);
    empty_identities(current_copy);
    make_old(path);
    copy_catalog(path, old_copy);
    double upgrade = open_with_schema(path);
    double after = median_of_five(open_with_schema, path);
    std::printf("%8d items: first open of the older file %8.0f ms; the next open %6.2f ms (ratio %.2f)\n",
                count, upgrade, after, after / bare);

    time_fill(old_copy, work, count, "(older file)  ");
    time_fill(current_copy, work, count, "(unique column)");
    lumora::bench::remove_catalog_files(old_copy);
    lumora::bench::remove_catalog_files(current_copy);
  }
  lumora::bench::remove_catalog_files(work);
  lumora::bench::remove_catalog_files(path);
  return 0;
}
