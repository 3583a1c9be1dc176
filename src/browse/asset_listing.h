// The four commands that read a set of assets described by an AssetScope: a page of records for the
// grid, every id in display order, the count, and the numbers of the status line. They only read.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browse/asset_query.h"
#include "catalog/asset_record.h"
#include "catalog/catalog_state.h"
#include "catalog/catalog_stats.h"
#include "core/result.h"

namespace lumora::browse {

// A search runs the planner's plan for this long (8 ms unless set) and then reads the assets table
// through instead (see read_asset_query). The tests shorten it to reach the second road.
void set_search_plan_budget(std::chrono::microseconds budget);

// Runners on a connection the caller holds.
Result<std::vector<AssetRecord>> list_assets_page(db::Connection& db, const AssetScope& scope,
                                                  const std::string& sort_order, std::int64_t limit,
                                                  std::int64_t offset);
Result<std::vector<std::int64_t>> list_asset_ids_for_scope(db::Connection& db, const AssetScope& scope,
                                                           const std::optional<std::string>& sort_order,
                                                           std::optional<std::int64_t> max_results);
Result<std::int64_t> count_assets_for_scope(db::Connection& db, const AssetScope& scope);
Result<CatalogStats> compute_asset_stats(db::Connection& db, const AssetScope& scope);

// The same runners on a catalogue file; each opens its own connection.
Result<std::vector<AssetRecord>> list_assets_page(std::string_view db_path, const AssetScope& scope,
                                                  const std::string& sort_order, std::int64_t limit,
                                                  std::int64_t offset);
// `max_results` of 0 or less, or absent, means every id.
Result<std::vector<std::int64_t>> list_asset_ids_for_scope(std::string_view db_path, const AssetScope& scope,
                                                           const std::optional<std::string>& sort_order,
                                                           std::optional<std::int64_t> max_results);
Result<std::int64_t> count_assets_for_scope(std::string_view db_path, const AssetScope& scope);
// Count, bytes and summed audio durations of the scope; `collection_count` counts every collection of
// the catalogue whatever the scope. No navigation.
Result<CatalogStats> compute_asset_stats(std::string_view db_path, const AssetScope& scope);

// The commands: the same runners on the active catalogue, on a leased read connection.
Result<std::vector<AssetRecord>> list_assets(std::int64_t offset, std::int64_t limit, const AssetScope& scope,
                                             const std::string& sort_order, const CatalogState& state);
Result<std::vector<std::int64_t>> list_asset_ids(const AssetScope& scope,
                                                 const std::optional<std::string>& sort_order,
                                                 std::optional<std::int64_t> max_results,
                                                 const CatalogState& state);
Result<std::int64_t> count_assets(const AssetScope& scope, const CatalogState& state);
Result<CatalogStats> asset_stats(const AssetScope& scope, const CatalogState& state);

}  // namespace lumora::browse
