// The three trees of the source pane on a generated catalogue of 1,000,000 assets in 10,000 folders,
// called through the real command table as the page calls them: list_folders, list_time_buckets and
// list_location_buckets, each beside the one plain grouped SQLite query that yields the same counts
// (per folder, per day, per place text), as a ratio. The counts are checked against each other, not
// assumed. `--assets N` for another size, `--keep` to keep the generated file.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <random>
#include <string>

#include "bench_commands.h"
#include "browse/location_scope.h"
#include "browse/location_tree.h"
#include "catalog/catalog_state.h"
#include "catalog/database.h"
#include "catalog/schema.h"
#include "framework/headless_runtime.h"
#include "shell/command.h"
#include "shell/dispatcher.h"

namespace {

using namespace lumora;

double best_ms(const std::function<void()>& work) { return bench::best_ms(work, 3); }

constexpr int kFolders = 10000;

// Assets spread over 100 years-folders × 100 subfolders below one source folder, dates over 30 years,
// a few hundred places as addresses or coarse names, every 101st item trashed.
void generate(const std::string& path, int assets) {
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
  auto db = open_database(path).value();
  ensure_catalog_schema(db);
  std::mt19937 rng(7);
  const char* countries[] = {"Deutschland", "Frankreich", "Italien", "Spanien", "Österreich"};
  db::Transaction tx(db);
  db.exec("INSERT INTO roots(path, display_name) VALUES('/home/nutzer/Bilder', 'Bilder')");
  db::Statement insert(
      db,
      "INSERT INTO assets(id, asset_uuid, path, filename, extension, file_size, modified_at, "
      "imported_at, captured_at, location_address, location_name, trash_original_path) "
      "VALUES(?1, lower(hex(randomblob(16))), ?2, ?3, 'jpg', 1000, ?4, 1700000000, ?5, ?6, ?7, ?8)");
  for (int i = 1; i <= assets; ++i) {
    int folder = i % kFolders;
    std::string name = "IMG_" + std::to_string(i) + ".jpg";
    std::string file = "/home/nutzer/Bilder/Reihe " + std::to_string(folder / 100) + "/Ordner " +
                       std::to_string(folder % 100) + "/" + name;
    insert.reset();
    insert.bind(1, std::int64_t{i}).bind(2, file).bind(3, name);
    insert.bind(4, std::int64_t(1000000000 + rng() % 900000000));
    if (i % 9 != 0) insert.bind(5, std::int64_t(1000000000 + rng() % 900000000));
    std::string country = countries[rng() % 5];
    std::string town = "Ort " + std::to_string(rng() % 80);
    switch (i % 4) {
      case 0:
        insert.bind(6, "Europa › " + country + " › Region " + std::to_string(rng() % 6) + " › " + town);
        break;
      case 1:
        insert.bind(7, town + ", " + country);
        break;
      case 2:
        insert.bind(6, "Straße " + std::to_string(rng() % 50) + ", " + town + ", " + country);
        break;
      default:
        break;
    }
    if (i % 101 == 0) insert.bind(8, "/home/nutzer/Bilder/alt/" + name);
    insert.run();
  }
  tx.commit();
  db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

using bench::Commands;

void report(int assets, const char* what, double ours, double plain, bool same) {
  std::printf("%9d  %-24s ours %8.1f ms  plain %8.1f ms  ratio %5.2f%s\n", assets, what, ours, plain,
              ours / plain, same ? "" : "  COUNTS DIFFER");
}

}  // namespace

int main(int argc, char** argv) {
  int assets = 1000000;
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--keep") keep = true;
    if (a == "--assets" && i + 1 < argc) assets = std::stoi(argv[++i]);
  }
  std::string path =
      (std::filesystem::temp_directory_path() / ("lumora-bench-trees-" + std::to_string(assets) + ".sqlite3"))
          .string();
  if (!std::filesystem::exists(path)) {
    auto start = std::chrono::steady_clock::now();
    generate(path, assets);
    std::printf("%9d  generated in %.1f s\n", assets,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  Commands commands(path);
  auto conn = open_database(path).value();
  commands.call("list_folders");  // warm the file cache for both sides

  // Folders: the plain query counts media per folder that holds them; every generated medium lies in a
  // leaf folder, so those counts are the leaves' entries of the tree.
  Json folders;
  std::map<std::string, std::int64_t> plain_folders;
  double o = best_ms([&] { folders = commands.call("list_folders"); });
  double p = best_ms([&] {
    plain_folders.clear();
    db::Statement s(conn,
                    "SELECT rtrim(path, replace(path, '/', '')) AS folder, COUNT(*) FROM assets "
                    "WHERE trash_original_path IS NULL GROUP BY folder");
    while (s.step()) plain_folders[s.text(0)] = s.int64(1);
  });
  bool same = !plain_folders.empty();
  for (const auto& f : folders) {
    auto at = plain_folders.find(f["path"].get<std::string>() + "/");
    if (at != plain_folders.end() && at->second != f["asset_count"].get<std::int64_t>()) same = false;
  }
  same = same && folders.size() == plain_folders.size() + 100 + 1 + 1;  // + row folders, root, trash
  report(assets, "list_folders", o, p, same);

  // Time: the days of the tree against the plain grouping by local day.
  Json times;
  std::map<std::string, std::int64_t> plain_days;
  o = best_ms([&] { times = commands.call("list_time_buckets"); });
  p = best_ms([&] {
    plain_days.clear();
    db::Statement s(
        conn,
        "SELECT strftime('%Y-%m-%d', COALESCE(captured_at, modified_at), 'unixepoch', 'localtime'), "
        "COUNT(*) FROM assets WHERE trash_original_path IS NULL GROUP BY 1");
    while (s.step()) plain_days[s.text(0)] = s.int64(1);
  });
  std::map<std::string, std::int64_t> our_days;
  for (const auto& b : times) {
    if (b["level"] == "day") our_days[b["key"]] = b["asset_count"];
  }
  report(assets, "list_time_buckets", o, p, our_days == plain_days);

  // Places: the plain grouping by place text; its rows folded by their levels must give the buckets.
  Json places;
  std::map<std::string, std::int64_t> plain_places;
  o = best_ms([&] { places = commands.call("list_location_buckets"); });
  std::vector<std::tuple<std::string, std::string, std::int64_t>> rows;
  p = best_ms([&] {
    rows.clear();
    db::Statement s(
        conn,
        "SELECT trim(COALESCE(location_address, '')), trim(COALESCE(location_name, '')), COUNT(*) "
        "FROM assets WHERE trash_original_path IS NULL GROUP BY 1 COLLATE NOCASE, 2 COLLATE NOCASE");
    while (s.step()) rows.emplace_back(s.text(0), s.text(1), s.int64(2));
  });
  for (const auto& [address, name, n] : rows) {
    auto levels = browse::location_levels(address, name);
    for (std::size_t i = 1; i <= levels.size(); ++i)
      plain_places[browse::location_bucket_key(levels, i)] += n;
  }
  std::map<std::string, std::int64_t> our_places;
  for (const auto& b : places) our_places[b["key"]] = b["asset_count"];
  report(assets, "list_location_buckets", o, p, our_places == plain_places);

  if (!keep) {
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
  }
  return 0;
}
