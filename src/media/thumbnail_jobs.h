// The thumbnail job runner: a list of jobs becomes thumbnail files, asset rows and visual hashes.
//
// Jobs render on worker threads, several at once (up to the machine's cores), each under a time
// limit; results are committed on the runner's thread in the order they finish. A job that outlives
// its limit is abandoned: its own cancel flag is set (its ffmpeg or HEIC child is killed, its decode
// stops), it owns its state, and when it ends its late output is removed. Failures that would only
// repeat are remembered in thumbnail_failures under a fingerprint of the file and the tools.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "catalog/catalog_state.h"
#include "catalog/sqlite.h"
#include "core/result.h"
#include "media/preview_cache.h"

namespace lumora::runtime {
class Runtime;
}

namespace lumora::media {

inline constexpr const char* kImportThumbnailLabel = "Erzeuge Raster- und PSD-Viewer-Vorschauen";
inline constexpr const char* kImportThumbnailFinalLabel = "Vorschaubilder fertig";
inline constexpr const char* kBackfillThumbnailLabel = "Erzeuge fehlende Vorschaubilder";
inline constexpr const char* kBackfillThumbnailFinalLabel = "Vorschauprüfung abgeschlossen";

// How the runner schedules; tests shorten the limits.
struct ThumbnailRunOptions {
  unsigned workers = 0;  // 0: the machine's cores
  std::chrono::milliseconds time_limit{20'000};
  std::chrono::milliseconds psd_time_limit{65'000};
  // How long a wish of the window counts (CatalogState::thumbnail_wishes); a card on screen renews its
  // wish about every 1.2 s.
  std::chrono::milliseconds wish_lifetime{3'000};
};

// Runs the jobs with the thumbnail progress record and cancel flag, in their order, except that jobs
// of assets the window recently asked for (the cards on screen) start first. The caller has set `running` and
// cleared the flag. Nothing, or a message that ended the run (the record is then unchanged).
Status run_thumbnail_jobs(runtime::Runtime& app, db::Connection& db, const CatalogState& catalog,
                          JobProgress& progress, std::atomic<bool>& cancel, std::vector<ThumbnailJob> jobs,
                          const std::string& progress_label, const std::string& final_label,
                          const ThumbnailRunOptions& options = {});

// True when the job is to be rendered (not a dot file, a non-empty regular file, not a remembered
// failure under its current fingerprint).
bool thumbnail_failure_for(db::Connection& db, std::int64_t asset_id, const std::string& source);
std::optional<std::string> thumbnail_attempt_fingerprint(const std::string& source);

Result<std::pair<std::int64_t, std::int64_t>> stored_asset_dimensions(db::Connection& db,
                                                                      std::int64_t asset_id);

// The progress writers shared by the backfill and the import.
void report_thumbnail_error(runtime::Runtime& app, JobProgress& progress, bool emit,
                            const std::string& message);
void report_thumbnail_recheck(runtime::Runtime& app, JobProgress& progress, bool emit);
void report_thumbnail_ready(runtime::Runtime& app, JobProgress& progress, bool emit);

}  // namespace lumora::media
