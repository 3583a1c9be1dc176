// The silent lead-in and tail of a music track for party playback: the duration from ffprobe, then
// silencedetect over a short window at each end (the tail window widened once when it is silent
// throughout), cached in `party_silence` by the asset's catalogue size and modification time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "audio_analysis/silence_report.h"
#include "catalog/catalog_state.h"
#include "collections/slideshow_projects.h"
#include "core/json.h"
#include "core/result.h"
#include "runtime/runtime.h"

namespace lumora::audio_analysis {

// Raising it makes every stored row count as absent.
inline constexpr std::int64_t kPartySilenceAnalyzerVersion = 2;

struct PartySilence {
  double leading_seconds = 0;
  double trailing_seconds = 0;

  bool operator==(const PartySilence&) const = default;
};
void to_json(Json& out, const PartySilence& silence);

// The limit of each ffprobe and ffmpeg run of the analysis (30 s); tests lower it.
std::chrono::seconds party_silence_time_limit();
void set_party_silence_time_limit(std::chrono::seconds limit);

using CancelFlag = std::shared_ptr<const std::atomic<bool>>;

// The track's duration in seconds as ffprobe reads it (one run, no cache, no range check).
Result<double> party_silence_duration(const std::string& path, const CancelFlag& cancel);

// The silences of the window [start, start + length) of the file, in seconds from the window's start.
Result<SilenceLists> scan_silence_window(const std::string& path, double start, double length,
                                         const CancelFlag& cancel);

// The stored values when the cache key matches, otherwise new ones (stored before they are returned).
// Opens its own connection to the catalogue file `db_path`.
Result<PartySilence> party_silence_for_asset(std::int64_t asset_id, const std::string& db_path,
                                             const CancelFlag& cancel);

// The music of a slideshow project: its tracks' durations and what remains of them after their silent
// lead-in and tail, each track's loudness measured on the way (the player needs it). The first track
// that fails fails the summary with its message.
Result<collections::SlideshowAudioSummary> summarize_slideshow_audio(const CatalogState& state,
                                                                     std::int64_t collection_id);

// The command: the values of one track, measured on the blocking pool when not cached.
Result<PartySilence> party_silence(const CatalogState& state, std::int64_t asset_id);

}  // namespace lumora::audio_analysis
