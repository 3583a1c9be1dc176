// Collections and hand-made orders in a catalogue of 200,000 items: adding 50,000 items to a
// collection, a drag in a collection of 20,000 members, a drag in a folder scope of 100,000 items and
// pruning 2,000 nested empty collections. Each runs through the command's own code and, on the same
// file, as the same statements in one hand-written batch on a raw connection. Printed: the times, the
// ratio command/plain, and the longest time each held the write lock (from its first writing statement
// to the end of its COMMIT, seen by a statement trace on every connection of the process).
// `--assets N` for another size; `--rounds N` (default 3) takes the best of N runs of each.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "browse/folder_order.h"
#include "catalog/catalog_state.h"
#include "catalog/collections.h"
#include "catalog/database.h"
#include "catalog/schema.h"

namespace {

using namespace lumora;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Ids = std::vector<std::int64_t>;

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// ---- the write-lock probe ------------------------------------------------------------------------------

// The span of the current write transaction of the one connection that writes at a time here.
Clock::time_point lock_start;
// True from the first writing statement of a transaction until its commit or rollback has
// finished. The probe's variables are plain globals without a lock, which holds only while one
// connection writes at a time.
bool lock_held = false;
// Longest span seen since best_of last set it to zero, so one run with several transactions
// reports its longest and not their sum.
double longest_lock_ms = 0;

// SQLite calls this with a STMT event when a statement starts and a PROFILE event when it has
// finished; in both cases `p` is the prepared statement. The clock starts on the first kind and
// stops on the second.
int trace(unsigned type, void*, void* p, void*) {
  auto* stmt = static_cast<sqlite3_stmt*>(p);
  const char* sql = sqlite3_sql(stmt);
  std::string_view text = sql ? sql : "";
  // RELEASE counts as a commit because releasing the outermost savepoint commits the transaction.
  bool commit = text.starts_with("COMMIT") || text.starts_with("RELEASE");
  // A deferred transaction takes the write lock at its first write and not at BEGIN. For BEGIN,
  // SELECT, UPDATE, COMMIT the clock therefore starts at the UPDATE. The autocommit test leaves
  // out single statements that run without an explicit transaction.
  if (type == SQLITE_TRACE_STMT && !lock_held && !sqlite3_stmt_readonly(stmt) && !text.starts_with("BEGIN") &&
      !text.starts_with("SAVEPOINT") && !commit && !sqlite3_get_autocommit(sqlite3_db_handle(stmt))) {
    lock_held = true;
    lock_start = Clock::now();
  }
  // Waiting for the PROFILE event puts the COMMIT's own work, with its writes to disk, inside the
  // span; the STMT event would stop the clock before that work.
  if (type == SQLITE_TRACE_PROFILE && lock_held && (commit || text.starts_with("ROLLBACK"))) {
    lock_held = false;
    longest_lock_ms = std::max(longest_lock_ms, ms_between(lock_start, Clock::now()));
  }
  return 0;
}

// Has the signature of an SQLite extension entry point, so that sqlite3_auto_extension can run it
// for each new connection. Any result other than SQLITE_OK would make the opening of the
// connection fail.
int install_trace(sqlite3* db, char**, const sqlite3_api_routines*) {
  sqlite3_trace_v2(db, SQLITE_TRACE_STMT | SQLITE_TRACE_PROFILE, trace, nullptr);
  return SQLITE_OK;
}

// ---- the catalogue ----------------------------------------------------------------------------------------

// Half the items in one folder tree of 100 subfolders, the rest elsewhere.
void fill(const std::string& path, int assets) {
  auto db = open_database(path).value();
  ensure_catalog_schema(db);
  db::Transaction tx(db);
  db::Statement insert(
      db,
      "INSERT INTO assets(asset_uuid, path, filename, extension, file_size, modified_at, "
      "imported_at) VALUES(lower(hex(randomblob(16))), ?1, ?2, 'jpg', 1000, ?3, 1700000000)");
  // With 200,000 items, the first 100,000 go to "Tag 0" to "Tag 99", 1,000 in each, and the others
  // to 1,000 folders of 100 items each.
  for (int i = 0; i < assets; ++i) {
    std::string name = "IMG_" + std::to_string(i) + ".jpg";
    std::string folder = i < assets / 2 ? "/Bilder/Reise/Tag " + std::to_string(i % 100)
                                        : "/Bilder/Andere/" + std::to_string(i % 1000);
    insert.reset();
    insert.bind(1, folder + "/" + name).bind(2, name).bind(3, std::int64_t(1500000000 + i));
    insert.run();
  }
  tx.commit();
  // Moves the write-ahead log into the database file and empties it, so the measured runs do not
  // start with the log of the fill.
  db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

// A raw connection with the settings of open_database, for the hand-written batches.
sqlite3* raw_open(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  // SQLite cannot prepare a statement that needs a collation the connection does not know, so this
  // comes before any SQL.
  register_natural_filename_collation(db);
  // These settings belong to the connection and not to the file, so they have to be made again
  // here. The busy timeout waits up to 5,000 ms for a lock held by another connection.
  sqlite3_exec(db, "PRAGMA foreign_keys=ON; PRAGMA synchronous=NORMAL; PRAGMA busy_timeout=5000;", nullptr,
               nullptr, nullptr);
  return db;
}

void raw_exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "plain batch: %s\n", error ? error : "?");
    std::exit(1);
  }
}

// Runs one prepared statement per row of `rows`, each row's values bound in order.
void raw_each(sqlite3* db, const char* sql, const std::vector<std::vector<std::int64_t>>& rows) {
  // The statement is compiled once for all rows, so the plain side does not pay for parsing the
  // SQL on each row.
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
  for (const auto& row : rows) {
    // SQLite numbers parameters from 1, so element 0 of a row goes to ?1.
    for (std::size_t i = 0; i < row.size(); ++i) sqlite3_bind_int64(stmt, static_cast<int>(i + 1), row[i]);
    if (sqlite3_step(stmt) != SQLITE_DONE) {
      std::fprintf(stderr, "plain batch: %s\n", sqlite3_errmsg(db));
      std::exit(1);
    }
    // Without the reset, binding the next row's values would be refused as misuse.
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
}

// Collects the first column of the result in row order; `param` is bound to ?1.
Ids raw_ids(sqlite3* db, const char* sql, std::int64_t param) {
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
  sqlite3_bind_int64(stmt, 1, param);
  Ids out;
  while (sqlite3_step(stmt) == SQLITE_ROW) out.push_back(sqlite3_column_int64(stmt, 0));
  sqlite3_finalize(stmt);
  return out;
}

// Without a parent the node is stored with a NULL parent_id, which makes it top-level. Position is
// 0 for each node made here.
std::int64_t new_node(db::Connection& db, const std::string& name, std::optional<std::int64_t> parent) {
  db::execute(db, "INSERT INTO nodes(parent_id, name, position, created_at) VALUES(?1, ?2, 0, 0)", parent,
              name);
  return db.last_insert_rowid();
}

// The huge start values make the first run replace them. The two minima are kept separately, so
// they may come from different rounds.
struct Timing {
  double ms = 1e300;
  double lock_ms = 1e300;
};

// Best of `rounds` runs of `prepare` (untimed) then `work` (timed).
Timing best_of(int rounds, const std::function<void()>& prepare, const std::function<void()>& work) {
  Timing best;
  for (int r = 0; r < rounds; ++r) {
    prepare();
    // The probe is cleared after `prepare`, which may itself write in a transaction on a traced
    // connection; its span would otherwise count for the measured work.
    longest_lock_ms = 0;
    lock_held = false;
    auto start = Clock::now();
    work();
    best.ms = std::min(best.ms, ms_between(start, Clock::now()));
    best.lock_ms = std::min(best.lock_ms, longest_lock_ms);
  }
  return best;
}

// The ratio compares the run times only; the lock times are printed without one.
void report(const char* what, const Timing& command, const Timing& plain) {
  std::printf("%-44s command %8.1f ms (lock %8.1f ms)  plain %8.1f ms (lock %8.1f ms)  ratio %5.2f\n", what,
              command.ms, command.lock_ms, plain.ms, plain.lock_ms, command.ms / plain.ms);
}

void must(const Status& s, const char* what) {
  if (!s) {
    std::fprintf(stderr, "%s: %s\n", what, s.error_message().c_str());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int assets = 200000, rounds = 3;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--assets") assets = std::stoi(argv[++i]);
    if (std::string(argv[i]) == "--rounds") rounds = std::stoi(argv[++i]);
  }
  // The defaults give 200,000 / 4 = 50,000 added items and 200,000 / 10 = 20,000 members. With
  // `--assets 100000` they shrink to 25,000 and 10,000.
  const int added = std::min(50000, assets / 4), members = std::min(20000, assets / 10);
  std::string folder =
      (fs::temp_directory_path() / ("lumora-bench-collections-" + std::to_string(::getpid()))).string();
  fs::create_directories(folder);
  auto state = CatalogState::for_app_data_dir(folder);
  fill(state->db_path, assets);
  // This acts only on connections opened afterwards. It therefore stands before the two opens
  // below, and the fill above runs untraced.
  sqlite3_auto_extension(reinterpret_cast<void (*)()>(install_trace));
  auto db = open_database(state->db_path).value();
  sqlite3* raw = raw_open(state->db_path);

  Ids all;
  {
    db::Statement s(db, "SELECT id FROM assets ORDER BY id");
    while (s.step()) all.push_back(s.int64(0));
  }
  std::printf("%d items, best of %d runs\n", assets, rounds);

  // Adding: every second item into an empty collection.
  Ids to_add;
  // Takes the ids at index 0, 2, 4 and so on. Since `added` is at most a quarter of the items, the
  // index stays below half the list and never wraps, so no id comes twice.
  for (int i = 0; i < added; ++i) to_add.push_back(all[static_cast<std::size_t>(i) * 2 % all.size()]);
  std::int64_t add_target = new_node(db, "Hinzufügen", std::nullopt);
  auto empty_it = [&] { db::execute(db, "DELETE FROM node_assets WHERE node_id=?1", add_target); };
  auto add_command = best_of(rounds, empty_it, [&] {
    auto n = add_assets_to_collection(*state, add_target, to_add);
    // The full count can be expected because the collection was emptied before the run and the ids
    // are distinct.
    if (!n || *n != added) must(Error("wrong count"), "add");
  });
  auto add_plain = best_of(rounds, empty_it, [&] {
    // Building the rows lies inside the timed work and counts towards the plain time.
    std::vector<std::vector<std::int64_t>> rows;
    rows.reserve(to_add.size());
    for (auto id : to_add) rows.push_back({add_target, id, 1700000000});
    raw_exec(raw, "BEGIN DEFERRED");
    // The subquery runs for each row and sees the rows inserted before it, so the positions become
    // 0, 1, 2 and so on.
    raw_each(raw,
             "INSERT OR IGNORE INTO node_assets(node_id, asset_id, added_at, position) VALUES(?1, ?2, ?3, "
             "COALESCE((SELECT MAX(position) + 1 FROM node_assets WHERE node_id=?1), 0))",
             rows);
    raw_exec(raw, "COMMIT");
  });
  report(("add " + std::to_string(added) + " items to a collection").c_str(), add_command, add_plain);

  // A drag of 1,000 members from the end to the front of a collection.
  std::int64_t order_target = new_node(db, "Reihenfolge", std::nullopt);
  replace_collection_assets(db, order_target, Ids(all.begin(), all.begin() + members));
  // With 20,000 members these are the ones at index 19,000 to 19,999. The slice needs at least
  // 1,000 members, which means at least 10,000 items.
  Ids dragged(all.begin() + members - 1000, all.begin() + members);
  // Puts the original order back before each round; otherwise a second round would drag items that
  // had already been moved.
  auto shuffle_back = [&] {
    replace_collection_assets(db, order_target, Ids(all.begin(), all.begin() + members));
  };
  auto reorder_command = best_of(rounds, shuffle_back, [&] {
    must(reorder_assets(*state, order_target, dragged, all[1], false), "reorder");
  });
  auto reorder_plain = best_of(rounds, shuffle_back, [&] {
    raw_exec(raw, "BEGIN DEFERRED");
    // The order is read inside the transaction but before its first write, so reading it and
    // working out the new order do not count as lock time.
    Ids base = raw_ids(raw, "SELECT asset_id FROM node_assets WHERE node_id=?1 ORDER BY position, asset_id",
                       order_target);
    auto drag = drag_reorder(base, dragged, all[1], false);
    std::vector<std::vector<std::int64_t>> rows;
    // Each entry of the new order gets its index as position, whether or not the item moved.
    for (std::size_t i = 0; i < drag.order->size(); ++i)
      rows.push_back({std::int64_t(i), order_target, (*drag.order)[i]});
    raw_each(raw, "UPDATE node_assets SET position=?1 WHERE node_id=?2 AND asset_id=?3", rows);
    raw_exec(raw, "COMMIT");
  });
  report(("drag in a collection of " + std::to_string(members) + " members").c_str(), reorder_command,
         reorder_plain);

  // A drag of 1,000 items in a folder scope of half the catalogue, with its subfolders.
  const std::string scope = "/Bilder/Reise";
  Ids scope_ids;
  {
    // In byte order '0' comes directly after '/', so this half-open range holds exactly the paths
    // that start with "/Bilder/Reise/". Being a plain comparison, it can use an index on path.
    db::Statement s(
        db, "SELECT id FROM assets WHERE path>='/Bilder/Reise/' AND path<'/Bilder/Reise0' ORDER BY id");
    while (s.step()) scope_ids.push_back(s.int64(0));
  }
  Ids folder_dragged(scope_ids.end() - 1000, scope_ids.end());
  // Each round starts with no stored order for the folder.
  auto clear_folder = [&] { db::execute(db, "DELETE FROM folder_asset_order WHERE folder_path=?1", scope); };
  auto folder_command = best_of(rounds, clear_folder, [&] {
    must(
        browse::reorder_folder_assets(*state, scope, true, folder_dragged, scope_ids[1], false, std::nullopt),
        "folder reorder");
  });
  auto folder_plain = best_of(rounds, clear_folder, [&] {
    sqlite3_stmt* stmt = nullptr;
    // Items without a stored position get the largest 64-bit integer and so sort behind those that
    // have one, then by id. After clear_folder this applies to all of them, and the base order is
    // simply ascending id.
    sqlite3_prepare_v2(raw,
                       "SELECT a.id FROM assets a WHERE (a.path=?1 OR (a.path>=?2 AND a.path<?3)) ORDER BY "
                       "COALESCE((SELECT position FROM folder_asset_order fo WHERE fo.folder_path=?1 AND "
                       "fo.asset_id=a.id), 9223372036854775807), a.id",
                       -1, &stmt, nullptr);
    // SQLITE_STATIC tells SQLite not to copy the text, so it must outlive its use by the
    // statement; `scope` and the literals do.
    sqlite3_bind_text(stmt, 1, scope.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(stmt, 2, "/Bilder/Reise/", -1, SQLITE_STATIC);
    sqlite3_bind_text(stmt, 3, "/Bilder/Reise0", -1, SQLITE_STATIC);
    Ids base;
    while (sqlite3_step(stmt) == SQLITE_ROW) base.push_back(sqlite3_column_int64(stmt, 0));
    sqlite3_finalize(stmt);
    auto drag = drag_reorder(base, folder_dragged, scope_ids[1], false);
    // The transaction opens only after the reading and the reordering, and the lock time starts
    // with the DELETE below.
    raw_exec(raw, "BEGIN DEFERRED");
    sqlite3_prepare_v2(raw, "DELETE FROM folder_asset_order WHERE folder_path=?1", -1, &stmt, nullptr);
    sqlite3_bind_text(stmt, 1, scope.c_str(), -1, SQLITE_STATIC);
    sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    sqlite3_prepare_v2(raw,
                       "INSERT INTO folder_asset_order(folder_path, asset_id, position) VALUES(?1, ?2, ?3)",
                       -1, &stmt, nullptr);
    for (std::size_t i = 0; i < drag.order->size(); ++i) {
      sqlite3_bind_text(stmt, 1, scope.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_int64(stmt, 2, (*drag.order)[i]);
      sqlite3_bind_int64(stmt, 3, static_cast<std::int64_t>(i));
      sqlite3_step(stmt);
      sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    raw_exec(raw, "COMMIT");
  });
  report(("drag in a folder scope of " + std::to_string(scope_ids.size()) + " items").c_str(), folder_command,
         folder_plain);

  // Pruning: 20 chains of 100 nested empty collections, the leaves as candidates.
  Ids leaves;
  // Builds 20 * 100 = 2,000 nodes. Chain 3 runs from the top-level "Kette 3.0" down to "Kette
  // 3.99", whose id goes into `leaves`. The list is cleared each time because a pruned chain is
  // rebuilt from newly inserted nodes.
  auto build_chains = [&] {
    db::execute(db, "DELETE FROM nodes WHERE name LIKE 'Kette %'");
    leaves.clear();
    db::Transaction tx(db);
    for (int c = 0; c < 20; ++c) {
      std::optional<std::int64_t> parent;
      for (int d = 0; d < 100; ++d)
        parent = new_node(db, "Kette " + std::to_string(c) + "." + std::to_string(d), parent);
      leaves.push_back(*parent);
    }
    tx.commit();
  };
  auto prune_command = best_of(rounds, build_chains, [&] {
    db::Transaction tx(db, db::Transaction::Kind::Deferred);
    // All 2,000 nodes have to go although only the 20 leaves are passed, because removing a leaf
    // leaves its parent empty in turn.
    if (prune_empty_collection_nodes(db, leaves) != 2000) must(Error("wrong count"), "prune");
    tx.commit();
  });
  auto prune_plain = best_of(rounds, build_chains, [&] {
    // The same statements, walking up from each leaf.
    raw_exec(raw, "BEGIN DEFERRED");
    sqlite3_stmt *parent = nullptr, *empty = nullptr, *remove = nullptr;
    sqlite3_prepare_v2(raw, "SELECT parent_id FROM nodes WHERE id=?1", -1, &parent, nullptr);
    sqlite3_prepare_v2(
        raw,
        "SELECT NOT EXISTS(SELECT 1 FROM node_assets WHERE node_id=?1) AND NOT EXISTS(SELECT 1 "
        "FROM nodes WHERE parent_id=?1)",
        -1, &empty, nullptr);
    sqlite3_prepare_v2(raw, "DELETE FROM nodes WHERE id=?1", -1, &remove, nullptr);
    for (auto leaf : leaves) {
      // The walk ends after a top-level node: its NULL parent_id reads as 0, which stops the loop.
      for (std::int64_t at = leaf; at;) {
        sqlite3_bind_int64(parent, 1, at);
        // The parent has to be read before the node is deleted, since the link is stored in the
        // node's own row.
        std::int64_t up = sqlite3_step(parent) == SQLITE_ROW ? sqlite3_column_int64(parent, 0) : 0;
        sqlite3_reset(parent);
        sqlite3_bind_int64(empty, 1, at);
        bool is_empty = sqlite3_step(empty) == SQLITE_ROW && sqlite3_column_int64(empty, 0) != 0;
        sqlite3_reset(empty);
        // A node that stays is still a child of its parent, so nothing further up can be empty and
        // the walk can stop.
        if (!is_empty) break;
        sqlite3_bind_int64(remove, 1, at);
        sqlite3_step(remove);
        sqlite3_reset(remove);
        at = up;
      }
    }
    sqlite3_finalize(parent);
    sqlite3_finalize(empty);
    sqlite3_finalize(remove);
    raw_exec(raw, "COMMIT");
  });
  report("prune 2,000 nested empty collections", prune_command, prune_plain);

  // Both connections are let go before the directory with the database is deleted.
  sqlite3_close_v2(raw);
  db = db::Connection();
  fs::remove_all(folder);
  return 0;
}
