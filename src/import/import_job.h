// The import job: one folder and everything below it brought into the catalogue in the background,
// with its progress record, events and cancellation, and the progress updaters it shares with the
// metadata backfill.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalog/catalog_state.h"
#include "core/result.h"
#include "media/preview_cache.h"

namespace lumora::runtime {
class Runtime;
}

namespace lumora::import {

// Starts importing `path` (a new source folder, or with `refresh` a folder already catalogued) and
// answers at once. Error: "Es läuft bereits ein Import" while an import or a metadata backfill runs.
Status start_import(runtime::Runtime& app, std::shared_ptr<CatalogState> state, std::string path,
                    bool refresh);

// The import itself (scan, then one recording per new file in batches of 1000), run by the job after
// the maintenance jobs stopped. Returns the thumbnail jobs the recordings produced, or the error that
// ended the run.
Result<std::vector<media::ThumbnailJob>> run_import(runtime::Runtime& app, CatalogState& state,
                                                    const std::string& folder, bool refresh);

// ---- progress updaters: each changes the record under its lock and emits "import-progress" with a
// copy taken before the unlock, when `emit` says so ------------------------------------------------

void report_discovery_progress(runtime::Runtime& app, JobProgress& progress, std::uint64_t count);
void report_discovered_files(runtime::Runtime& app, JobProgress& progress, std::uint64_t count);
void report_new_and_known_files(runtime::Runtime& app, JobProgress& progress, std::uint64_t total,
                                std::uint64_t fresh);
void report_import_cancelled(runtime::Runtime& app, JobProgress& progress);
// `left_out_names`: files of `skipped` left out for a name that is not UTF-8, which the message does
// not count as unchanged.
void report_import_finished(runtime::Runtime& app, JobProgress& progress, const std::atomic<bool>& cancel,
                            std::size_t job_count, std::uint64_t left_out_names = 0);
void report_file_server_progress(runtime::Runtime& app, JobProgress& progress, const std::string& text);
void report_import_error(runtime::Runtime& app, JobProgress& progress, bool emit, const std::string& error);
void report_refresh_not_started(runtime::Runtime& app, JobProgress& progress, bool emit,
                                const std::string& error);
void report_metadata_progress(runtime::Runtime& app, JobProgress& progress, bool emit,
                              const std::optional<std::string>& error);
void report_preview_progress(runtime::Runtime& app, JobProgress& progress, bool emit,
                             const std::string& label, std::uint64_t count, const std::string& path);

// Emits "import-progress" with the record's current copy.
void emit_import_progress(runtime::Runtime& app, const ImportProgress& snapshot);

}  // namespace lumora::import
