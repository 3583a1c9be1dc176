// A removed asset's catalogue row and collection memberships, kept by the front-end to undo the
// removal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "catalog/sqlite.h"
#include "core/json.h"

namespace lumora {

struct AssetCollectionLink {
  std::int64_t node_id = 0;
  std::int64_t asset_id = 0;
  std::int64_t added_at = 0;
  std::int64_t position = 0;
};

void to_json(Json& out, const AssetCollectionLink& link);

struct AssetCatalogSnapshot {
  std::int64_t id = 0;
  std::string asset_uuid;  // never empty: a NULL column gets a new random identity here
  std::optional<std::string> thumb_path;
  // The 33 carried columns of the row under their column names, in the snapshot's key order.
  Json columns = Json::object();
  std::vector<AssetCollectionLink> collection_links;
};

void to_json(Json& out, const AssetCatalogSnapshot& snapshot);

// The row and memberships of one asset, on the caller's connection (inside its transaction if any).
// Throws SQLite's text; an id without a row throws the no-row text of the database layer.
AssetCatalogSnapshot asset_catalog_snapshot(db::Connection& db, std::int64_t id);

}  // namespace lumora
