#include "browse/asset_listing.h"

#include <algorithm>

#include "catalog/database.h"

namespace lumora::browse {
namespace {

// The durations come from the key the assets row keeps (NULL where the tag has no ":", which adds
// nothing), so the sum reads the assets alone, in one pass.
constexpr std::string_view kStatsColumns =
    "COUNT(*), COALESCE(SUM(a.file_size), 0), (SELECT COUNT(*) FROM nodes), COALESCE(SUM(a.duration_sort), "
    "0)";
// With every collection joined an asset repeats once per membership: sum over distinct assets.
constexpr std::string_view kDistinctStatsColumns = "DISTINCT a.id, a.file_size, a.duration_sort";
constexpr std::string_view kDistinctStatsOuter =
    "SELECT COUNT(*), COALESCE(SUM(file_size), 0), (SELECT COUNT(*) FROM nodes), "
    "COALESCE(SUM(duration_sort), "
    "0) FROM (";

// Builds the statement and hands the prepared statement to `read`. Every failure ends as its message
// text.
template <class Read>
auto run_query(db::Connection& db, std::string_view select_list, const AssetScope& scope,
               const std::optional<std::string>& sort_key, std::optional<std::int64_t> limit,
               std::optional<std::int64_t> offset, Read&& read)
    -> Result<decltype(read(std::declval<db::Statement&>()))> {
  auto query = build_asset_query(select_list, scope, sort_key, limit, offset);
  if (!query) return query.error();
  return catch_error([&] {
    db::Statement statement = prepare_asset_query(db, *query);
    return read(statement);
  });
}

// Runs `run` on a connection of its own to the file at `db_path`.
template <class Run>
auto on_own_connection(std::string_view db_path, Run&& run)
    -> decltype(run(std::declval<db::Connection&>())) {
  auto db = open_database(db_path);
  if (!db) return db.error();
  return run(*db);
}

std::string distinct(std::string_view select_list, bool collection_all) {
  return collection_all ? "DISTINCT " + std::string(select_list) : std::string(select_list);
}

std::int64_t single_integer(db::Statement& statement) {
  if (!statement.step()) return 0;
  return statement.int64(0);
}

}  // namespace

Result<std::vector<AssetRecord>> list_assets_page(db::Connection& db, const AssetScope& scope,
                                                  const std::string& sort_order, std::int64_t limit,
                                                  std::int64_t offset) {
  auto query = build_asset_query(distinct("a.id", scope.collection_all), scope, sort_order,
                                 std::max<std::int64_t>(limit, 0), offset);
  if (!query) return query.error();
  // The page's ids first, then their records: sorting and skipping then move ids, not 46 columns per
  // asset, which is what makes deep pages and the unindexed orders bearable. One read transaction
  // keeps both statements on the same snapshot.
  return catch_error([&] {
    db::Transaction snapshot(db, db::Transaction::Kind::Deferred);
    std::vector<std::int64_t> ids;
    {
      db::Statement statement = prepare_asset_query(db, *query);
      while (statement.step()) ids.push_back(statement.int64(0));
    }
    std::string ids_json = "[";
    for (std::size_t i = 0; i < ids.size(); ++i) ids_json += (i ? "," : "") + std::to_string(ids[i]);
    ids_json += "]";
    // The records come back in the page's order, so each goes straight to its place.
    db::Statement records(db, "SELECT " + std::string(kAssetRecordSelectList) +
                                  " FROM json_each(?1) picked JOIN assets a ON a.id=picked.value LEFT JOIN "
                                  "audio_metadata am ON am.asset_id=a.id ORDER BY picked.key");
    records.bind(1, ids_json);
    std::vector<AssetRecord> page;
    page.reserve(ids.size());
    while (records.step()) page.push_back(asset_record_from_list_row(records).value());
    return page;
  });
}

Result<std::vector<AssetRecord>> list_assets_page(std::string_view db_path, const AssetScope& scope,
                                                  const std::string& sort_order, std::int64_t limit,
                                                  std::int64_t offset) {
  return on_own_connection(
      db_path, [&](db::Connection& db) { return list_assets_page(db, scope, sort_order, limit, offset); });
}

Result<std::vector<std::int64_t>> list_asset_ids_for_scope(db::Connection& db, const AssetScope& scope,
                                                           const std::optional<std::string>& sort_order,
                                                           std::optional<std::int64_t> max_results) {
  std::optional<std::int64_t> limit;
  if (max_results && *max_results > 0) limit = max_results;
  return run_query(db, distinct("a.id", scope.collection_all), scope, sort_order, limit, std::nullopt,
                   [](db::Statement& statement) {
                     std::vector<std::int64_t> ids;
                     while (statement.step()) ids.push_back(statement.int64(0));
                     return ids;
                   });
}

Result<std::int64_t> count_assets_for_scope(db::Connection& db, const AssetScope& scope) {
  return run_query(db, scope.collection_all ? "COUNT(DISTINCT a.id)" : "COUNT(*)", scope, std::nullopt,
                   std::nullopt, std::nullopt, single_integer);
}

Result<CatalogStats> compute_asset_stats(db::Connection& db, const AssetScope& scope) {
  auto query = build_asset_query(scope.collection_all ? kDistinctStatsColumns : kStatsColumns, scope,
                                 std::nullopt, std::nullopt, std::nullopt);
  if (!query) return query.error();
  if (scope.collection_all) query->sql = std::string(kDistinctStatsOuter) + query->sql + ")";
  return catch_error([&] {
    db::Statement statement = prepare_asset_query(db, *query);
    CatalogStats stats;
    if (statement.step()) {
      stats.asset_count = statement.int64(0);
      stats.total_bytes = statement.int64(1);
      stats.collection_count = statement.int64(2);
      stats.total_duration_seconds = statement.int64(3);
    }
    return stats;
  });
}

Result<std::vector<std::int64_t>> list_asset_ids_for_scope(std::string_view db_path, const AssetScope& scope,
                                                           const std::optional<std::string>& sort_order,
                                                           std::optional<std::int64_t> max_results) {
  return on_own_connection(db_path, [&](db::Connection& db) {
    return list_asset_ids_for_scope(db, scope, sort_order, max_results);
  });
}

Result<std::int64_t> count_assets_for_scope(std::string_view db_path, const AssetScope& scope) {
  return on_own_connection(db_path, [&](db::Connection& db) { return count_assets_for_scope(db, scope); });
}

Result<CatalogStats> compute_asset_stats(std::string_view db_path, const AssetScope& scope) {
  return on_own_connection(db_path, [&](db::Connection& db) { return compute_asset_stats(db, scope); });
}

Result<std::vector<AssetRecord>> list_assets(std::int64_t offset, std::int64_t limit, const AssetScope& scope,
                                             const std::string& sort_order, const CatalogState& state) {
  return on_read_connection(
      state, [&](db::Connection& db) { return list_assets_page(db, scope, sort_order, limit, offset); });
}

Result<std::vector<std::int64_t>> list_asset_ids(const AssetScope& scope,
                                                 const std::optional<std::string>& sort_order,
                                                 std::optional<std::int64_t> max_results,
                                                 const CatalogState& state) {
  return on_read_connection(state, [&](db::Connection& db) {
    return list_asset_ids_for_scope(db, scope, sort_order, max_results);
  });
}

Result<std::int64_t> count_assets(const AssetScope& scope, const CatalogState& state) {
  return on_read_connection(state, [&](db::Connection& db) { return count_assets_for_scope(db, scope); });
}

Result<CatalogStats> asset_stats(const AssetScope& scope, const CatalogState& state) {
  return on_read_connection(state, [&](db::Connection& db) { return compute_asset_stats(db, scope); });
}

}  // namespace lumora::browse
