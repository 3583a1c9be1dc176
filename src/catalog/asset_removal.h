// Taking assets out of the catalogue: their rows with everything hanging on them, and the cache images
// the catalogue made for them. Media files are never touched here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "catalog/asset_snapshot.h"
#include "catalog/catalog_state.h"
#include "catalog/sqlite.h"
#include "core/result.h"

namespace lumora {

// The (id, path) pairs of the ids that have an assets row, in the order of the ids, each id once.
// Reads at most 500 ids per statement. Throws SQLite's text.
std::vector<std::pair<std::int64_t, std::string>> missing_asset_paths(db::Connection& db,
                                                                      const std::vector<std::int64_t>& ids);

struct CatalogCacheDirs {
  std::string thumbnails;
  std::string previews;
};

// The thumbnails and previews folders of the catalogue open on `db`, below the state's catalogue-cache
// folder under the file-name-safe cache id; created when missing (thumbnails first).
Result<CatalogCacheDirs> catalog_cache_dirs(const CatalogState& state, db::Connection& db);

// The cache files of removed assets, to be deleted once the removal is committed: a rolled-back
// removal must not lose the thumbnails of rows that come back.
struct CacheFileSweep {
  CatalogCacheDirs dirs;
  std::vector<std::string> thumbnail_names;      // "<uuid>.jpg" in the thumbnails folder
  std::vector<std::string> thumb_paths;          // stored thumb_path values
  std::unordered_set<std::string> preview_keys;  // previews named "<key>-…"
};

struct AssetRemoval {
  std::vector<AssetCatalogSnapshot> snapshots;
  CacheFileSweep cache_files;
};

// Snapshots every listed asset that exists (in the order of first occurrence), then deletes the rows
// on the caller's connection, inside the caller's transaction if there is one. A failing DELETE
// returns its text; rows deleted before it stay deleted unless the caller rolls back.
Result<AssetRemoval> remove_assets_from_catalog_records(db::Connection& db, const CatalogState& state,
                                                        const std::vector<std::int64_t>& ids);

// A table whose rows hang on an asset by `column`, a key to the assets that cascades.
struct AssetDependent {
  std::string table;
  std::string column;
  bool operator==(const AssetDependent&) const = default;
};

// The tables hanging on the assets, when deleting their rows by set does all that the keys' cascades
// would: every key to the assets is a single column on their id that cascades, and no key points at
// one of those tables. Absent otherwise. Throws SQLite's text.
std::optional<std::vector<AssetDependent>> asset_dependents_by_set(db::Connection& db);

// The two halves of that: the snapshots of the listed assets that exist, and the deletion of the rows
// they were taken of (with the cache files to sweep once that is committed). With `dependents` the
// rows hanging on them are deleted by set too, for a connection whose key checks are off (the
// cascades then cost a lookup per row and key, and the checks as many again); without, the cascades
// take them.
Result<std::vector<AssetCatalogSnapshot>> snapshot_assets(db::Connection& db,
                                                          const std::vector<std::int64_t>& ids);
Result<AssetRemoval> delete_snapshotted_assets(db::Connection& db, const CatalogState& state,
                                               std::vector<AssetCatalogSnapshot> snapshots,
                                               const std::vector<AssetDependent>* dependents = nullptr);

// The number that changes whenever another connection has committed to the catalogue since this
// connection last read it (as PRAGMA data_version, read straight from the pager).
unsigned catalog_data_version(db::Connection& db);

// The same deletion as delete_snapshotted_assets with `dependents`, done by one statement outside any
// transaction, which is its own transaction then, whole or nothing. Inside a transaction every
// statement first copies each page it is about to change, to undo itself should it fail; a removal of
// many items changes nearly every page of the file, so that copy took as long as the deletion under
// the write lock. Nothing is deleted and nullopt returned when another connection has committed since
// `data_version` (catalog_data_version read together with the snapshots): the snapshots may be out of
// date then. For a connection outside a transaction, whose key checks are off when `dependents` are
// given (without, the keys' cascades take the rows hanging on the items). A failure answers SQLite's
// text and deletes nothing.
Result<std::optional<AssetRemoval>> delete_snapshotted_assets_in_one_statement(
    db::Connection& db, const CatalogState& state, std::vector<AssetCatalogSnapshot>& snapshots,
    const std::vector<AssetDependent>& dependents, unsigned data_version);

// Reads the pages a removal of assets edits (every full index of the item table and the search
// index's tables) into the connection's cache, for a caller that does this before it takes the write
// lock: when many rows go they lie all over the file, so nearly every page of every index changes, and
// reading them under the lock made other writers wait for the disk as well as for the edits. Reads only;
// does nothing for a removal of few rows (`removed`), nor when the catalogue is larger than
// `cache_bytes`, where the pages would only push each other out. Throws SQLite's text.
void preload_asset_removal_pages(db::Connection& db, std::size_t removed, std::int64_t cache_bytes);

// Deletes the swept cache files, ignoring failures. Only our own files go: "<uuid>.jpg" directly in
// our thumbnails folder, a stored thumb_path only when it is such a file of our thumbnails folder, and
// previews folder entries whose names begin with a removed asset's key and a hyphen (one scan).
void delete_removed_cache_files(const CacheFileSweep& sweep);

// Brings the records of trashed assets in line with the disk: an asset whose trash file is gone gets
// its earlier path back when a regular file is there again, and is removed otherwise; an untrashed
// asset whose path lies in the user's trash with no file there is removed. Autocommit; the first
// failure ends it with its text.
Status reconcile_trashed_assets(db::Connection& db, const CatalogState& state);

}  // namespace lumora
