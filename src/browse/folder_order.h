// The hand-made order of a folder view, kept in `folder_asset_order` under the folder's order key:
// a drag before or after a drop target, and a complete order given by the page. The drag works as the
// collection order's does (catalog/collections.h); unlike there, every dragged asset must be in the
// folder, and each write replaces all rows of the key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog_state.h"
#include "catalog/sqlite.h"
#include "core/result.h"

namespace lumora::browse {

// Replaces the stored order of the folder by `asset_ids`, positions 0 … n-1, in one transaction; a
// repeated id or one without an asset fails it, and the order before stays.
Status store_folder_asset_order(db::Connection& db, std::string_view folder_path,
                                const std::vector<std::int64_t>& asset_ids);

// The drag on the folder's scope in its stored order, or first rebased on `initial_order` (the order
// the view shows); stored only when something moves.
Status reorder_folder_asset_ids(const std::string& db_path, const std::string& folder_path,
                                const std::vector<std::int64_t>& asset_ids, std::int64_t target_asset_id,
                                bool place_after, bool include_subfolders,
                                const std::optional<std::vector<std::int64_t>>& initial_order);

Status reorder_folder_assets(const CatalogState& state, const std::string& folder_path,
                             bool include_subfolders, const std::vector<std::int64_t>& asset_ids,
                             std::int64_t target_asset_id, bool place_after,
                             const std::optional<std::vector<std::int64_t>>& initial_order);

// Stores exactly the given list; nothing checks that the ids belong to the folder.
Status set_folder_asset_order(const CatalogState& state, const std::string& folder_path,
                              const std::vector<std::int64_t>& asset_ids);

}  // namespace lumora::browse
