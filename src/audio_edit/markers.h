// The markers a user places on a track's timeline in the audio editor, kept per asset in the
// catalogue (audio_edit_state.markers_json). Reading hands out the catalogue they came from; saving
// takes it back, so that markers land in the catalogue and on the file they were set on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "catalog/catalog_state.h"
#include "catalog/sqlite.h"
#include "core/json.h"
#include "core/result.h"

namespace lumora::audio_edit {

struct AudioMarker {
  std::string id;
  double time = 0;

  bool operator==(const AudioMarker&) const = default;
};
// {"id", "time"} or [id, time]; other keys of the object are skipped. Throws the reader's text.
void from_json(const Json& in, AudioMarker& out);
void to_json(Json& out, const AudioMarker& marker);

// The smallest gap between neighbours, and between the start of the file and the first marker.
inline constexpr double kMarkerSpacing = 0.001 - 0.000000001;

// Stores the list (as a compact JSON array) when it is valid: ids not empty, unique and never
// "file-start", times finite and rising by at least kMarkerSpacing from 0. Otherwise "Ungültige
// Audio-Marker" and nothing is written. The row's other columns stay.
Status store_audio_markers(db::Connection& db, std::int64_t asset_id,
                           const std::vector<AudioMarker>& markers);

struct AudioMarkerState {
  std::vector<AudioMarker> markers;
  std::string catalog_path;
};
void to_json(Json& out, const AudioMarkerState& state);

// Command: the stored markers of the asset (none when never saved) and the current catalogue's path.
Result<AudioMarkerState> audio_marker_state(const CatalogState& state, std::int64_t asset_id);

// Command: saves the markers into the catalogue `catalog_path`, which must be one this process has
// had open (the current one, or one audio_marker_state named), and only while the asset there is
// still the file `source_path`.
Status save_audio_markers(const CatalogState& state, std::int64_t asset_id, const std::string& catalog_path,
                          const std::string& source_path, const std::vector<AudioMarker>& markers);

}  // namespace lumora::audio_edit
