#include "browse/asset_listing.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

#include "browse/search_text.h"
#include "catalog/database.h"
#include "core/unicode_text.h"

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

// How long the planner's own plan may take for a search before the table is read through instead.
std::atomic<std::int64_t> search_plan_budget_us{8000};

// The same statement with the assets table read in file order: no index of it is used.
AssetQuery over_the_table(AssetQuery query) {
  constexpr std::string_view from = " FROM assets a";
  for (auto at = query.sql.find(from); at != std::string::npos; at = query.sql.find(from, at + 1)) {
    std::size_t end = at + from.size();
    if (end == query.sql.size() || query.sql[end] == ' ') {
      query.sql.insert(end, " NOT INDEXED");
      break;
    }
  }
  return query;
}

// Whether the name words of a search can use the trigram index: a file an upgrade has not yet reached
// (or a copy in the making) may lack it. A file that cannot even say so fails in the search itself,
// with its own text.
bool has_substring_index(db::Connection& db, const AssetScope& scope) {
  if (scope.query.empty()) return false;
  auto found = catch_error([&] {
    return db::table_exists(db, "asset_file_name_trigrams") && db::table_exists(db, "folder_name_trigrams");
  });
  return found.ok() && *found;
}

// How a statement of the listing runs: as the planner plans it, or (`instead` set) as the planner
// plans it within a budget and, where that did not finish, as `instead`.
struct Plan {
  AssetQuery query;
  std::optional<AssetQuery> instead;
  std::chrono::microseconds budget{0};
};

// Below this many candidates of its name words a page of a search is sorted from the candidates at
// once; above it a walk in display order finds its page sooner (at a million items the two cost about
// the same near 14,000 hits, and more on a busy machine for the sort). Counting them up to here reads
// no more of the index than that.
constexpr std::int64_t kFewCandidates = 20000;

// How much longer than the planner's budget a walk may take when the index has counted many
// candidates: the walk then ends soon, and the candidates' sort it would give way to costs far more.
constexpr int kCommonWalkFactor = 4;

// The most items the name words of a search can find, counted up to kFewCandidates: per "|" group the
// items whose file name holds every run of three characters of all its words, the items of every
// folder holding a word's run, and the trash where the scope may hold it; nothing when a group has no
// word the indexes answer.
std::optional<std::int64_t> candidate_bound(db::Connection& db, const AssetScope& scope) {
  auto candidates = name_word_candidates(scope.query);
  if (!candidates) return std::nullopt;
  db::Statement count(db,
                      "SELECT COUNT(*) FROM (SELECT rowid FROM asset_file_name_trigrams WHERE "
                      "asset_file_name_trigrams MATCH ?1 LIMIT ?2)");
  std::int64_t bound = 0;
  for (const auto& query : candidates->file_name_queries) {
    count.bind(1, query).bind(2, kFewCandidates - bound);
    bound += count.step() ? count.int64(0) : 0;
    count.reset();
    if (bound >= kFewCandidates) return bound;
  }
  db::Statement in_folders(
      db,
      "SELECT COALESCE(SUM(c.assets), 0) FROM folder_names n JOIN folder_asset_counts c ON "
      "c.folder=n.folder WHERE n.id IN (SELECT rowid FROM folder_name_trigrams WHERE "
      "folder_name_trigrams MATCH ?1)");
  for (const auto& query : candidates->folder_queries) {
    in_folders.bind(1, query);
    bound += in_folders.step() ? in_folders.int64(0) : 0;
    in_folders.reset();
    if (bound >= kFewCandidates) return bound;
  }
  if (scope.folder_path && !scope.folder_path->empty())
    bound +=
        db::query_int(db, "SELECT COUNT(*) FROM assets WHERE trash_original_path IS NOT NULL").value_or(0);
  return bound;
}

// A search word can use no index of the order, so the planner walks an index of the order or of the
// trash test and reads each row it passes at random; for a word that few assets hold that visits
// every row, several times slower than reading the table through and sorting the few hits, while for
// a common word the walk ends after a page. So a search runs the planner's plan for a short budget
// and, where that did not finish, reads the table instead, or with the trigram index only the
// candidates of its name words. Where those are few a page starts from them at once. A total (a
// count, the statistics) visits every hit anyway: with the index it starts from the candidates.
template <class Build>
Result<Plan> plan_for(db::Connection& db, const AssetScope& scope, bool total, Build&& build) {
  auto plain = build(NameWordIndex::Unused);
  if (!plain) return plain.error();
  if (scope.query.empty()) return Plan{std::move(*plain), std::nullopt};
  std::chrono::microseconds budget(search_plan_budget_us.load());
  if (has_substring_index(db, scope)) {
    auto indexed = build(NameWordIndex::PerWord);
    if (!indexed) return indexed.error();
    if (indexed->sql != plain->sql) {
      // Where the candidates are the whole work, they are read once and in key order.
      auto leading = [&]() -> Result<Plan> {
        auto query = build(NameWordIndex::Leading);
        if (!query) return query.error();
        return Plan{std::move(*query), std::nullopt};
      };
      if (total) return leading();
      auto bound = catch_error([&] { return candidate_bound(db, scope); });
      if (bound.ok() && *bound && **bound < kFewCandidates) return leading();
      if (bound.ok() && *bound) budget *= kCommonWalkFactor;
      return Plan{std::move(*plain), over_the_table(std::move(*indexed)), budget};
    }
  }
  auto instead = over_the_table(*plain);
  return Plan{std::move(*plain), std::move(instead), budget};
}

// Prepares the plan's statement and hands it to `read`. The budget only ever stops a read, never a
// write.
template <class Read>
auto read_asset_query(db::Connection& db, const Plan& plan, Read&& read)
    -> decltype(read(std::declval<db::Statement&>())) {
  if (!plan.instead) {
    db::Statement statement = prepare_asset_query(db, plan.query);
    return read(statement);
  }
  struct Budget {
    std::chrono::steady_clock::time_point end;
    bool spent = false;
  } budget{std::chrono::steady_clock::now() + plan.budget};
  auto over = [](void* data) -> int {
    auto* b = static_cast<Budget*>(data);
    if (std::chrono::steady_clock::now() < b->end) return 0;
    b->spent = true;
    return 1;
  };
  sqlite3_progress_handler(db.handle(), 1000, over, &budget);
  try {
    db::Statement statement = prepare_asset_query(db, plan.query);
    auto answer = read(statement);
    sqlite3_progress_handler(db.handle(), 0, nullptr, nullptr);
    return answer;
  } catch (...) {
    sqlite3_progress_handler(db.handle(), 0, nullptr, nullptr);
    if (!budget.spent) throw;
  }
  db::Statement statement = prepare_asset_query(db, *plan.instead);
  return read(statement);
}

// Builds the statement and hands the prepared statement to `read`. Every failure ends as its message
// text.
template <class Read>
auto run_query(db::Connection& db, std::string_view select_list, const AssetScope& scope,
               const std::optional<std::string>& sort_key, std::optional<std::int64_t> limit,
               std::optional<std::int64_t> offset, bool total, Read&& read)
    -> Result<decltype(read(std::declval<db::Statement&>()))> {
  auto plan = plan_for(db, scope, total, [&](NameWordIndex index) {
    return build_asset_query(select_list, scope, sort_key, limit, offset, index);
  });
  if (!plan) return plan.error();
  return catch_error([&] { return read_asset_query(db, *plan, read); });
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

// Narrowing the whole catalogue to media types tests each item's extension, which of the order indexes
// only the extension order's holds: the walk in any other order then reads every row at random, three to
// ten times the cost of the walk itself. The id list of that scope is therefore the unnarrowed list, whose
// order index covers it, with only the ids kept that the extension index holds for the types. A limit stops
// the narrowed walk early, so it keeps the narrowed statement; without an order the answer's order is the
// planner's, and stays so.
bool narrows_whole_catalogue_by_type(const AssetScope& scope, const std::optional<std::string>& sort_order) {
  if (!scope.media_types || scope.media_types->empty() || !sort_order) return false;
  if (*sort_order == "extension_asc" || *sort_order == "extension_desc") return false;
  bool folder = scope.folder_path && !scope.folder_path->empty();
  bool ratios = scope.aspect_ratios && !scope.aspect_ratios->empty();
  return scope.query.empty() && !scope.collection_id && !scope.collection_all && !folder && !scope.time_key &&
         !scope.location_key && !scope.asset_ids && !ratios;
}

std::vector<std::int64_t> read_ids(db::Statement& statement) {
  std::vector<std::int64_t> ids;
  while (statement.step()) ids.push_back(statement.int64(0));
  return ids;
}

// The ids of a type set, asked once per row of the ordered walk. Item ids are mostly dense, so where
// their span is small beside the set a bit per id answers at once; a sparse set is searched sorted.
class IdSet {
 public:
  explicit IdSet(std::vector<std::int64_t> ids) {
    if (ids.empty()) return;
    auto [lowest, highest] = std::minmax_element(ids.begin(), ids.end());
    low_ = *lowest;
    std::uint64_t extent = static_cast<std::uint64_t>(*highest) - static_cast<std::uint64_t>(low_);
    if (extent < 64 * ids.size() + 4096) {
      bits_.assign(extent + 1, false);
      for (std::int64_t id : ids) bits_[offset(id)] = true;
      return;
    }
    sorted_ = std::move(ids);
    std::sort(sorted_.begin(), sorted_.end());
  }
  bool contains(std::int64_t id) const {
    if (bits_.empty()) return std::binary_search(sorted_.begin(), sorted_.end(), id);
    return offset(id) < bits_.size() && bits_[offset(id)];
  }

 private:
  // An id below the lowest wraps round to an offset past the end.
  std::uint64_t offset(std::int64_t id) const {
    return static_cast<std::uint64_t>(id) - static_cast<std::uint64_t>(low_);
  }
  std::int64_t low_ = 0;
  std::vector<bool> bits_;
  std::vector<std::int64_t> sorted_;
};

// Both reads in one read transaction, so the set and the list come from the same snapshot.
std::vector<std::int64_t> whole_catalogue_of_types(db::Connection& db, const AssetScope& scope,
                                                   const std::string& sort_order) {
  // Without a search text the builder has nothing to refuse.
  AssetScope every_type = scope;
  every_type.media_types.reset();
  AssetQuery of_types = build_asset_query("a.id", scope, std::nullopt, std::nullopt, std::nullopt).value();
  AssetQuery ordered = build_asset_query("a.id", every_type, sort_order, std::nullopt, std::nullopt).value();
  db::Transaction snapshot(db, db::Transaction::Kind::Deferred);
  db::Statement set_statement = prepare_asset_query(db, of_types);
  std::vector<std::int64_t> kept_ids = read_ids(set_statement);
  std::vector<std::int64_t> ids;
  ids.reserve(kept_ids.size());
  IdSet kept(std::move(kept_ids));
  db::Statement list_statement = prepare_asset_query(db, ordered);
  while (list_statement.step()) {
    std::int64_t id = list_statement.int64(0);
    if (kept.contains(id)) ids.push_back(id);
  }
  return ids;
}

}  // namespace

void set_search_plan_budget(std::chrono::microseconds budget) { search_plan_budget_us = budget.count(); }

Result<std::vector<AssetRecord>> list_assets_page(db::Connection& db, const AssetScope& scope,
                                                  const std::string& sort_order, std::int64_t limit,
                                                  std::int64_t offset) {
  auto plan = plan_for(db, scope, false, [&](NameWordIndex index) {
    return build_asset_query(distinct("a.id", scope.collection_all), scope, sort_order,
                             std::max<std::int64_t>(limit, 0), offset, index);
  });
  if (!plan) return plan.error();
  // The page's ids first, then their records: sorting and skipping then move ids, not 46 columns per
  // asset, which is what makes deep pages and the unindexed orders bearable. One read transaction
  // keeps both statements on the same snapshot.
  return catch_error([&] {
    db::Transaction snapshot(db, db::Transaction::Kind::Deferred);
    std::vector<std::int64_t> ids = read_asset_query(db, *plan, read_ids);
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
  if (!limit && narrows_whole_catalogue_by_type(scope, sort_order))
    return catch_error([&] { return whole_catalogue_of_types(db, scope, *sort_order); });
  return run_query(db, distinct("a.id", scope.collection_all), scope, sort_order, limit, std::nullopt, false,
                   read_ids);
}

Result<std::int64_t> count_assets_for_scope(db::Connection& db, const AssetScope& scope) {
  return run_query(db, scope.collection_all ? "COUNT(DISTINCT a.id)" : "COUNT(*)", scope, std::nullopt,
                   std::nullopt, std::nullopt, true, single_integer);
}

Result<CatalogStats> compute_asset_stats(db::Connection& db, const AssetScope& scope) {
  auto plan = plan_for(db, scope, true, [&](NameWordIndex index) {
    auto query = build_asset_query(scope.collection_all ? kDistinctStatsColumns : kStatsColumns, scope,
                                   std::nullopt, std::nullopt, std::nullopt, index);
    if (query && scope.collection_all) query->sql = std::string(kDistinctStatsOuter) + query->sql + ")";
    return query;
  });
  if (!plan) return plan.error();
  return catch_error([&] {
    return read_asset_query(db, *plan, [](db::Statement& statement) {
      CatalogStats stats;
      if (statement.step()) {
        stats.asset_count = statement.int64(0);
        stats.total_bytes = statement.int64(1);
        stats.collection_count = statement.int64(2);
        stats.total_duration_seconds = statement.int64(3);
      }
      return stats;
    });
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
