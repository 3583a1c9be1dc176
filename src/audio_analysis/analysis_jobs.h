// What the loudness and party-silence analyses share: the asset they measure, the audio files among
// a job's requested ids, and events that a window unable to take them cannot turn into a failed job.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "catalog/asset_record.h"
#include "catalog/catalog_state.h"
#include "catalog/sqlite.h"
#include "core/result.h"
#include "runtime/runtime.h"

namespace lumora::audio_analysis {

struct AudioWorkItem {
  std::int64_t asset_id = 0;
  std::string filename;
};

// The requested ids that name audio files (by their `extension` column), once each, in catalogue row
// order (by id, as a scan of the table returns them); unknown ids and other media are dropped. The
// catalogue file is opened for it; its errors are the database's text.
Result<std::vector<AudioWorkItem>> audio_work_list(const std::string& db_path,
                                                   const std::vector<std::int64_t>& asset_ids);

// The start of a job's run: unless a run is active (false then), the record is reset to `preparing`
// with `discovered` the number of ids given and `running` set, and the cancel flag is cleared.
bool begin_job_run(JobProgress& progress, std::atomic<bool>& cancel, const char* preparing,
                   std::size_t discovered);

// The asset an analysis measures: "Die Audiodatei ist nicht mehr im Katalog" without a row, "Die
// Audiodatei ist nicht erreichbar" when its path has no audio extension or names no regular file.
// Analyses call it before their cache, so a file that has gone fails even when values are stored.
Result<AssetRecord> reachable_audio_asset(db::Connection& db, std::int64_t asset_id);

// The end of a job's run: `running` cleared, the current file emptied, `cancelled` from the flag, and
// `cancelled_message` or "{finished} {imported} Titel geprüft, {failed} Fehler" as the message. The
// record after it.
ImportProgress finish_job_run(JobProgress& progress, const std::atomic<bool>& cancel,
                              const char* cancelled_message, const char* finished);

void emit_ignoring_failure(runtime::Runtime& app, const char* event, const Json& payload);

}  // namespace lumora::audio_analysis
