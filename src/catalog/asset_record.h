// The catalogue asset as the front-end sees it, and the two lookups every feature uses.
//
// One record serves list pages and single-asset lookups alike: both read the same 46 columns in the
// same order. Only single lookups test the file on disk (`is_missing`); list pages never touch the
// file system.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "catalog/sqlite.h"
#include "core/json.h"
#include "core/json_text.h"
#include "core/result.h"

namespace lumora {

// The columns of one AssetRecord, in the order asset_record_from_row reads them. The query runs with
// `assets` as `a`, `audio_metadata` left-joined as `am`.
inline constexpr std::string_view kAssetRecordSelectList =
    "a.id, a.filename, a.path, a.extension, a.width, a.height, a.file_size, a.modified_at, a.captured_at, "
    "a.rating, a.camera_make, a.camera_model, a.lens, a.iso, a.aperture, a.shutter, a.focal_length, "
    "a.gps_latitude, a.gps_longitude, a.gps_area, a.location_name, a.location_address, "
    "a.manual_location_name, a.keywords, a.manual_captured_date, a.crop_zoom, a.crop_offset_x, "
    "a.crop_offset_y, a.crop_rotation, am.artist, am.album, am.title, am.album_artist, am.track, am.disc, "
    "am.date, am.genre, am.composer, am.comment, am.duration, "
    "EXISTS(SELECT 1 FROM party_silence ps WHERE ps.asset_id=a.id AND ps.file_size=a.file_size AND "
    "ps.modified_at=a.modified_at AND ps.analyzer_version=2), "
    "EXISTS(SELECT 1 FROM audio_loudness al WHERE al.asset_id=a.id AND al.file_size=a.file_size AND "
    "al.modified_at=a.modified_at AND al.analyzer_version=1), "
    "a.trash_original_path IS NOT NULL, a.ai_prompt, a.ai_model, a.panorama_sources";

// Field order is the JSON key order.
struct AssetRecord {
  std::int64_t id = 0;
  std::string filename;
  std::string path;
  std::string extension;
  std::optional<std::int64_t> width;
  std::optional<std::int64_t> height;
  std::int64_t file_size = 0;
  std::int64_t modified_at = 0;
  std::optional<std::int64_t> captured_at;
  std::int64_t rating = 0;
  std::optional<std::string> camera_make;
  std::optional<std::string> camera_model;
  std::optional<std::string> lens;
  std::optional<std::string> iso;
  std::optional<std::string> aperture;
  std::optional<std::string> shutter;
  std::optional<std::string> focal_length;
  std::optional<double> gps_latitude;
  std::optional<double> gps_longitude;
  std::optional<std::string> gps_area;
  std::optional<std::string> location_name;
  std::optional<std::string> location_address;
  std::optional<std::string> manual_location_name;
  std::optional<std::string> ai_model;
  std::optional<std::string> ai_prompt;
  std::optional<std::string> panorama_sources;
  std::optional<std::string> keywords;
  std::optional<std::string> manual_captured_date;
  std::optional<double> crop_zoom;
  std::optional<double> crop_offset_x;
  std::optional<double> crop_offset_y;
  std::optional<double> crop_rotation;
  std::optional<std::string> audio_artist;
  std::optional<std::string> audio_album;
  std::optional<std::string> audio_title;
  std::optional<std::string> audio_album_artist;
  std::optional<std::string> audio_track;
  std::optional<std::string> audio_disc;
  std::optional<std::string> audio_date;
  std::optional<std::string> audio_genre;
  std::optional<std::string> audio_composer;
  std::optional<std::string> audio_comment;
  std::optional<std::string> audio_duration;
  bool silence_analyzed = false;
  bool loudness_analyzed = false;
  bool is_missing = false;
  bool is_trashed = false;
};

// The 47 keys in field order, nulls written out; reals always as JSON numbers with a fraction.
void to_json(Json& out, const AssetRecord& record);
// The same, taking the record's texts over instead of copying them.
void to_json(Json& out, AssetRecord&& record);
// The same object written straight as JSON text (list pages go out this way).
void write_json(JsonText& out, const AssetRecord& record);

// Maps the current row of a statement whose select list is kAssetRecordSelectList and tests whether
// `path` names an existing regular file (links followed). The error is the column conversion text,
// naming column index and storage class.
Result<AssetRecord> asset_record_from_row(const db::Statement& row);
// The same mapping for list pages: `is_missing` stays false and the disk is not touched.
Result<AssetRecord> asset_record_from_list_row(const db::Statement& row);

// The full record of one asset; absent when no row has that id; the database error's text otherwise.
Result<std::optional<AssetRecord>> asset_by_id(db::Connection& db, std::int64_t id);

// The stored path of one asset. An id without a row fails with "Query returned no rows".
Result<std::string> asset_path_for_id(db::Connection& db, std::int64_t id);

// True unless `path` names an existing regular file; any error of the test counts as missing.
bool asset_file_is_missing(const std::string& path);

// The answer of every operation that writes a new file next to a source and catalogues it.
struct GeneratedOutput {
  std::string path;
  std::int64_t asset_id = 0;
  std::uint64_t source_assets = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
};

void to_json(Json& out, const GeneratedOutput& output);

}  // namespace lumora
