// The party-silence job: the lead-in and tail of a list of tracks measured in advance, one track at a
// time on the job's own thread, reported through `party-silence-progress`.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "catalog/catalog_state.h"
#include "core/result.h"
#include "runtime/runtime.h"

namespace lumora::audio_analysis {

// The job body: nothing, or the text of a catalogue or asset query that failed before the first track.
Status run_party_silence_analysis(runtime::Runtime& app, const std::vector<std::int64_t>& asset_ids,
                                  const std::string& db_path, JobProgress& progress,
                                  const std::shared_ptr<std::atomic<bool>>& cancel);

// Ends the run with "Audioblenden-Analyse fehlgeschlagen: {}" and sends the record.
void report_party_silence_failure(runtime::Runtime& app, JobProgress& progress, const std::string& message);

// Answers at once after sending the first record; the job runs in the background.
Status start_party_silence_analysis(runtime::Runtime& app, std::shared_ptr<CatalogState> state,
                                    const std::vector<std::int64_t>& asset_ids);

}  // namespace lumora::audio_analysis
