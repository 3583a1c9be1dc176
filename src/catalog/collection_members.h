// What becomes of collections when media leave the catalogue.
#pragma once

#include <cstdint>
#include <vector>

#include "catalog/sqlite.h"

namespace lumora {

// The distinct collections that hold at least one of the assets, ascending. At most 500 ids per
// statement. Throws SQLite's text.
std::vector<std::int64_t> collections_containing_assets(db::Connection& db,
                                                        const std::vector<std::int64_t>& asset_ids);

// Deletes each given collection that holds no asset and has no child collection, then each parent
// that such a deletion left empty, up the tree. A collection that still holds something stays, and so
// do its ancestors. Throws SQLite's text.
void prune_empty_collection_nodes(db::Connection& db, const std::vector<std::int64_t>& collection_ids);

}  // namespace lumora
