/*
 * Reads, checks and stores an asset's audio markers, kept as one JSON text per asset in the
 * audio_edit_state table. Reading returns the markers together with the catalogue's path and
 * remembers that catalogue for the life of the process. Saving takes the path back, so markers
 * still reach the catalogue they came from after the current one has changed. It checks the
 * catalogue and the source path before store_audio_markers validates the list and replaces the
 * stored one as a whole.
 */
#include "audio_edit/markers.h"

#include <cmath>
#include <mutex>
#include <set>
#include <unordered_set>

#include "audio_edit/export_numbers.h"
#include "catalog/asset_record.h"
#include "catalog/database.h"
#include "core/json_errors.h"
#include "core/utf8.h"
#include "platform/files.h"

namespace lumora::audio_edit {

namespace {

constexpr std::string_view kRecord = "struct AudioMarker";

std::string read_id(const Json& value) {
  if (!value.is_string()) throw Error(json_type_error(value, "a string"));
  return value.get<std::string>();
}

// Integers are accepted too, so 3 reads as 3.0. The null that to_json writes for a time that is
// not finite is refused here.
double read_time(const Json& value) {
  if (!value.is_number()) throw Error(json_type_error(value, "f64"));
  return value.get<double>();
}

// The catalogues whose path this process handed to the page, resolved. A save may name only these
// or the current one: the page's word alone never decides which file is opened and written.
struct KnownCatalogs {
  // Guards paths; hold it for every access.
  std::mutex mutex;
  std::set<std::string> paths;
};
KnownCatalogs& known_catalogs() {
  // Created on first use, which C++ makes thread-safe. Nothing removes entries, so a catalogue
  // stays known until the process ends.
  static KnownCatalogs known;
  return known;
}

void remember_catalog(const std::string& db_path) {
  std::string resolved = platform::resolved_path(db_path);
  if (resolved.empty()) return;
  auto& known = known_catalogs();
  std::lock_guard lock(known.mutex);
  known.paths.insert(std::move(resolved));
}

bool is_known_catalog(const CatalogState& state, const std::string& resolved) {
  // The current catalogue is accepted without an earlier read. Callers must rule out an empty
  // `resolved` first, since two empty results would compare equal here.
  if (resolved == platform::resolved_path(state.db_path)) return true;
  auto& known = known_catalogs();
  std::lock_guard lock(known.mutex);
  return known.paths.count(resolved) > 0;
}

}  // namespace

// Takes a marker as an object, {"id":"a","time":1.5}, or as a pair in that order, ["a",1.5]. Other
// fields of an object are ignored, while an array must have exactly two elements.
void from_json(const Json& in, AudioMarker& out) {
  if (in.is_object()) {
    const Json* id = nullptr;
    const Json* time = nullptr;
    for (auto it = in.begin(); it != in.end(); ++it) {
      const Json** slot = it.key() == "id" ? &id : it.key() == "time" ? &time : nullptr;
      if (!slot) continue;
      // A slot that is already filled means the key came up before.
      if (*slot) throw Error("duplicate field `" + it.key() + "`");
      *slot = &it.value();
    }
    if (!id) throw Error("missing field `id`");
    if (!time) throw Error("missing field `time`");
    out.id = read_id(*id);
    out.time = read_time(*time);
    return;
  }
  if (in.is_array()) {
    if (in.size() != 2) {
      throw Error("invalid length " + std::to_string(in.size()) + ", expected " + std::string(kRecord) +
                  " with 2 elements");
    }
    out.id = read_id(in[0]);
    out.time = read_time(in[1]);
    return;
  }
  throw Error(json_type_error(in, kRecord));
}

void to_json(Json& out, const AudioMarker& marker) {
  out = Json::object();
  out["id"] = marker.id;
  // JSON has no notation for NaN or infinity.
  out["time"] = std::isfinite(marker.time) ? Json(marker.time) : Json(nullptr);
}

void to_json(Json& out, const AudioMarkerState& state) {
  out = Json::object();
  out["markers"] = state.markers;
  out["catalog_path"] = state.catalog_path;
}

// Replaces the whole list, so markers left out are gone; an empty list is valid and stores "[]".
// The checks finish before anything is written, so one bad marker leaves the stored list
// unchanged.
Status store_audio_markers(db::Connection& db, std::int64_t asset_id,
                           const std::vector<AudioMarker>& markers) {
  if (auto table = ensure_audio_edit_state(db); !table) return table.error();
  std::unordered_set<std::string> seen;
  double previous = 0.0;
  for (const AudioMarker& marker : markers) {
    // Times must come in order, since the list is not sorted here. As `previous` starts at 0, the
    // first marker also needs its distance from the start: with a spacing of s, the times s and 2s
    // pass, but s and 1.5s do not.
    const bool invalid = marker.id.empty() || marker.id == "file-start" || !seen.insert(marker.id).second ||
                         !std::isfinite(marker.time) || !(marker.time - previous >= kMarkerSpacing);
    if (invalid) return Error("Ungültige Audio-Marker");
    previous = marker.time;
  }
  return catch_result([&]() -> Status {
    const std::string text = Json(markers).dump();
    // The export number in an existing row is left alone, as the reservation in turn leaves the
    // markers alone.
    db::execute(db,
                "INSERT INTO audio_edit_state(asset_id,markers_json) VALUES(?1,?2) "
                "ON CONFLICT(asset_id) DO UPDATE SET markers_json=excluded.markers_json",
                asset_id, text);
    return success();
  });
}

Result<AudioMarkerState> audio_marker_state(const CatalogState& state, std::int64_t asset_id) {
  return catch_result([&]() -> Result<AudioMarkerState> {
    auto db = open_database(state.db_path);
    if (!db) return db.error();
    auto path = asset_path_for_id(*db, asset_id);
    if (!path) return path.error();
    if (auto table = ensure_audio_edit_state(*db); !table) return table.error();
    // Stands when the asset has no row yet, so it reads as having no markers.
    std::string stored = "[]";
    {
      db::Statement select(*db, "SELECT markers_json FROM audio_edit_state WHERE asset_id=?1");
      select.bind_all(asset_id);
      if (select.step() && !select.is_null(0)) stored = select.text(0);
    }
    auto parsed = parse_json_unique_keys(stored);
    AudioMarkerState answer;
    try {
      // Rethrown inside the try so that unreadable JSON and a malformed marker are reported with
      // the same opening words.
      if (!parsed) throw Error(parsed.error_message());
      if (!parsed->is_array()) throw Error(json_type_error(*parsed, "a sequence"));
      // One bad entry fails the whole read; a shortened list could otherwise be saved back over
      // the full one.
      for (const Json& item : *parsed) answer.markers.push_back(item.get<AudioMarker>());
    } catch (const std::exception& e) {
      return Error(std::string("Audio-Marker konnten nicht gelesen werden: ") + e.what());
    }
    // Reached only after a successful read, so a catalogue whose markers could not be read is not
    // added.
    remember_catalog(state.db_path);
    answer.catalog_path = to_utf8_lossy(state.db_path);
    return answer;
  });
}

Status save_audio_markers(const CatalogState& state, std::int64_t asset_id, const std::string& catalog_path,
                          const std::string& source_path, const std::vector<AudioMarker>& markers) {
  return catch_result([&]() -> Status {
    auto file = platform::file_status(catalog_path);
    const std::string resolved = platform::resolved_path(catalog_path);
    if (!file || !file->is_regular_file() || resolved.empty() || !is_known_catalog(state, resolved)) {
      return Error("Katalog für Audio-Marker nicht mehr vorhanden");
    }
    // Opens the resolved path, the one that was compared above, not the spelling the caller sent.
    auto db = open_database(resolved);
    if (!db) return db.error();
    auto path = asset_path_for_id(*db, asset_id);
    if (!path) return path.error();
    // The id alone does not show that the asset still names the file the markers were set on, so
    // the paths must match exactly.
    if (*path != source_path) return Error("Audio-Marker gehören zu einer anderen Datei");
    return store_audio_markers(*db, asset_id, markers);
  });
}

}  // namespace lumora::audio_edit
