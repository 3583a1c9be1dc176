// The image-analysis backfill: computes the similar-image signature of every image that has a
// thumbnail but no current analysis, from the thumbnail, in the background.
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

namespace lumora::media {

struct AnalysisCandidate {
  std::int64_t asset_id = 0;
  std::string filename;
  std::string thumb_path;
};

// Every asset with a thumbnail whose analysis is missing, older or never finished, in id order. A
// stepping error ends the list; a failed prepare throws its database error.
std::vector<AnalysisCandidate> analysis_backfill_candidates(db::Connection& db);

// Starts the job unless it runs already, and answers at once.
Status start_analysis_backfill(runtime::Runtime& app, std::shared_ptr<CatalogState> state);

}  // namespace lumora::media
