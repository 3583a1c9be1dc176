#include "browse/asset_query.h"

#include <array>
#include <cctype>

#include "browse/location_scope.h"
#include "browse/search_text.h"
#include "core/file_types.h"
#include "core/paths.h"
#include "core/unicode_text.h"

namespace lumora::browse {
namespace {

constexpr std::string_view kDefaultOrder = "a.modified_at DESC, a.id DESC";
// The audio-tag orders read the keys the assets row keeps (asset_sort_keys.h): the same values as the
// title and "m:ss" duration of the tags, but ordered by an index instead of a join of every item.
constexpr std::string_view kDurationSortKey = "COALESCE(a.duration_sort, -1)";

struct SortOrder {
  std::string_view key;
  std::string_view order;
};

// The fixed orders; "manual", "manual_desc" and the selection orders depend on the scope and are
// decided in order_clause. Every order ends with the id, so pages never overlap or skip.
const std::array<SortOrder, 20> kSortTable = {{
    {"captured_desc", "COALESCE(a.captured_at, a.modified_at) DESC, a.id DESC"},
    {"captured_asc", "COALESCE(a.captured_at, a.modified_at) ASC, a.id ASC"},
    {"modified_desc", kDefaultOrder},
    {"modified_asc", "a.modified_at ASC, a.id ASC"},
    {"name_asc", "a.filename COLLATE NATURAL_FILENAME ASC, a.id ASC"},
    {"name_desc", "a.filename COLLATE NATURAL_FILENAME DESC, a.id DESC"},
    {"folder_asc", "a.path COLLATE NOCASE ASC, a.id ASC"},
    {"folder_desc", "a.path COLLATE NOCASE DESC, a.id DESC"},
    {"track_title_asc", "COALESCE(a.track_title_sort, a.filename) COLLATE NOCASE ASC, a.id ASC"},
    {"track_title_desc", "COALESCE(a.track_title_sort, a.filename) COLLATE NOCASE DESC, a.id DESC"},
    {"extension_asc", "a.extension COLLATE NOCASE ASC, a.filename COLLATE NOCASE ASC, a.id ASC"},
    {"extension_desc", "a.extension COLLATE NOCASE DESC, a.filename COLLATE NOCASE DESC, a.id DESC"},
    {"imported_desc", "a.imported_at DESC, a.id DESC"},
    {"imported_asc", "a.imported_at ASC, a.id ASC"},
    {"rating_desc", "a.rating DESC, a.modified_at DESC, a.id DESC"},
    {"rating_asc", "a.rating ASC, a.modified_at ASC, a.id ASC"},
    {"format_size_asc", "COALESCE(a.width * a.height, -1) ASC, a.id ASC"},
    {"format_size_desc", "COALESCE(a.width * a.height, -1) DESC, a.id DESC"},
    {"file_size_asc", "a.file_size ASC, a.id ASC"},
    {"file_size_desc", "a.file_size DESC, a.id DESC"},
}};

void append(std::vector<SqlValue>& to, const std::vector<SqlValue>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

std::string ids_json(const std::vector<std::int64_t>& ids) {
  std::string out = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(ids[i]);
  }
  return out + "]";
}

// True when `sql` names a column of the table alias, as in "am.title" (not "param.x").
bool references_alias(std::string_view sql, std::string_view alias) {
  std::string needle = std::string(alias) + ".";
  for (auto at = sql.find(needle); at != std::string_view::npos; at = sql.find(needle, at + 1)) {
    if (at == 0) return true;
    char before = sql[at - 1];
    if (!std::isalnum(static_cast<unsigned char>(before)) && before != '_' && before != '.') return true;
  }
  return false;
}

bool has_ids(const AssetScope& scope) { return scope.asset_ids && !scope.asset_ids->empty(); }

SqlFragment order_clause(const AssetScope& scope, std::string_view key) {
  if (has_ids(scope) && key == "selection_order") return {"sel.first_pos ASC, a.id ASC", {}};
  // Reversed list order, and still the first mention of an id decides its place.
  if (has_ids(scope) && key == "selection_order_desc") return {"sel.first_pos DESC, a.id ASC", {}};
  bool manual = key == "manual" || key == "manual_desc";
  std::string_view direction = key == "manual_desc" ? "DESC" : "ASC";
  if (manual && !scope.collection_id && scope.folder_path && !scope.folder_path->empty()) {
    return {
        "COALESCE((SELECT position FROM folder_asset_order fo WHERE fo.folder_path=? AND fo.asset_id=a.id), "
        "9223372036854775807) " +
            std::string(direction) + ", a.id " + std::string(direction),
        {folder_order_key(*scope.folder_path)}};
  }
  if (manual && scope.collection_id && !scope.include_subfolders) {
    return {"na.position " + std::string(direction) + ", a.id " + std::string(direction), {}};
  }
  if (key == "manual_desc") return {"a.modified_at ASC, a.id ASC", {}};
  if (key == "duration_asc") return {std::string(kDurationSortKey) + " ASC, a.id ASC", {}};
  if (key == "duration_desc") return {std::string(kDurationSortKey) + " DESC, a.id DESC", {}};
  for (const auto& entry : kSortTable) {
    if (entry.key == key) return {std::string(entry.order), {}};
  }
  return {std::string(kDefaultOrder), {}};
}

// The lists hold lower-case ASCII and SQLite's lower() folds ASCII only, so comparing under NOCASE gives
// the same rows as lower(a.extension) without building a lowered copy of every extension; narrowing a
// whole catalogue's id list to audio reads each row's extension anyway, and that copy was a third of it.
std::string extension_in(MediaKind kind, bool in = true) {
  return std::string("a.extension COLLATE NOCASE ") + (in ? "IN " : "NOT IN ") + extension_sql_list(kind);
}

std::string media_type_alternative(std::string_view type) {
  if (type == "audio") return extension_in(MediaKind::Audio);
  if (type == "video") return extension_in(MediaKind::Video);
  if (type == "image")
    return extension_in(MediaKind::Audio, false) + " AND " + extension_in(MediaKind::Video, false);
  return {};
}

}  // namespace

const std::vector<std::string_view> kSortKeys = {
    "manual",          "manual_desc",      "selection_order", "selection_order_desc",
    "captured_desc",   "captured_asc",     "modified_desc",   "modified_asc",
    "name_asc",        "name_desc",        "folder_asc",      "folder_desc",
    "track_title_asc", "track_title_desc", "extension_asc",   "extension_desc",
    "imported_desc",   "imported_asc",     "rating_desc",     "rating_asc",
    "format_size_asc", "format_size_desc", "file_size_asc",   "file_size_desc",
    "duration_asc",    "duration_desc",
};

SqlFragment folder_scope_condition(std::string_view folder_path, bool include_subfolders) {
  if (folder_path == kCatalogTrashKey) return {"a.trash_original_path IS NOT NULL", {}};
  // A byte range instead of LIKE: LIKE would fold ASCII case and read "%" and "_" in folder names as
  // wildcards. Everything below "/x/" sorts between "/x/" and "/x0" ('0' follows '/').
  std::string norm = normalize_catalog_path(folder_path);
  std::string prefix = norm.ends_with('/') ? norm : norm + "/";
  std::string upper = prefix.substr(0, prefix.size() - 1) + "0";
  if (include_subfolders) return {"(a.path=? OR (a.path>=? AND a.path<?))", {norm, prefix, upper}};
  return {"(a.path>=? AND a.path<? AND instr(substr(a.path, length(?) + 1), '/')=0)",
          {prefix, upper, prefix}};
}

std::vector<double> aspect_ratio_filter(const std::vector<std::string>& keys) {
  std::vector<double> out;
  for (const auto& key : keys) {
    if (key == "3:2") out.push_back(3.0 / 2.0);
    if (key == "4:3") out.push_back(4.0 / 3.0);
    if (key == "16:9") out.push_back(16.0 / 9.0);
  }
  return out;
}

Result<AssetQuery> build_asset_query(std::string_view select_list, const AssetScope& scope,
                                     const std::optional<std::string>& sort_key,
                                     std::optional<std::int64_t> limit, std::optional<std::int64_t> offset,
                                     NameWordIndex name_index) {
  std::optional<NameWordCandidates> leading;
  if (name_index == NameWordIndex::Leading) leading = name_word_candidates(scope.query);
  bool scoped_to_folder = scope.folder_path && !scope.folder_path->empty();
  auto search =
      search_conditions(scope.query, name_index != NameWordIndex::Unused && !leading, scoped_to_folder);
  if (!search) return search.error();

  std::string from = "assets a";
  std::vector<SqlValue> from_params;
  std::vector<std::string> conditions;
  std::vector<SqlValue> where_params;
  auto add = [&](const SqlFragment& f) {
    conditions.push_back(f.sql);
    append(where_params, f.params);
  };

  bool trigram_candidates = leading.has_value();
  if (leading) {
    // The candidates are distinct, so the join repeats none; LIKE still decides every match. They are
    // read first, whatever the planner guesses of their number.
    auto candidates = name_word_candidate_ids(*leading, scoped_to_folder);
    from = "(" + candidates.sql + ") nt CROSS JOIN assets a ON a.id=nt.id";
    append(from_params, candidates.params);
  }
  for (const auto& condition : *search) {
    add(condition);
    trigram_candidates = trigram_candidates || condition.sql.find(kTrigramCandidates) != std::string::npos;
  }

  // The id list is one JSON value joined as a table: any number of ids fits one statement, and it
  // gives each id its first place for the selection orders.
  if (has_ids(scope)) {
    from +=
        " JOIN (SELECT value AS id, MIN(key) AS first_pos FROM json_each(?) GROUP BY value) sel ON "
        "sel.id=a.id";
    from_params.emplace_back(ids_json(*scope.asset_ids));
  }

  if (scope.collection_id && scope.include_subfolders) {
    add(
        {"EXISTS (SELECT 1 FROM node_assets descendant_assets WHERE descendant_assets.asset_id=a.id AND "
         "descendant_assets.node_id IN (WITH RECURSIVE descendants(id) AS (SELECT ? UNION ALL SELECT n.id "
         "FROM "
         "nodes n JOIN descendants d ON n.parent_id=d.id) SELECT id FROM descendants))",
         {*scope.collection_id}});
  } else if (scope.collection_id) {
    from += " JOIN node_assets na ON na.asset_id=a.id";
    add({"na.node_id=?", {*scope.collection_id}});
  } else if (scope.collection_all) {
    from += " JOIN node_assets na ON na.asset_id=a.id";
  }

  if (scoped_to_folder) {
    add(folder_scope_condition(*scope.folder_path, scope.include_subfolders));
  } else if (trigram_candidates) {
    // Without statistics the planner takes the trash test for a rare value and walks its index, testing
    // every item against the index's candidates; the "+" leaves it the candidates to start from.
    add({"+a.trash_original_path IS NULL", {}});
  } else {
    add({"a.trash_original_path IS NULL", {}});
  }

  if (scope.time_key) {
    std::size_t n = scope.time_key->size();
    if (n == 4 || n == 7 || n == 10) {
      add(
          {"substr(strftime('%Y-%m-%d', datetime(COALESCE(a.captured_at, a.modified_at), 'unixepoch', "
           "'localtime')), 1, " +
               std::to_string(n) + ")=?",
           {*scope.time_key}});
    }
  }

  if (scope.location_key) {
    if (auto place = location_scope_condition(*scope.location_key)) add(*place);
  }

  if (scope.aspect_ratios && !scope.aspect_ratios->empty()) {
    auto ratios = aspect_ratio_filter(*scope.aspect_ratios);
    if (ratios.empty()) {
      add({"0=1", {}});
    } else {
      add({"a.width > 0 AND a.height > 0 AND " + extension_in(MediaKind::Image), {}});
      SqlFragment alternatives;
      std::vector<std::string> parts;
      for (double r : ratios) {
        parts.emplace_back(
            "ABS((1.0 * MAX(a.width, a.height) / NULLIF(MIN(a.width, a.height), 0)) / ? - 1.0) <= 0.01");
        alternatives.params.emplace_back(r);
      }
      alternatives.sql = "(" + join(parts, " OR ") + ")";
      add(alternatives);
    }
  }

  if (scope.media_types && !scope.media_types->empty()) {
    std::vector<std::string> parts;
    for (const auto& type : *scope.media_types) {
      if (auto alt = media_type_alternative(type); !alt.empty()) parts.push_back(alt);
    }
    add({parts.empty() ? "0=1" : "(" + join(parts, " OR ") + ")", {}});
  }

  if (scope.asset_ids && scope.asset_ids->empty()) add({"0=1", {}});

  std::string where = conditions.empty() ? "" : " WHERE " + join(conditions, " AND ");
  std::optional<SqlFragment> order;
  if (sort_key) order = order_clause(scope, *sort_key);

  // The audio tables join one row at most per asset, so leaving out a join that nothing reads keeps
  // the answer and lets a count read one index instead of probing both tables a million times.
  std::string used = std::string(select_list) + where + (order ? order->sql : "");
  if (references_alias(used, "am")) from += " LEFT JOIN audio_metadata am ON am.asset_id=a.id";
  if (references_alias(used, "aa")) from += " LEFT JOIN audio_analysis aa ON aa.asset_id=a.id";

  AssetQuery out;
  out.sql = "SELECT " + std::string(select_list) + " FROM " + from + where;
  out.params = std::move(from_params);
  append(out.params, where_params);

  if (order) {
    out.sql += " ORDER BY " + order->sql;
    append(out.params, order->params);
  }
  if (limit) {
    out.sql += " LIMIT ?";
    out.params.emplace_back(*limit);
  }
  if (offset) {
    // SQLite accepts OFFSET only after a LIMIT; -1 means no limit.
    if (!limit) out.sql += " LIMIT -1";
    out.sql += " OFFSET ?";
    out.params.emplace_back(*offset);
  }
  return out;
}

db::Statement prepare_asset_query(db::Connection& db, const AssetQuery& query) {
  db::Statement statement(db, query.sql);
  int index = 0;
  for (const auto& value : query.params) {
    ++index;
    std::visit([&](const auto& v) { statement.bind(index, v); }, value);
  }
  return statement;
}

}  // namespace lumora::browse
