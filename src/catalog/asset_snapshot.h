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
// Reads an object or an array of the four values in key order. Throws the reason, naming the type
// as "struct AssetCollectionLink".
void from_json(const Json& in, AssetCollectionLink& link);

struct AssetCatalogSnapshot {
  std::int64_t id = 0;
  std::string asset_uuid;  // never empty: a NULL column gets a new random identity here
  std::optional<std::string> thumb_path;
  // The 33 carried columns of the row under their column names, in the snapshot's key order.
  Json columns = Json::object();
  std::vector<AssetCollectionLink> collection_links;
};

void to_json(Json& out, const AssetCatalogSnapshot& snapshot);
// Reads an object (a null-capable key may be absent; unknown keys are ignored) or an array of the 34
// values in key order. Every value is checked against its column's type. Throws the reason, naming
// the type as "struct AssetCatalogSnapshot".
void from_json(const Json& in, AssetCatalogSnapshot& snapshot);

// The row and memberships of one asset, on the caller's connection (inside its transaction if any).
// Throws SQLite's text; an id without a row throws the no-row text of the database layer.
AssetCatalogSnapshot asset_catalog_snapshot(db::Connection& db, std::int64_t id);

// Inserts the snapshot's row with its 33 columns (the others take their defaults). A row holding its
// id, path or identity makes it fail with SQLite's constraint text: nothing is ever replaced.
void insert_asset_snapshot_row(db::Connection& db, const AssetCatalogSnapshot& snapshot);

// Puts the memberships back at their old places, each replacing the asset's membership in that
// collection if it has one again.
void insert_asset_collection_links(db::Connection& db, const std::vector<AssetCollectionLink>& links);

}  // namespace lumora
