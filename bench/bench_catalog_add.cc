// Adding a catalogue of 100,000 items into an active catalogue of 100,000 items through the add's
// own code path (copy, conflict check, merge), printing the total time and the longest time the merge
// held the write lock, beside a plain INSERT … SELECT of the same rows from the attached file into a
// copy of the active catalogue. `--assets N` for another size.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "catalog/catalog_add.h"
#include "catalog/catalog_state.h"
#include "catalog/database.h"
#include "catalog/schema.h"
#include "framework/headless_runtime.h"

namespace {

using namespace lumora;
namespace fs = std::filesystem;

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Items below `prefix`, in 1,000 folders, with tags for every tenth and three collections.
void fill(const std::string& path, const std::string& prefix, int assets) {
  auto db = open_database(path).value();
  ensure_catalog_schema(db);
  db::Transaction tx(db);
  db::Statement insert(
      db,
      "INSERT INTO assets(asset_uuid, path, filename, extension, file_size, modified_at, imported_at, "
      "captured_at, rating, keywords) VALUES(lower(hex(randomblob(16))), ?1, ?2, 'jpg', 1000, ?3, "
      "1700000000, ?3, ?4, ?5)");
  for (int i = 0; i < assets; ++i) {
    std::string name = "IMG_" + std::to_string(i) + ".jpg";
    insert.reset();
    insert.bind(1, prefix + "/Ordner " + std::to_string(i % 1000) + "/" + name).bind(2, name);
    insert.bind(3, std::int64_t(1500000000 + i)).bind(4, std::int64_t(i % 6));
    insert.bind(5, i % 3 == 0 ? "Urlaub, See" : "");
    insert.run();
  }
  db.exec("INSERT INTO nodes(name, created_at) VALUES('Urlaub', 1), ('Familie', 1), ('Best of', 1)");
  db.exec(
      "INSERT INTO node_assets(node_id, asset_id, added_at) SELECT 1 + id % 3, id, 1 FROM assets WHERE id % "
      "20 = 0");
  tx.commit();
  db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

}  // namespace

int main(int argc, char** argv) {
  int assets = 100000;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--assets" && i + 1 < argc) assets = std::stoi(argv[++i]);
  }
  std::string folder =
      (fs::temp_directory_path() / ("lumora-bench-add-" + std::to_string(::getpid()))).string();
  fs::create_directories(folder);
  auto state = CatalogState::for_app_data_dir(folder);
  fs::create_directories(state->catalog_caches_dir);
  std::string incoming = folder + "/Zweiter.sqlite3";
  fill(state->db_path, "/home/nutzer/Bilder", assets);
  fill(incoming, "/home/nutzer/Andere", assets);
  std::string plain_target = folder + "/plain.sqlite3";
  fs::copy_file(state->db_path, plain_target);

  framework::HeadlessRuntime app({folder, folder, folder, ""});
  app.manage<CatalogState>(state);
  MergeTiming timing;
  auto start = std::chrono::steady_clock::now();
  auto added = add_catalog_file(app, *state, incoming, &timing);
  double total = ms_since(start);
  if (!added) {
    std::fprintf(stderr, "add failed: %s\n", added.error_message().c_str());
    return 1;
  }

  auto db = open_database(plain_target).value();
  db::execute(db, "ATTACH DATABASE ?1 AS incoming", incoming);
  start = std::chrono::steady_clock::now();
  db.exec(
      "BEGIN IMMEDIATE; INSERT INTO main.assets(asset_uuid, path, filename, extension, file_size, "
      "modified_at, "
      "imported_at, captured_at, rating, keywords) SELECT asset_uuid, path, filename, extension, file_size, "
      "modified_at, imported_at, captured_at, rating, keywords FROM incoming.assets; COMMIT;");
  double plain = ms_since(start);
  std::printf(
      "%9d + %d items: add %8.1f ms total, write lock %8.1f ms; plain INSERT … SELECT %8.1f ms; "
      "lock ratio %5.2f, total ratio %5.2f (%llu items, %llu collections added)\n",
      assets, assets, total, timing.write_lock_ms, plain, timing.write_lock_ms / plain, total / plain,
      static_cast<unsigned long long>(added->assets), static_cast<unsigned long long>(added->collections));
  db = db::Connection();
  fs::remove_all(folder);
  return 0;
}
