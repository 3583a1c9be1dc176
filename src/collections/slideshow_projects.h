// Slideshow projects: any collection opened as a slideshow gets one row of show settings and an active
// order of its members (the pictures the user put into the show, followed by every audio member).
// The project disappears with its collection.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "catalog/catalog_state.h"
#include "catalog/sqlite.h"
#include "core/json.h"
#include "core/result.h"

namespace lumora::collections {

// The settings of one project, in the order of the table's columns and of the array form.
struct SlideshowSettings {
  std::int64_t standzeit = 6000;     // ms a picture stands
  std::int64_t blendendauer = 1000;  // ms of the cross-fade
  double scale_start = 1.08;
  double scale_ende = 1.16;
  double bewegung = 1.0;         // strength of the pan, 0 … 1
  std::int64_t startbild = 300;  // ms before the first picture moves
  std::int64_t blendzeit = 0;    // ms of the fade-out at the end of the show
  bool bild_loop = false;
  bool audio_loop = true;
  bool audio = true;
  bool export_2400 = true;  // the folder export downsizes large pictures

  bool operator==(const SlideshowSettings&) const = default;
};

void to_json(Json& out, const SlideshowSettings& settings);
// Strict: an object with all eleven keys (others ignored) or an array of exactly eleven values;
// integers only as JSON integers, reals as any number, switches only as true or false. Throws the
// reason in the framework's English words.
void from_json(const Json& in, SlideshowSettings& settings);

struct SlideshowAudioSummary {
  std::uint64_t tracks = 0;
  double duration_seconds = 0;
  double playable_seconds = 0;  // after the silent lead-in and tail of each track
};

void to_json(Json& out, const SlideshowAudioSummary& summary);

// The audio analyses the summary asks, per track: its duration in seconds, its silent lead-in and
// tail in seconds, and that its loudness is analysed (cached by the analyses themselves).
struct SlideshowAudioAnalyses {
  std::function<Result<double>(const std::string& path)> duration;
  std::function<Result<std::pair<double, double>>(std::int64_t asset_id)> silence;
  std::function<Status(std::int64_t asset_id)> loudness;
};

Result<bool> slideshow_project_exists(const CatalogState& state, std::int64_t collection_id);

// Creates the project on first use with every member (pictures by collection position, then audio);
// later calls drop entries that left the collection and append audio members that are missing.
// The ids in show order: pictures, then audio, each by position.
Result<std::vector<std::int64_t>> slideshow_active_asset_order(const CatalogState& state,
                                                               std::int64_t collection_id);

// Replaces the active order: repeats dropped, pictures first and audio after them in the order given.
Status set_slideshow_active_asset_order(const CatalogState& state, std::int64_t collection_id,
                                        const std::vector<std::int64_t>& asset_ids);

// The project's settings as stored, or nothing when the collection has no project.
std::optional<SlideshowSettings> project_settings(db::Connection& db, std::int64_t collection_id);

Result<SlideshowSettings> slideshow_settings(const CatalogState& state, std::int64_t collection_id);
Status set_slideshow_settings(const CatalogState& state, std::int64_t collection_id,
                              const SlideshowSettings& settings);

// Sums the durations of the project's audio tracks and what remains of each after its silences. The
// first failing analysis is the answer; a show without audio asks none.
Result<SlideshowAudioSummary> slideshow_audio_summary(const CatalogState& state, std::int64_t collection_id,
                                                      const SlideshowAudioAnalyses& analyses);

}  // namespace lumora::collections
