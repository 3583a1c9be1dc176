#include "catalog/asset_removal.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <unordered_map>

#include "catalog/catalog_files.h"
#include "catalog/catalog_meta.h"
#include "core/json.h"
#include "core/paths.h"
#include "core/utf8.h"
#include "platform/files.h"
#include "platform/trash.h"

namespace lumora {
namespace {

constexpr std::size_t kIdsPerStatement = 500;

// A table or column name as it stands in a statement.
std::string quoted(const std::string& name) {
  std::string out = "\"";
  for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// A key that can stand as a file name in our folders (a foreign catalogue's texts are not trusted).
bool usable_key(const std::string& key) {
  return !key.empty() && key != "." && key != ".." && key.find('/') == std::string::npos &&
         key.find('\0') == std::string::npos;
}

}  // namespace

std::vector<std::pair<std::int64_t, std::string>> missing_asset_paths(db::Connection& db,
                                                                      const std::vector<std::int64_t>& ids) {
  std::unordered_map<std::int64_t, std::string> found;
  for (std::size_t start = 0; start < ids.size(); start += kIdsPerStatement) {
    std::size_t count = std::min(kIdsPerStatement, ids.size() - start);
    std::string sql = "SELECT id,path FROM assets WHERE id IN (";
    for (std::size_t i = 0; i < count; ++i) sql += i ? ",?" : "?";
    sql += ")";
    db::Statement s(db, sql);
    for (std::size_t i = 0; i < count; ++i) s.bind(static_cast<int>(i + 1), ids[start + i]);
    while (s.step()) found.emplace(s.int64(0), s.text(1));
  }
  std::vector<std::pair<std::int64_t, std::string>> out;
  for (std::int64_t id : ids) {
    auto it = found.find(id);
    if (it == found.end()) continue;
    out.emplace_back(id, std::move(it->second));
    found.erase(it);
  }
  return out;
}

Result<CatalogCacheDirs> catalog_cache_dirs(const CatalogState& state, db::Connection& db) {
  auto cache_id = catch_error([&] { return catalog_meta_value(db, "cache_id"); });
  if (!cache_id) return cache_id.error();
  std::filesystem::path base = std::filesystem::path(state.catalog_caches_dir) /
                               catalog_file_name(cache_id->value_or(std::string(kDefaultCacheId)));
  CatalogCacheDirs dirs{(base / "thumbnails").string(), (base / "previews").string()};
  for (const auto& dir : {dirs.thumbnails, dirs.previews}) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return Error(ec.message());
  }
  return dirs;
}

Result<std::vector<AssetCatalogSnapshot>> snapshot_assets(db::Connection& db,
                                                          const std::vector<std::int64_t>& ids) {
  auto present = catch_error([&] { return missing_asset_paths(db, ids); });
  if (!present) return present.error();
  std::vector<AssetCatalogSnapshot> snapshots;
  for (const auto& [id, path] : *present) {
    auto snapshot = catch_error([&, id = id] { return asset_catalog_snapshot(db, id); });
    if (!snapshot) return snapshot.error();
    snapshots.push_back(std::move(snapshot).value());
  }
  return snapshots;
}

std::optional<std::vector<AssetDependent>> asset_dependents_by_set(db::Connection& db) {
  struct Key {
    std::string table, table_key, column, parent, parent_column, on_delete;
    std::int64_t id, seq;
  };
  std::vector<Key> keys;
  {
    db::Statement s(db,
                    "SELECT m.name, lower(m.name), f.\"from\", lower(f.\"table\"), lower(f.\"to\"), "
                    "upper(f.on_delete), f.id, f.seq "
                    "FROM sqlite_master m, pragma_foreign_key_list(m.name) f WHERE m.type='table'");
    while (s.step())
      keys.push_back({s.text(0), s.text(1), s.text(2), s.text(3), s.opt_text(4).value_or(""), s.text(5),
                      s.int64(6), s.int64(7)});
  }
  std::vector<AssetDependent> dependents;
  for (const auto& key : keys) {
    if (key.parent != "assets") continue;
    bool single = std::none_of(keys.begin(), keys.end(), [&](const Key& other) {
      return other.table_key == key.table_key && other.id == key.id && other.seq != key.seq;
    });
    bool on_id = key.parent_column.empty() || key.parent_column == "id";
    if (!single || !on_id || key.on_delete != "CASCADE" || key.table_key == "assets") return std::nullopt;
    dependents.push_back({key.table, key.column});
  }
  // A cascade that goes on from a dependent table is left to the keys.
  for (const auto& key : keys) {
    for (const auto& dependent : keys) {
      if (dependent.parent == "assets" && key.parent == dependent.table_key) return std::nullopt;
    }
  }
  return dependents;
}

namespace {

std::string snapshot_id_list(const std::vector<AssetCatalogSnapshot>& snapshots) {
  Json ids = Json::array();
  for (const auto& snapshot : snapshots) ids.push_back(snapshot.id);
  return ids.dump();
}

// The statements deleting the items listed in the JSON array `ids` (an SQL expression) and the rows
// hanging on them by set. All items in one statement: inside a transaction every statement opens a
// savepoint, at which the search indexes write out what they have gathered, and copies each page it
// changes first; with the removed rows all over the file, each statement changed pages of every index
// again.
std::vector<std::string> removal_statements(const std::vector<AssetDependent>& dependents,
                                            const std::string& ids) {
  std::vector<std::string> statements = {"DELETE FROM assets WHERE id IN (SELECT value FROM json_each(" +
                                         ids + "))"};
  for (const auto& dependent : dependents) {
    statements.push_back("DELETE FROM " + quoted(dependent.table) + " WHERE " + quoted(dependent.column) +
                         " IN (SELECT value FROM json_each(" + ids + "))");
  }
  return statements;
}

void add_cache_files(AssetRemoval& removal) {
  for (const auto& snapshot : removal.snapshots) {
    auto& sweep = removal.cache_files;
    if (!snapshot.asset_uuid.empty()) {
      sweep.thumbnail_names.push_back(snapshot.asset_uuid + ".jpg");
      sweep.preview_keys.insert(snapshot.asset_uuid);
    } else {
      sweep.preview_keys.insert(std::to_string(snapshot.id));
    }
    if (snapshot.thumb_path) sweep.thumb_paths.push_back(*snapshot.thumb_path);
  }
}

// SQL function unchanged_since_snapshot(ids): `ids` as long as no other connection has committed since
// the snapshots were read, else an error (and the note that it was raised).
struct SnapshotGuard {
  sqlite3* handle;
  unsigned data_version;
  bool changed = false;
};

void unchanged_since_snapshot(sqlite3_context* context, int, sqlite3_value** args) {
  auto& guard = *static_cast<SnapshotGuard*>(sqlite3_user_data(context));
  unsigned now = 0;
  if (sqlite3_file_control(guard.handle, "main", SQLITE_FCNTL_DATA_VERSION, &now) != SQLITE_OK ||
      now != guard.data_version) {
    guard.changed = true;
    sqlite3_result_error(context, "catalogue changed since the snapshots", -1);
    return;
  }
  sqlite3_result_value(context, args[0]);
}

}  // namespace

Result<AssetRemoval> delete_snapshotted_assets(db::Connection& db, const CatalogState& state,
                                               std::vector<AssetCatalogSnapshot> snapshots,
                                               const std::vector<AssetDependent>* dependents) {
  AssetRemoval removal;
  removal.snapshots = std::move(snapshots);
  if (removal.snapshots.empty()) return removal;
  auto dirs = catalog_cache_dirs(state, db);
  if (!dirs) return dirs.error();
  removal.cache_files.dirs = *dirs;
  auto deleted = catch_result([&] {
    std::string list = snapshot_id_list(removal.snapshots);
    for (const auto& sql : removal_statements(dependents ? *dependents : std::vector<AssetDependent>(), "?1"))
      db::execute(db, sql, list);
    return success();
  });
  if (!deleted) return deleted.error();
  add_cache_files(removal);
  return removal;
}

unsigned catalog_data_version(db::Connection& db) {
  unsigned version = 0;
  if (sqlite3_file_control(db.handle(), "main", SQLITE_FCNTL_DATA_VERSION, &version) != SQLITE_OK) {
    throw Error(db.error_message());
  }
  return version;
}

Result<std::optional<AssetRemoval>> delete_snapshotted_assets_in_one_statement(
    db::Connection& db, const CatalogState& state, std::vector<AssetCatalogSnapshot>& snapshots,
    const std::vector<AssetDependent>& dependents, unsigned data_version) {
  if (!sqlite3_get_autocommit(db.handle()))
    return Error("cannot remove in one statement inside a transaction");
  AssetRemoval removal;
  if (snapshots.empty()) return std::optional<AssetRemoval>(std::move(removal));
  auto dirs = catalog_cache_dirs(state, db);
  if (!dirs) return dirs.error();
  removal.cache_files.dirs = *dirs;
  // One statement, so one transaction: inserting the id list into a view of this connection runs a
  // trigger of its own, which does every deletion. The list goes through the guard after the
  // statement has taken the write lock, so that it sees any commit made since the snapshots.
  std::string body;
  for (const auto& sql : removal_statements(dependents, "new.ids")) body += sql + ";\n";
  SnapshotGuard guard{db.handle(), data_version};
  sqlite3* handle = db.handle();
  if (sqlite3_create_function_v2(handle, "unchanged_since_snapshot", 1, SQLITE_UTF8 | SQLITE_DIRECTONLY,
                                 &guard, unchanged_since_snapshot, nullptr, nullptr, nullptr) != SQLITE_OK) {
    return Error(db.error_message());
  }
  struct Unregister {
    db::Connection& db;
    ~Unregister() {
      sqlite3_create_function_v2(db.handle(), "unchanged_since_snapshot", 1, SQLITE_UTF8, nullptr, nullptr,
                                 nullptr, nullptr, nullptr);
      try {
        db.exec("DROP VIEW IF EXISTS temp.asset_removal");
      } catch (const Error&) {
        // the view dies with the connection anyway
      }
    }
  } unregister{db};
  auto deleted = catch_result([&]() -> Status {
    db.exec(
        "DROP VIEW IF EXISTS temp.asset_removal; CREATE TEMP VIEW asset_removal(ids) AS SELECT NULL;"
        "CREATE TEMP TRIGGER asset_removal_all INSTEAD OF INSERT ON asset_removal BEGIN\n" +
        body + "END");
    try {
      db::execute(db, "INSERT INTO asset_removal(ids) VALUES(unchanged_since_snapshot(?1))",
                  snapshot_id_list(snapshots));
    } catch (const Error&) {
      if (!guard.changed) throw;
    }
    return success();
  });
  if (!deleted) return deleted.error();
  if (guard.changed) return std::optional<AssetRemoval>();
  removal.snapshots = std::move(snapshots);
  add_cache_files(removal);
  return std::optional<AssetRemoval>(std::move(removal));
}

Result<AssetRemoval> remove_assets_from_catalog_records(db::Connection& db, const CatalogState& state,
                                                        const std::vector<std::int64_t>& ids) {
  auto snapshots = snapshot_assets(db, ids);
  if (!snapshots) return snapshots.error();
  return delete_snapshotted_assets(db, state, std::move(snapshots).value());
}

void preload_asset_removal_pages(db::Connection& db, std::size_t removed, std::int64_t cache_bytes) {
  std::int64_t pages = db::query_int(db, "PRAGMA page_count").value_or(0);
  std::int64_t page_size = db::query_int(db, "PRAGMA page_size").value_or(0);
  if (pages * page_size > cache_bytes) return;
  std::vector<std::string> reads;
  std::int64_t indexes_count = 0;
  {
    db::Statement indexes(db, "SELECT name, partial FROM pragma_index_list('assets')");
    while (indexes.step()) {
      ++indexes_count;
      // A partial index cannot be named for a scan of the whole table; those are small anyway. Every
      // index holds the row id, so summing it reads that index alone, leaf by leaf.
      if (indexes.int64(1) == 0)
        reads.push_back("SELECT sum(id) FROM assets INDEXED BY \"" + indexes.text(0) + "\"");
    }
  }
  // Each removed row changes about one page of the table and of every index; a few rows are quicker to
  // find under the lock than the whole file is to read.
  if (static_cast<std::int64_t>(removed) * (indexes_count + 1) < pages / 2) return;
  for (std::string index : {"asset_search", "asset_file_name_trigrams"}) {
    if (db::query_int(db, "SELECT count(*) FROM sqlite_master WHERE name=?1", index + "_data").value_or(0)) {
      reads.push_back("SELECT sum(length(block)) FROM " + index + "_data");
      reads.push_back("SELECT sum(pgno) FROM " + index + "_idx");
    }
  }
  for (const auto& sql : reads) (void)db::query_int(db, sql);
}

void delete_removed_cache_files(const CacheFileSweep& sweep) {
  if (sweep.dirs.thumbnails.empty()) return;
  for (const auto& name : sweep.thumbnail_names) {
    if (usable_key(name)) ::unlink((sweep.dirs.thumbnails + "/" + name).c_str());
  }
  // A stored path may come from another catalogue or be forged: it goes only when it names a
  // thumbnail file directly inside our own folder.
  std::string ours = platform::resolved_path(sweep.dirs.thumbnails);
  for (const auto& path : sweep.thumb_paths) {
    std::filesystem::path p(path);
    std::string name = p.filename().string();
    if (ours.empty() || !usable_key(name) || !name.ends_with(".jpg")) continue;
    if (platform::resolved_path(p.parent_path().string()) != ours) continue;
    std::string target = ours + "/" + name;
    auto st = platform::file_status(target, platform::Links::NoFollow);
    if (st && st->is_regular_file()) ::unlink(target.c_str());
  }
  if (sweep.preview_keys.empty()) return;
  platform::DirHandle dir = platform::open_dir(sweep.dirs.previews);
  if (!dir) return;
  while (dirent* entry = ::readdir(dir.get())) {
    std::string name = to_utf8_lossy(entry->d_name);
    // Every hyphen is tried, since the keys (uuids) contain hyphens themselves.
    for (std::size_t dash = name.find('-'); dash != std::string::npos; dash = name.find('-', dash + 1)) {
      if (sweep.preview_keys.count(name.substr(0, dash))) {
        ::unlinkat(::dirfd(dir.get()), entry->d_name, 0);
        break;
      }
    }
  }
}

Status reconcile_trashed_assets(db::Connection& db, const CatalogState& state) {
  auto remove = [&](const std::vector<std::int64_t>& ids) -> Status {
    if (ids.empty()) return success();
    auto removed = remove_assets_from_catalog_records(db, state, ids);
    if (!removed) return removed.error();
    delete_removed_cache_files(removed->cache_files);
    return success();
  };
  return catch_result([&]() -> Status {
    std::vector<std::int64_t> gone;
    {
      struct Trashed {
        std::int64_t id;
        std::string path, original;
      };
      std::vector<Trashed> trashed;
      db::Statement s(
          db, "SELECT id, path, trash_original_path FROM assets WHERE trash_original_path IS NOT NULL");
      while (s.step()) trashed.push_back({s.int64(0), s.text(1), s.text(2)});
      for (const auto& t : trashed) {
        if (t.path != t.original && platform::is_regular_file(t.path)) continue;
        if (platform::is_regular_file(t.original)) {
          db::execute(db, "UPDATE assets SET path=?1, trash_original_path=NULL WHERE id=?2", t.original,
                      t.id);
        } else {
          gone.push_back(t.id);
        }
      }
    }
    if (auto removed = remove(gone); !removed) return removed;
    gone.clear();
    {
      // LIKE narrows the scan in SQL (it folds ASCII case, so the exact test follows in code).
      std::string uid = std::to_string(::getuid());
      auto home = platform::home_trash_folder();
      db::Statement s(db,
                      "SELECT id, path FROM assets WHERE trash_original_path IS NULL AND (path LIKE ?1 "
                      "ESCAPE '\\' OR path LIKE ?2 ESCAPE '\\' OR path LIKE ?3 ESCAPE '\\')");
      s.bind(1, home ? escape_like_pattern(*home) + "/%" : std::string());
      s.bind(2, "%" + escape_like_pattern("/.Trash-" + uid + "/") + "%");
      s.bind(3, "%" + escape_like_pattern("/.Trash/" + uid + "/") + "%");
      while (s.step()) {
        std::string path = s.text(1);
        if (platform::is_missing_from_user_trash(path)) gone.push_back(s.int64(0));
      }
    }
    return remove(gone);
  });
}

}  // namespace lumora
