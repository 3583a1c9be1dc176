/*
 * Adds up the active catalogue and builds the navigation delivered with the numbers. catalog_stats
 * opens its own connection, reconciles trashed records, and then runs its queries inside
 * catch_error, so a thrown database error becomes the result. source_folder_tree works on plain
 * lists of paths, which catalog_stats reads from the roots and catalog_folders tables.
 */
#include "catalog/catalog_stats.h"

#include <algorithm>
#include <set>

#include "catalog/asset_removal.h"
#include "catalog/catalog_state.h"
#include "catalog/collections.h"
#include "catalog/database.h"
#include "core/paths.h"
#include "core/utf8.h"

namespace lumora {
void to_json(Json& j, const CatalogStats& stats) {
  j = Json::object();
  j["asset_count"] = stats.asset_count;
  j["collection_count"] = stats.collection_count;
  j["total_bytes"] = stats.total_bytes;
  j["total_duration_seconds"] = stats.total_duration_seconds;
  if (stats.navigation) j["navigation"] = *stats.navigation;
}

std::vector<FolderEntry> source_folder_tree(const std::vector<std::string>& roots,
                                            const std::vector<std::string>& catalog_folders) {
  std::vector<std::string> sources;
  for (const auto& root : roots) sources.push_back(normalize_catalog_path(root));
  // Outer folders first, so the first containing source folder is the outermost one.
  std::sort(sources.begin(), sources.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  // Returns a pointer into sources, which stays valid because the vector is not changed after the
  // sort. Null means the path lies in no source folder.
  auto containing = [&](const std::string& path) -> const std::string* {
    for (const auto& source : sources) {
      if (path_is_within_folder(path, source)) return &source;
    }
    return nullptr;
  };
  // The set drops duplicates, such as a source folder that is also listed as a catalogue folder,
  // and fixes the output order.
  std::set<std::string> folders(sources.begin(), sources.end());
  for (const auto& folder : catalog_folders) {
    std::string path = normalize_catalog_path(folder);
    if (containing(path)) folders.insert(path);
  }
  std::vector<FolderEntry> out;
  for (const auto& path : folders) {
    FolderEntry entry;
    entry.path = path;
    // A parent is named only if it is an entry itself. With source /m and folder /m/a/b but no
    // /m/a, the entry has no parent_path, yet its depth is still 2.
    if (auto parent = parent_folder(path); parent && folders.count(std::string(*parent))) {
      entry.parent_path = std::string(*parent);
    }
    entry.name = last_path_component(path);
    const std::string* source = containing(path);
    // Depth counts from the outermost source: /m is 0, and /m/a is 1 even if it is a source too.
    entry.depth =
        std::max<std::int64_t>(0, path_component_count(path) - (source ? path_component_count(*source) : 0));
    out.push_back(std::move(entry));
  }
  return out;
}

Result<CatalogStats> catalog_stats(CatalogState& state) {
  auto db = open_database(state.db_path);
  if (!db) return db.error();
  if (auto reconciled = reconcile_trashed_assets(*db, state); !reconciled) return reconciled.error();
  return catch_error([&] {
    CatalogStats stats;
    {
      // An aggregate without GROUP BY yields exactly one row, so the single step needs no check.
      // SUM over no rows is NULL, which COALESCE turns into 0 for an empty catalogue.
      db::Statement s(*db,
                      "SELECT COUNT(*), COALESCE(SUM(file_size), 0), (SELECT COUNT(*) FROM nodes), 0 "
                      "FROM assets WHERE trash_original_path IS NULL");
      s.step();
      stats.asset_count = s.int64(0);
      stats.total_bytes = s.int64(1);
      stats.collection_count = s.int64(2);
      stats.total_duration_seconds = s.int64(3);
    }
    Json nodes = Json::array();
    for (const auto& row : list_collections_from_connection(*db)) nodes.push_back(row);
    std::vector<std::string> roots, catalog_folders;
    {
      db::Statement s(*db, "SELECT path FROM roots ORDER BY path COLLATE NOCASE");
      while (s.step()) roots.push_back(s.text(0));
    }
    {
      db::Statement s(*db, "SELECT path FROM catalog_folders");
      while (s.step()) catalog_folders.push_back(s.text(0));
    }
    Json folders = Json::array();
    for (const auto& entry : source_folder_tree(roots, catalog_folders)) folders.push_back(entry);
    Json navigation = Json::object();
    navigation["nodes"] = std::move(nodes);
    navigation["folders"] = std::move(folders);
    // Counts distinct assets, so it can be lower than the sum of the nodes' own counts: an asset
    // in two collections adds one here and two there.
    navigation["collection_asset_count"] = visible_collection_asset_count(*db);
    stats.navigation = std::move(navigation);
    return stats;
  });
}

}  // namespace lumora
