// Finding the assets of the clean-up view: empty files, thumbnail failures, no thumbnail, or all.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/sqlite.h"
#include "core/json.h"
#include "core/result.h"

namespace lumora {

struct CatalogState;

// JSON keys are camelCase here, as the front-end reads them.
struct CatalogCleanupResult {
  std::vector<std::int64_t> asset_ids;
  std::vector<std::string> errors;  // kind "failures" only: path, line feed, stored error
};

void to_json(Json& out, const CatalogCleanupResult& result);

// The untrashed assets of one kind ("all", "empty", "failures", "no-preview"), in natural file-name
// order, then by id; any other kind fails with "Unbekannte Aufräumaktion". Reads only.
Result<CatalogCleanupResult> catalog_cleanup_matches(db::Connection& db, std::string_view kind);

// Opens the active catalogue (before the kind is looked at) and runs the search.
Result<CatalogCleanupResult> catalog_cleanup(std::string kind, CatalogState& state);

}  // namespace lumora
