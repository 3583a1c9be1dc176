// Single-asset lookups for the viewer and jobs, and a folder's ids in its stored manual order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/asset_record.h"
#include "catalog/catalog_state.h"
#include "catalog/sqlite.h"
#include "core/result.h"

namespace lumora::browse {

// The record of one asset, null (absent) when no asset has that id.
Result<std::optional<AssetRecord>> asset_data(std::int64_t id, const CatalogState& state);

// The record of the asset stored under exactly this path (bytes compared as they are: no
// normalisation, letter case counts), null when there is none.
Result<std::optional<AssetRecord>> asset_data_for_path(const std::string& path, const CatalogState& state);

// The ids of a folder scope: assets with a stored position for this folder first, by position, then
// the rest by id. Also used by the folder reorder.
Result<std::vector<std::int64_t>> folder_scope_asset_ids(db::Connection& db, std::string_view folder_path,
                                                         bool include_subfolders);

Result<std::vector<std::int64_t>> list_folder_asset_order(const std::string& folder_path,
                                                          bool include_subfolders, const CatalogState& state);

}  // namespace lumora::browse
