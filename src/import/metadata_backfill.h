// The metadata backfill: brings the stored EXIF, tags and video facts of the whole catalogue up to
// date in the background, reporting through the import's progress record and "import-progress".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "catalog/catalog_state.h"
#include "catalog/sqlite.h"
#include "core/result.h"

namespace lumora::runtime {
class Runtime;
}

namespace lumora::import {

struct MetadataCandidate {
  std::int64_t asset_id = 0;
  std::string path;
  bool needs_metadata = false;
  bool needs_duration = false;
  bool needs_dimensions = false;
  bool needs_codec = false;
};

// Every asset whose metadata is missing or outdated, and the videos still missing duration, size or
// codec that were never checked, in ascending id. Throws the database error.
std::vector<MetadataCandidate> metadata_backfill_candidates(db::Connection& db);

// Selects the candidates and, when there are any and the import record is free, starts the job and
// answers at once. Nothing happens when there is nothing to do or an import runs.
Status start_metadata_backfill(runtime::Runtime& app, std::shared_ptr<CatalogState> state);

}  // namespace lumora::import
