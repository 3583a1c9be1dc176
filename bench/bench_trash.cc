// Removal from the catalogue and the trash against the plain work, printed as ratios (lower is better
// for us):
//  1. removing 10,000 of 200,000 items (each with collection memberships and analysis rows) through
//     the command, which snapshots every row first, against one plain "DELETE … WHERE id IN" per 500
//     ids with the same cascades; before that every cascade's lookup is checked with EXPLAIN QUERY
//     PLAN to use an index;
//  2. trashing 5,000 catalogued files through the command against `gio trash` of 5,000 such files,
//     three rounds each in turn, medians compared.
// Usage: bench_trash [items] [removed] [trashed] (0 leaves a part out)
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "catalog/catalog_state.h"
#include "catalog/database.h"
#include "catalog/schema.h"
#include "catalog_generator.h"
#include "editing/catalog_removal.h"
#include "editing/trash.h"
#include "tool_timer.h"

namespace {

namespace fs = std::filesystem;
using lumora::bench::Clock;
using lumora::bench::seconds_since;
namespace db = lumora::db;

db::Connection open(const std::string& path) { return std::move(lumora::open_database(path)).value(); }

// The copy is flushed to the disk before either side is timed: the kernel writing back the ~200 MB
// the bench itself has just written would otherwise fall into whichever round comes first.
void copy_catalog(const std::string& from, const std::string& to) {
  lumora::bench::remove_catalog_files(to);
  fs::copy_file(from, to);
  ::sync();
}

// Every foreign key that points at assets: its table and column, and whether a lookup by it (what a
// cascade does for each deleted row) uses an index.
bool cascades_use_indexes(db::Connection& c) {
  std::vector<std::pair<std::string, std::string>> keys;
  {
    db::Statement tables(c, "SELECT name FROM sqlite_master WHERE type='table'");
    std::vector<std::string> names;
    while (tables.step()) names.push_back(tables.text(0));
    for (const auto& table : names) {
      db::Statement fk(c, "SELECT \"from\" FROM pragma_foreign_key_list(?1) WHERE \"table\"='assets'");
      fk.bind(1, table);
      while (fk.step()) keys.emplace_back(table, fk.text(0));
    }
  }
  bool all = true;
  for (const auto& [table, column] : keys) {
    db::Statement plan(c, "EXPLAIN QUERY PLAN SELECT 1 FROM \"" + table + "\" WHERE \"" + column + "\"=?1");
    std::string detail;
    while (plan.step()) detail += plan.text(3) + "; ";
    bool indexed = detail.find("USING") != std::string::npos;
    all = all && indexed;
    std::printf("  %-26s %-16s %s\n", table.c_str(), column.c_str(), detail.c_str());
  }
  return all;
}

// The rows hanging on the removed items: memberships in both collections and the analyses.
void add_dependent_rows(const std::string& path, const std::vector<std::int64_t>& ids) {
  auto c = open(path);
  db::Transaction tx(c);
  for (std::int64_t id : ids) {
    db::execute(
        c, "INSERT OR IGNORE INTO node_assets(node_id, asset_id, added_at, position) VALUES(1, ?1, 1, ?1)",
        id);
    db::execute(
        c, "INSERT OR IGNORE INTO node_assets(node_id, asset_id, added_at, position) VALUES(2, ?1, 1, ?1)",
        id);
    db::execute(c, "INSERT OR REPLACE INTO audio_loudness VALUES(?1, -14.0, -1.0, 0.0, 1, 1, 1, 1)", id);
    db::execute(c, "INSERT OR REPLACE INTO party_silence VALUES(?1, 0.5, 0.5, 1, 1, 2, 1)", id);
    db::execute(
        c, "INSERT OR REPLACE INTO folder_asset_order(folder_path, asset_id, position) VALUES('/f', ?1, ?1)",
        id);
  }
  tx.commit();
}

void removal(int items, int removed) {
  std::string base = lumora::bench::generated_catalog_path(items);
  lumora::bench::ensure_generated_catalog(base, items);
  char pattern[] = "/tmp/lumora-bench-trash-XXXXXX";
  if (!mkdtemp(pattern)) std::exit(1);
  fs::path work = pattern;
  std::vector<std::int64_t> ids;
  for (int i = 0; i < removed; ++i) ids.push_back(1 + static_cast<std::int64_t>(i) * items / removed);

  std::string prepared = (work / "prepared.sqlite3").string();
  copy_catalog(base, prepared);
  add_dependent_rows(prepared, ids);
  {
    auto c = open(prepared);
    c.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    std::printf("cascade lookups of the assets' dependent tables:\n");
    if (!cascades_use_indexes(c)) std::printf("  WARNING: a cascade scans its table\n");
  }

  double command = 0, plain = 0, lock = 0;
  const int rounds = 3;

  for (int round = 0; round < rounds; ++round) {
    auto state = lumora::CatalogState::for_app_data_dir((work / "app").string());
    fs::create_directories(state->catalog_caches_dir);
    copy_catalog(prepared, state->db_path);
    // Another writer keeps asking for the write lock meanwhile; its longest wait is the longest hold.
    std::atomic<bool> done{false};
    double longest_wait = 0;
    std::thread writer([&] {
      auto c = open(state->db_path);
      c.exec("PRAGMA busy_timeout=600000");
      while (!done) {
        auto asked = Clock::now();
        c.exec("BEGIN IMMEDIATE; COMMIT");
        longest_wait = std::max(longest_wait, seconds_since(asked));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    auto start = Clock::now();
    auto snapshots = lumora::editing::remove_assets_from_catalog(*state, ids);
    command += seconds_since(start);
    done = true;
    writer.join();
    lock = std::max(lock, longest_wait);
    if (!snapshots || snapshots->size() != ids.size()) {
      std::printf("command failed: %s\n", snapshots ? "wrong count" : snapshots.error_message().c_str());
      std::exit(1);
    }

    std::string plain_path = (work / "plain.sqlite3").string();
    copy_catalog(prepared, plain_path);
    start = Clock::now();
    {
      auto c = open(plain_path);
      db::Transaction tx(c);
      for (std::size_t at = 0; at < ids.size(); at += 500) {
        std::size_t n = std::min<std::size_t>(500, ids.size() - at);
        std::string sql = "DELETE FROM assets WHERE id IN (";
        for (std::size_t i = 0; i < n; ++i) sql += i ? ",?" : "?";
        db::Statement s(c, sql + ")");
        for (std::size_t i = 0; i < n; ++i) s.bind(static_cast<int>(i + 1), ids[at + i]);
        s.run();
      }
      tx.commit();
    }
    plain += seconds_since(start);
  }
  command /= rounds;
  plain /= rounds;
  std::printf(
      "remove %d of %d items: command %.3f s, plain DELETE %.3f s, ratio %.2f; another writer's longest "
      "wait for the write lock meanwhile %.3f s (goal under 2 s)\n",
      removed, items, command, plain, command / plain, lock);
  fs::remove_all(work);
}

std::vector<std::string> make_files(const fs::path& folder, int count) {
  fs::create_directories(folder);
  std::vector<std::string> paths;
  for (int i = 0; i < count; ++i) {
    std::string p = (folder / ("IMG_" + std::to_string(i) + ".JPG")).string();
    std::ofstream(p) << "bild";
    paths.push_back(p);
  }
  return paths;
}

// Each round trashes `count` catalogued files through the command and `count` other files through
// `gio trash`, into the same (ever fuller) trash; the medians of the rounds are compared.
void trash(int count, int rounds) {
  char pattern[] = "/tmp/lumora-bench-trash-XXXXXX";
  if (!mkdtemp(pattern)) std::exit(1);
  fs::path work = pattern;
  setenv("HOME", (work / "home").c_str(), 1);
  setenv("XDG_DATA_HOME", (work / "home/.local/share").c_str(), 1);

  auto state = lumora::CatalogState::for_app_data_dir((work / "app").string());
  fs::create_directories(state->catalog_caches_dir);
  std::vector<std::vector<std::int64_t>> ids(rounds);
  {
    auto c = open(state->db_path);
    lumora::ensure_catalog_schema(c);
    db::Transaction tx(c);
    for (int round = 0; round < rounds; ++round) {
      for (const auto& p : make_files(work / ("ours-" + std::to_string(round)), count)) {
        db::execute(c,
                    "INSERT INTO assets(path, filename, extension, file_size, modified_at, imported_at) "
                    "VALUES(?1, ?2, 'JPG', 4, 0, 0)",
                    p, fs::path(p).filename().string());
        ids[round].push_back(c.last_insert_rowid());
      }
    }
    tx.commit();
  }
  std::vector<std::vector<std::string>> gio_files;
  for (int round = 0; round < rounds; ++round)
    gio_files.push_back(make_files(work / ("gio-" + std::to_string(round)), count));
  int round = 0;
  auto [command, gio] = lumora::bench::alternate(
      rounds,
      [&] {
        auto handled = lumora::editing::trash_assets(*state, ids[round]);
        if (!handled || *handled != count) {
          std::printf("trash failed: %s\n", handled ? "wrong count" : handled.error_message().c_str());
          std::exit(1);
        }
      },
      [&] {
        std::vector<std::string> args = {"gio", "trash"};
        for (const auto& p : gio_files[round]) args.push_back(p);
        if (!lumora::bench::run_tool(args) || fs::exists(gio_files[round].front()))
          std::printf("gio trash failed\n");
        ++round;
      });
  std::printf("trash %d files (median of %d rounds): command %.3f s, gio trash %.3f s, ratio %.2f\n", count,
              rounds, command, gio, command / gio);
  fs::remove_all(work);
}

}  // namespace

int main(int argc, char** argv) {
  int items = argc > 1 ? std::atoi(argv[1]) : 200000;
  int removed = argc > 2 ? std::atoi(argv[2]) : 10000;
  int trashed = argc > 3 ? std::atoi(argv[3]) : 5000;
  if (removed > 0) removal(items, removed);
  if (trashed > 0) trash(trashed, 3);
  return 0;
}
