/*
 * Reads the collection tree for display and finds free names for new collections. The functions
 * query through the caller's connection, write nothing and let database errors escape as
 * exceptions.
 */
#include "catalog/collection_tree.h"

#include "core/text.h"

namespace lumora {

void to_json(Json& out, const CollectionRow& row) {
  out = Json::object();
  out["id"] = row.id;
  out["parent_id"] = optional_json(row.parent_id);
  out["name"] = row.name;
  out["position"] = row.position;
  out["asset_count"] = row.asset_count;
}

std::vector<CollectionRow> list_collections_from_connection(db::Connection& db) {
  // The count is a subquery per node rather than a join, so a collection without visible members
  // still yields its row, with 0.
  db::Statement s(db,
                  "SELECT n.id, n.parent_id, n.name, n.position, "
                  "(SELECT COUNT(*) FROM node_assets na JOIN assets a ON a.id=na.asset_id "
                  "WHERE na.node_id=n.id AND a.trash_original_path IS NULL) "
                  "FROM nodes n ORDER BY n.position, n.name COLLATE NOCASE");
  // Rows are filled by position, so the column order of the SELECT has to match the field order of
  // CollectionRow.
  std::vector<CollectionRow> rows;
  while (s.step()) rows.push_back({s.int64(0), s.opt_int64(1), s.text(2), s.int64(3), s.int64(4)});
  return rows;
}

std::int64_t visible_collection_asset_count(db::Connection& db) {
  return db::query_int(db,
                       "SELECT COUNT(DISTINCT na.asset_id) FROM node_assets na JOIN assets a ON "
                       "a.id=na.asset_id WHERE a.trash_original_path IS NULL")
      .value_or(0);
}

std::string unique_collection_name(db::Connection& db, std::optional<std::int64_t> parent_id,
                                   std::string_view wanted) {
  std::string base(trim_ascii_whitespace(wanted));
  if (base.empty()) base = "Sammlung";
  // IS also matches NULL with NULL, so top-level siblings are compared too; with = they would not
  // be found.
  db::Statement taken(db, "SELECT 1 FROM nodes WHERE parent_id IS ?1 AND name=?2 COLLATE NOCASE LIMIT 1");
  auto is_taken = [&](const std::string& name) {
    // A hit leaves the statement standing on a row, so it is reset before the next name is bound.
    taken.reset();
    taken.bind(1, parent_id).bind(2, name);
    return taken.step();
  };
  if (!is_taken(base)) return base;
  // With "Urlaub" and "Urlaub (1)" taken, the second try returns "Urlaub (2)".
  for (int n = 1; n <= 9999; ++n) {
    std::string candidate = base + " (" + std::to_string(n) + ")";
    if (!is_taken(candidate)) return candidate;
  }
  throw Error("Kein freier Sammlungsname gefunden");
}

}  // namespace lumora
