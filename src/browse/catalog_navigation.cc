#include "browse/catalog_navigation.h"

namespace lumora::browse {

LUMORA_JSON_FIELDS(CatalogNavigation, nodes, folders, collection_asset_count)

Result<CatalogNavigation> catalog_navigation_from_connection(db::Connection& db) {
  return catch_result([&]() -> Result<CatalogNavigation> {
    db::Transaction snapshot(db, db::Transaction::Kind::Deferred);
    CatalogNavigation navigation;
    navigation.nodes = list_collections_from_connection(db);
    auto folders = list_folders_from_connection(db);
    if (!folders) return folders.error();
    navigation.folders = std::move(*folders);
    navigation.collection_asset_count = visible_collection_asset_count(db);
    snapshot.commit();
    return navigation;
  });
}

Result<CatalogNavigation> catalog_navigation(const CatalogState& state) {
  return on_read_connection(state, [](db::Connection& db) { return catalog_navigation_from_connection(db); });
}

}  // namespace lumora::browse
