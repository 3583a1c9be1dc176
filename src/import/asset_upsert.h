// Recording one media file: the one place where a file on disk becomes, or is brought up to date as, a
// row of `assets`. Metadata is read only when the row is new, changed or stale, and a thumbnail job is
// returned when the thumbnail has to be made.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "catalog/sqlite.h"
#include "core/result.h"
#include "media/preview_cache.h"

namespace lumora {
struct CatalogState;
}

namespace lumora::import {

// Nothing to do (no job), a thumbnail job, or the failure text (the system's, the database's or the
// text for a path that is not valid UTF-8, which is never stored). Opens no transaction: writes made
// before a failure stay in the caller's transaction.
Result<std::optional<media::ThumbnailJob>> upsert_asset_from_file(db::Connection& db,
                                                                  const CatalogState& state,
                                                                  std::int64_t root_id,
                                                                  const std::string& path);

// For a catalogued, untrashed PSD whose thumbnail or viewer preview file is missing: the job that
// makes both (is_new false). Nothing for every other path.
Result<std::optional<media::ThumbnailJob>> psd_preview_job_for_path(db::Connection& db,
                                                                    const CatalogState& state,
                                                                    const std::string& path);

}  // namespace lumora::import
