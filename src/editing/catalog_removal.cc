#include "editing/catalog_removal.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <mutex>

#include "catalog/asset_removal.h"
#include "catalog/catalog_state.h"
#include "catalog/database.h"
#include "platform/trash.h"

namespace lumora::editing {
namespace {

std::string snapshot_path(const AssetCatalogSnapshot& snapshot) {
  const Json& path = snapshot.columns.value("path", Json());
  return path.is_string() ? path.get<std::string>() : std::string();
}

std::string snapshot_filename(const AssetCatalogSnapshot& snapshot) {
  const Json& name = snapshot.columns.value("filename", Json());
  return name.is_string() ? name.get<std::string>() : std::string();
}

// The row of another asset that holds the snapshot's id, path or identity, or the snapshot's own row
// when it is already back. Another asset is never replaced: REPLACE would delete it with everything
// hanging on it.
enum class Place { Free, AlreadyBack, Taken };
Place place_of(db::Connection& db, const AssetCatalogSnapshot& snapshot) {
  db::Statement s(db, "SELECT id, asset_uuid FROM assets WHERE id=?1 OR path=?2 OR asset_uuid=?3");
  s.bind_all(snapshot.id, snapshot_path(snapshot), snapshot.asset_uuid);
  Place place = Place::Free;
  while (s.step()) {
    if (s.int64(0) != snapshot.id || s.opt_text(1) != snapshot.asset_uuid) return Place::Taken;
    place = Place::AlreadyBack;
  }
  return place;
}

std::mutex hook_mutex;
std::function<void()> snapshots_read_hook;

void run_snapshots_read_hook() {
  std::function<void()> hook;
  {
    std::lock_guard lock(hook_mutex);
    hook = snapshots_read_hook;
  }
  if (hook) hook();
}

}  // namespace

void set_removal_snapshots_read_hook(std::function<void()> hook) {
  std::lock_guard lock(hook_mutex);
  snapshots_read_hook = std::move(hook);
}

Result<std::vector<AssetCatalogSnapshot>> remove_assets_from_catalog(CatalogState& state,
                                                                     std::vector<std::int64_t> asset_ids) {
  auto db = open_database(state.db_path);
  if (!db) return db.error();
  // Each asset's snapshot runs the same two queries.
  db->enable_statement_cache(4);
  auto removal = catch_result([&]() -> Result<AssetRemoval> {
    // Removed rows lie all over the file, and their cascades and indexes touch pages everywhere: with
    // room for them all, each page is written once at the commit instead of being spilled on the way.
    constexpr std::int64_t kCacheBytes = std::int64_t{256} << 20;
    db->exec("PRAGMA cache_size=-" + std::to_string(kCacheBytes >> 10));
    // The snapshots are read before the write lock is taken, so that other writers wait only for the
    // deletion; should one of them commit in between, they are read again under the lock.
    std::vector<AssetCatalogSnapshot> snapshots;
    std::optional<std::vector<AssetDependent>> dependents;
    std::int64_t version = 0, catalog_bytes = 0;
    unsigned pager_version = 0;
    {
      db::Transaction reading(*db, db::Transaction::Kind::Deferred);
      auto taken = snapshot_assets(*db, asset_ids);
      if (!taken) return taken.error();
      snapshots = std::move(taken).value();
      dependents = asset_dependents_by_set(*db);
      preload_asset_removal_pages(*db, snapshots.size(), kCacheBytes);
      version = db::query_int(*db, "PRAGMA data_version").value_or(0);
      pager_version = catalog_data_version(*db);
      catalog_bytes =
          db::query_int(*db, "SELECT page_count * page_size FROM pragma_page_count, pragma_page_size")
              .value_or(std::numeric_limits<std::int64_t>::max());
      reading.commit();
    }
    run_snapshots_read_hook();
    // The rows hanging on the assets go by set, one statement per table, instead of by the keys'
    // cascades and checks, which look every table up once or twice for each removed row. The checks can
    // only be switched off outside a transaction; this connection is this removal's own.
    if (dependents) db->exec("PRAGMA foreign_keys=OFF");
    // All in one statement, which needs no copy of the pages it changes; should another writer have
    // committed since the snapshots were read, they are read again under the lock below.
    auto at_once = delete_snapshotted_assets_in_one_statement(
        *db, state, snapshots, dependents.value_or(std::vector<AssetDependent>()), pager_version);
    if (!at_once) return at_once.error();
    if (*at_once) return std::move(**at_once);
    // Inside a transaction a statement first copies each page it changes, to undo itself should it
    // fail; in a temporary file that was a write of nearly the whole catalogue under the lock. Kept in
    // memory where the catalogue is no larger than the cache given above.
    if (catalog_bytes <= kCacheBytes) db->exec("PRAGMA temp_store=MEMORY");
    db::Transaction transaction(*db);
    if (db::query_int(*db, "PRAGMA data_version").value_or(0) != version) {
      auto again = snapshot_assets(*db, asset_ids);
      if (!again) return again.error();
      snapshots = std::move(again).value();
      if (dependents && asset_dependents_by_set(*db) != dependents) {
        return Error("Der Katalog wurde während des Entfernens umgebaut. Bitte noch einmal versuchen.");
      }
    }
    auto removed =
        delete_snapshotted_assets(*db, state, std::move(snapshots), dependents ? &*dependents : nullptr);
    if (!removed) return removed;
    transaction.commit();
    return removed;
  });
  if (!removal) return removal.error();
  delete_removed_cache_files(removal->cache_files);
  return std::move(removal->snapshots);
}

Status restore_assets_to_catalog(CatalogState& state, std::vector<AssetCatalogSnapshot> snapshots) {
  const auto emptied = std::count_if(snapshots.begin(), snapshots.end(), [](const auto& snapshot) {
    return platform::is_missing_from_user_trash(snapshot_path(snapshot));
  });
  if (emptied == 1) return Error("Rückgängig nicht möglich: Die Datei wurde aus dem Papierkorb geleert.");
  if (emptied > 1) {
    return Error("Rückgängig nicht möglich: " + std::to_string(emptied) +
                 " Dateien wurden aus dem Papierkorb geleert.");
  }
  auto db = open_database(state.db_path);
  if (!db) return db.error();
  std::vector<std::string> left_out;
  std::size_t restored = 0;
  auto written = catch_result([&]() -> Status {
    db::Transaction transaction(*db);
    for (const auto& snapshot : snapshots) {
      std::string filename = snapshot_filename(snapshot);
      if (filename.starts_with('.')) {
        left_out.push_back(filename);
        continue;
      }
      Place place = place_of(*db, snapshot);
      if (place == Place::Taken) {
        return Error("Rückgängig nicht möglich: " + snapshot_path(snapshot) +
                     " gehört inzwischen zu einem anderen Katalogeintrag.");
      }
      if (place == Place::Free) insert_asset_snapshot_row(*db, snapshot);
      insert_asset_collection_links(*db, snapshot.collection_links);
      ++restored;
    }
    transaction.commit();
    return success();
  });
  if (!written) return written;
  if (left_out.empty()) return success();
  std::string names;
  for (const auto& name : left_out) names += (names.empty() ? "" : ", ") + name;
  return Error("Nicht wiederhergestellt, da der Dateiname mit einem Punkt beginnt: " + names + "." +
               (restored ? " Die übrigen Einträge wurden wiederhergestellt." : ""));
}

}  // namespace lumora::editing
