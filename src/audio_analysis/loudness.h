// The loudness of the catalogue's audio files and the playback gain that brings each to -14 LUFS
// without a true peak above -1 dBTP: one ffmpeg loudnorm run per file, cached in `audio_loudness`
// by the asset's catalogue size and modification time, measured for a list of assets by a job of up
// to four workers that reports through `loudness-progress`.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio_analysis/analysis_jobs.h"
#include "audio_analysis/loudness_report.h"
#include "catalog/catalog_state.h"
#include "core/result.h"
#include "runtime/runtime.h"

namespace lumora::audio_analysis {

// Raising it makes every stored measurement count as absent.
inline constexpr std::int64_t kLoudnessAnalyzerVersion = 1;

// A measurement may run for this long plus a fifth of the duration the input header names:
// loudnorm measures at about fifty times real time on one thread, so long tracks need longer.
// Tests lower it.
std::chrono::seconds loudness_base_time_limit();
void set_loudness_base_time_limit(std::chrono::seconds limit);

// The whole seconds a measurement of a medium of `duration` seconds (none when ffmpeg named none)
// may take.
std::int64_t loudness_time_limit_seconds(std::optional<double> duration);

// The stored measurement when the cache key matches, otherwise a new one (stored before it is
// returned). Opens its own connection to the catalogue file `db_path`. Runs on the calling thread;
// `cancel`, when given, stops it within 100 ms.
Result<LoudnessMeasurement> loudness_for_asset(std::int64_t asset_id, const std::string& db_path,
                                               std::shared_ptr<const std::atomic<bool>> cancel);

// The job body and the loop of one of its workers.
void run_loudness_analysis(runtime::Runtime& app, const std::vector<std::int64_t>& asset_ids,
                           const std::string& db_path, JobProgress& progress,
                           std::shared_ptr<std::atomic<bool>> cancel);
void loudness_worker(runtime::Runtime& app, const std::vector<AudioWorkItem>& work,
                     std::atomic<std::size_t>& next, const std::string& db_path, JobProgress& progress,
                     const std::shared_ptr<std::atomic<bool>>& cancel);

// How many workers a job runs: the machine's parallelism, at most 4; 2 when it is unknown.
unsigned loudness_worker_count();

// ---- commands ----------------------------------------------------------------------------------------

// Answers at once; the job reports through `loudness-progress` from its first step on.
Status start_loudness_analysis(runtime::Runtime& app, std::shared_ptr<CatalogState> state,
                               const std::vector<std::int64_t>& asset_ids);

// The stored gain in dB, null when the asset is unknown or has no current measurement. Never measures.
Result<std::optional<double>> cached_loudness_gain(const CatalogState& state, std::int64_t asset_id);

}  // namespace lumora::audio_analysis
