// Read-only views of the collection tree that the catalogue-level commands need.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/sqlite.h"
#include "core/json.h"

namespace lumora {

struct CollectionRow {
  std::int64_t id = 0;
  std::optional<std::int64_t> parent_id;
  std::string name;
  std::int64_t position = 0;
  std::int64_t asset_count = 0;  // members that are not trashed
};

void to_json(Json& out, const CollectionRow& row);

// Every node, ordered by position, then name without case. Throws SQLite's text.
std::vector<CollectionRow> list_collections_from_connection(db::Connection& db);

// Distinct untrashed assets that belong to at least one collection. Throws SQLite's text.
std::int64_t visible_collection_asset_count(db::Connection& db);

// The trimmed wanted name ("Sammlung" when blank) when no sibling under `parent_id` has it (without
// case), else the first free "name (n)" for n = 1 … 9999; "Kein freier Sammlungsname gefunden" after.
std::string unique_collection_name(db::Connection& db, std::optional<std::int64_t> parent_id,
                                   std::string_view wanted);

}  // namespace lumora
