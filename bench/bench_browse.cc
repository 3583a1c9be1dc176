// The asset queries of the grid over a generated catalogue of 1,000,000 assets: the first page of 200
// for every sort key, a deep page, a count, a search word and a selection-order page of 20,000 ids,
// each printed as a ratio against the plainest SQLite query that gives the same ids.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "browse/asset_listing.h"
#include "browse/asset_query.h"
#include "catalog/asset_record.h"
#include "catalog/database.h"
#include "catalog/schema.h"

namespace {

using lumora::browse::AssetScope;
namespace db = lumora::db;

constexpr int kAssets = 1000000;

void generate(db::Connection& conn) {
  std::mt19937 rng(11);
  const char* stems[] = {"IMG_", "DSC", "PXL_2024", "Urlaub ", "Track ", "clip"};
  const char* exts[] = {"jpg", "JPG", "heic", "png", "mp3", "flac", "mov", "mp4"};
  db::Transaction tx(conn);
  db::Statement asset(
      conn,
      "INSERT INTO assets(id, path, filename, extension, file_size, modified_at, imported_at, "
      "captured_at, width, height, rating, trash_original_path) VALUES(?,?,?,?,?,?,?,?,?,?,?,?)");
  db::Statement tags(conn,
                     "INSERT INTO audio_metadata(asset_id, title, duration, indexed_at) VALUES(?,?,?,1)");
  for (int i = 1; i <= kAssets; ++i) {
    std::string ext = exts[rng() % 8];
    std::string name = std::string(stems[rng() % 6]) + std::to_string(rng() % 100000) + "." + ext;
    std::string path = "/home/nutzer/Bilder/" + std::to_string(2000 + i % 25) + "/Ordner " +
                       std::to_string(i % 997) + "/" + std::to_string(i) + "-" + name;
    bool trashed = i % 101 == 0;
    asset.bind_all(std::int64_t{i}, path, name, ext, std::int64_t(rng() % 50000000),
                   std::int64_t(1500000000 + rng() % 300000000), std::int64_t(1700000000 + rng() % 1000),
                   std::int64_t(1400000000 + rng() % 300000000), std::int64_t(640 + rng() % 6000),
                   std::int64_t(480 + rng() % 4000), std::int64_t(rng() % 6));
    if (trashed) {
      asset.bind(12, path);
    } else {
      asset.bind(12, nullptr);
    }
    if (i % 7 == 0) asset.bind(8, nullptr);
    asset.run();
    asset.reset();
    if (ext == "mp3" || ext == "flac") {
      tags.bind_all(std::int64_t{i}, "Lied " + std::to_string(rng() % 5000),
                    std::to_string(rng() % 10) + ":" + std::to_string(10 + rng() % 50));
      tags.run();
      tags.reset();
    }
  }
  tx.commit();
  // No ANALYZE: a user's catalogue has no statistics either, and the planner must still find the
  // order indexes.
}

// Best of a few runs, in milliseconds.
double best_ms(const std::function<void()>& work, int runs = 5) {
  double best = 1e18;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    work();
    best = std::min(
        best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

std::string g_catalog_path;

// What the list_assets command does, connection included.
std::vector<std::int64_t> ours_page(db::Connection&, const AssetScope& scope, const std::string& key,
                                    std::int64_t limit, std::int64_t offset) {
  auto page = lumora::browse::list_assets_page(g_catalog_path, scope, key, limit, offset);
  if (!page) throw lumora::Error(page.error_message());
  std::vector<std::int64_t> ids;
  for (const auto& record : *page) ids.push_back(record.id);
  return ids;
}

// Steps the statement and reads every column of every row, as a caller that wants whole rows must.
std::vector<std::int64_t> plain_ids(db::Connection& conn, const std::string& sql,
                                    const std::vector<std::string>& text_params = {}) {
  db::Statement statement(conn, sql);
  for (std::size_t i = 0; i < text_params.size(); ++i)
    statement.bind(static_cast<int>(i + 1), text_params[i]);
  std::vector<std::int64_t> ids;
  std::size_t bytes = 0;
  while (statement.step()) {
    ids.push_back(statement.int64(0));
    for (int c = 1; c < statement.column_count(); ++c) {
      if (sqlite3_column_type(statement.handle(), c) == SQLITE_TEXT) bytes += statement.text(c).size();
    }
  }
  benchmark::DoNotOptimize(bytes);
  return ids;
}

// The plain query for whole rows: the asset row and its audio tags, nothing computed.
constexpr std::string_view kPlainRows =
    "SELECT a.*, am.* FROM assets a LEFT JOIN audio_metadata am ON am.asset_id=a.id";

void report(const std::string& label, double ours, double plain, bool same) {
  std::printf("%-34s ours %9.2f ms  plain %9.2f ms  ratio %6.2f%s\n", label.c_str(), ours, plain,
              ours / plain, same ? "" : "  (DIFFERENT ANSWER)");
}

// The same order without the builder, on the assets table alone where the key allows it.
std::string plain_order(std::string_view key) {
  struct Entry {
    std::string_view key, order;
  };
  static const Entry entries[] = {
      {"captured_desc", "COALESCE(a.captured_at, a.modified_at) DESC, a.id DESC"},
      {"captured_asc", "COALESCE(a.captured_at, a.modified_at), a.id"},
      {"modified_asc", "a.modified_at, a.id"},
      {"name_asc", "a.filename COLLATE NATURAL_FILENAME, a.id"},
      {"name_desc", "a.filename COLLATE NATURAL_FILENAME DESC, a.id DESC"},
      {"folder_asc", "a.path COLLATE NOCASE, a.id"},
      {"folder_desc", "a.path COLLATE NOCASE DESC, a.id DESC"},
      {"extension_asc", "a.extension COLLATE NOCASE, a.filename COLLATE NOCASE, a.id"},
      {"extension_desc", "a.extension COLLATE NOCASE DESC, a.filename COLLATE NOCASE DESC, a.id DESC"},
      {"imported_desc", "a.imported_at DESC, a.id DESC"},
      {"imported_asc", "a.imported_at, a.id"},
      {"rating_desc", "a.rating DESC, a.modified_at DESC, a.id DESC"},
      {"rating_asc", "a.rating, a.modified_at, a.id"},
      {"format_size_asc", "COALESCE(a.width * a.height, -1), a.id"},
      {"format_size_desc", "COALESCE(a.width * a.height, -1) DESC, a.id DESC"},
      {"file_size_asc", "a.file_size, a.id"},
      {"file_size_desc", "a.file_size DESC, a.id DESC"},
      {"manual_desc", "a.modified_at, a.id"},
  };
  for (const auto& e : entries) {
    if (e.key == key) return std::string(e.order);
  }
  return "a.modified_at DESC, a.id DESC";
}

void run_all(db::Connection& conn) {
  // Every command opens its own connection; this is the part of each "ours" figure below that is no query.
  double open = best_ms([] { lumora::open_database(g_catalog_path).value(); });
  std::printf("%-34s %9.2f ms (included in every \"ours\" page figure)\n", "open_database", open);
  AssetScope all;
  for (auto key : lumora::browse::kSortKeys) {
    std::string k(key);
    std::string plain_sql;
    if (k.starts_with("track_title") || k.starts_with("duration")) {
      auto built = lumora::browse::build_asset_query("a.id", all, k, 200, std::nullopt).value();
      plain_sql = std::string(kPlainRows) + " WHERE a.trash_original_path IS NULL ORDER BY " +
                  built.sql.substr(built.sql.find(" ORDER BY ") + 10,
                                   built.sql.find(" LIMIT ") - built.sql.find(" ORDER BY ") - 10) +
                  " LIMIT 200";
    } else {
      plain_sql = std::string(kPlainRows) + " WHERE a.trash_original_path IS NULL ORDER BY " +
                  plain_order(k) + " LIMIT 200";
    }
    std::vector<std::int64_t> ours, plain;
    double o = best_ms([&] { ours = ours_page(conn, all, k, 200, 0); }, 3);
    double p = best_ms([&] { plain = plain_ids(conn, plain_sql); }, 3);
    report("first page " + k, o, p, ours == plain);
  }

  std::vector<std::int64_t> ours, plain;
  double o = best_ms([&] { ours = ours_page(conn, all, "modified_desc", 200, 500000); }, 3);
  double p = best_ms(
      [&] {
        plain =
            plain_ids(conn, std::string(kPlainRows) +
                                " WHERE a.trash_original_path IS NULL ORDER BY a.modified_at DESC, a.id DESC "
                                "LIMIT 200 OFFSET 500000");
      },
      3);
  report("deep page at 500,000", o, p, ours == plain);

  std::int64_t count_ours = 0, count_plain = 0;
  o = best_ms([&] {
    auto q =
        lumora::browse::build_asset_query("COUNT(*)", all, std::nullopt, std::nullopt, std::nullopt).value();
    auto s = lumora::browse::prepare_asset_query(conn, q);
    s.step();
    count_ours = s.int64(0);
  });
  p = best_ms([&] {
    count_plain = plain_ids(conn, "SELECT COUNT(*) FROM assets WHERE trash_original_path IS NULL")[0];
  });
  report("count", o, p, count_ours == count_plain);

  AssetScope word;
  word.query = "urlaub";
  o = best_ms([&] { ours = ours_page(conn, word, "modified_desc", 200, 0); }, 3);
  p = best_ms(
      [&] {
        plain = plain_ids(
            conn,
            std::string(kPlainRows) +
                " WHERE (a.filename LIKE ?1 OR a.path LIKE ?1) AND a.trash_original_path IS NULL ORDER BY "
                "a.modified_at DESC, a.id DESC LIMIT 200",
            {"%urlaub%"});
      },
      3);
  report("search word, first page", o, p, ours == plain);

  AssetScope selection;
  selection.asset_ids = std::vector<std::int64_t>();
  std::mt19937 rng(3);
  std::string values;
  for (int i = 0; i < 20000; ++i) {
    std::int64_t id = 1 + static_cast<std::int64_t>(rng() % kAssets);
    selection.asset_ids->push_back(id);
    values += (i ? ",(" : "(") + std::to_string(i) + "," + std::to_string(id) + ")";
  }
  conn.exec("CREATE TEMP TABLE picked(pos INTEGER, id INTEGER)");
  conn.exec("INSERT INTO picked VALUES " + values);
  conn.exec("CREATE INDEX temp.picked_id ON picked(id, pos)");
  o = best_ms([&] { ours = ours_page(conn, selection, "selection_order", 200, 0); }, 3);
  p = best_ms(
      [&] {
        plain = plain_ids(
            conn,
            "SELECT a.*, am.* FROM assets a JOIN (SELECT id, MIN(pos) AS pos FROM picked GROUP BY id) p ON "
            "p.id=a.id LEFT JOIN audio_metadata am ON am.asset_id=a.id WHERE a.trash_original_path IS NULL "
            "ORDER BY p.pos, a.id LIMIT 200");
      },
      3);
  report("selection order, 20,000 ids", o, p, ours == plain);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  benchmark::Initialize(&argc, argv);
  auto path = std::filesystem::temp_directory_path() / "lumora-bench-browse.sqlite3";
  // --keep leaves the generated file for the next run, which then reuses it.
  bool keep = argc > 1 && std::string(argv[1]) == "--keep";
  bool reuse = keep && std::filesystem::exists(path);
  if (!reuse) {
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);
  }
  g_catalog_path = path.string();
  auto conn = lumora::open_database(path.string()).value();
  lumora::ensure_catalog_schema(conn);
  if (!reuse) {
    auto start = std::chrono::steady_clock::now();
    generate(conn);
    std::printf("generated %d assets in %.1f s\n", kAssets,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  run_all(conn);
  if (!keep) {
    conn = db::Connection();
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);
  }
  return 0;
}
