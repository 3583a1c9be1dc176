// The asset scope every set-of-assets view shares, and the one builder that turns scope, search text
// and sort key into SQL. List, ids, count and statistics all build through it, so a count always
// matches its list.
//
// The builder only produces text and bound values. Every value from outside is bound; the select
// lists and the sort orders are fixed texts of this module.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "catalog/sqlite.h"
#include "core/result.h"

namespace lumora::browse {

inline constexpr std::string_view kCatalogTrashKey = "__catalog_trash__";

// The front-end sends these fields as top-level command arguments under their camelCase keys.
struct AssetScope {
  std::string query;
  std::optional<std::int64_t> collection_id;
  bool collection_all = false;
  std::optional<std::string> folder_path;
  bool include_subfolders = true;
  std::optional<std::string> time_key;
  std::optional<std::string> location_key;
  std::optional<std::vector<std::int64_t>> asset_ids;
  std::optional<std::vector<std::string>> aspect_ratios;
  std::optional<std::vector<std::string>> media_types;
};

using SqlValue = std::variant<std::int64_t, double, std::string>;

// A condition (or other SQL fragment) with the values of its "?" placeholders, in text order.
struct SqlFragment {
  std::string sql;
  std::vector<SqlValue> params;
};

struct AssetQuery {
  std::string sql;
  std::vector<SqlValue> params;
};

// The 26 sort keys the front-end offers.
extern const std::vector<std::string_view> kSortKeys;

// How the name words of a search use the catalogue's trigram index: not at all; each word testing its
// items against its own candidates (see search_conditions); or the candidates of all words read first,
// in one look-up, and joined with the items. The answer is the same every way. The third reads each
// candidate's row once, in key order, where the second first collects every word's candidates; it
// needs a word the index answers in every "|" group and otherwise is the second.
enum class NameWordIndex { Unused, PerWord, Leading };

// Builds "SELECT {select_list} FROM assets a ..." for the scope. Fails only with the German message of
// a malformed search text.
Result<AssetQuery> build_asset_query(std::string_view select_list, const AssetScope& scope,
                                     const std::optional<std::string>& sort_key,
                                     std::optional<std::int64_t> limit, std::optional<std::int64_t> offset,
                                     NameWordIndex name_index = NameWordIndex::Unused);

// The assets of a folder: directly in it, or at any depth below it; the catalogue-trash key selects the
// trashed assets. Paths compare byte for byte.
SqlFragment folder_scope_condition(std::string_view folder_path, bool include_subfolders);

// "3:2", "4:3" and "16:9" as long-side-over-short-side ratios; other keys are skipped.
std::vector<double> aspect_ratio_filter(const std::vector<std::string>& keys);

// A prepared statement of the query with every value bound in order.
db::Statement prepare_asset_query(db::Connection& db, const AssetQuery& query);

}  // namespace lumora::browse
