/*
 * Looks up single assets and a folder's ids, with reads only. The functions that take the
 * catalogue state get a read connection first and pass its error on. The path lookup turns the
 * path into an id, then reads the record as the id lookup does, while the folder listing runs on a
 * connection its caller may already hold.
 */
#include "browse/asset_lookup.h"

#include "browse/asset_query.h"
#include "catalog/database.h"
#include "core/paths.h"

namespace lumora::browse {

Result<std::optional<AssetRecord>> asset_data(std::int64_t id, const CatalogState& state) {
  auto db = read_connection(state);
  if (!db) return db.error();
  return asset_by_id(**db, id);
}

Result<std::optional<AssetRecord>> asset_data_for_path(const std::string& path, const CatalogState& state) {
  auto db = read_connection(state);
  if (!db) return db.error();
  auto id = catch_error([&] { return db::query_int(**db, "SELECT id FROM assets WHERE path=?1", path); });
  if (!id) return id.error();
  // An unknown path is a successful, empty answer; only a failed query is an error.
  if (!*id) return std::optional<AssetRecord>();
  return asset_by_id(**db, **id);
}

Result<std::vector<std::int64_t>> folder_scope_asset_ids(db::Connection& db, std::string_view folder_path,
                                                         bool include_subfolders) {
  std::string norm = normalize_catalog_path(folder_path);
  AssetQuery query;
  SqlFragment condition = folder_scope_condition(norm, include_subfolders);
  // Ids without a stored position get the largest 64-bit integer, so they sort last and the id
  // breaks their tie.
  query.sql = "SELECT a.id FROM assets a WHERE " + condition.sql +
              " ORDER BY COALESCE((SELECT position FROM folder_asset_order fo WHERE fo.folder_path=? AND "
              "fo.asset_id=a.id), 9223372036854775807), a.id";
  // Plain "?" placeholders bind in text order, so the WHERE values precede the ORDER BY key:
  // without subfolders three values, then the key fourth.
  query.params = std::move(condition.params);
  query.params.emplace_back(folder_order_key(folder_path));
  return catch_error([&] {
    db::Statement statement = prepare_asset_query(db, query);
    std::vector<std::int64_t> ids;
    while (statement.step()) ids.push_back(statement.int64(0));
    return ids;
  });
}

Result<std::vector<std::int64_t>> list_folder_asset_order(const std::string& folder_path,
                                                          bool include_subfolders,
                                                          const CatalogState& state) {
  auto db = read_connection(state);
  if (!db) return db.error();
  return folder_scope_asset_ids(**db, folder_path, include_subfolders);
}

}  // namespace lumora::browse
