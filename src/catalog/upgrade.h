// The upgrade steps that bring older catalogue files to the current layout, and the repairs that run
// once per file (guarded by a flag key in catalog_meta) or on every open. ensure_catalog_schema runs
// them in a fixed order; each is usable on its own for tests and for adding a catalogue.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "catalog/sqlite.h"
#include "core/file_types.h"

namespace lumora {

// One-shot flag keys of catalog_meta. A present key counts as done, whatever its value.
inline constexpr std::string_view kVideoDimensionsRetryFlag = "video_dimensions_csv_retry_v1";
inline constexpr std::string_view kCoarseLocationFlag = "coarse_location_repaired_v1";
inline constexpr std::string_view kAddressMergeFlag = "address_location_merge_v1";
inline constexpr std::string_view kGeneratedImageInfoFlag = "generated_image_info_v1";
inline constexpr std::string_view kAudioSortKeysFlag = "audio_sort_keys_v1";

// Thumbnail failure text of audio files without embedded cover art.
inline constexpr std::string_view kNoEmbeddedCoverError = "Kein eingebettetes Albumcover vorhanden";

// Row conditions of the two passes over all items that run on every open. Partial indexes with exactly
// these conditions (SQLite matches them by their text) hold the few rows concerned, so a current
// catalogue is not read in full on every open.
inline const std::string kLegacyAudioTagsCondition =
    "lower(extension) IN " + extension_sql_list(MediaKind::Audio) +
    " AND (camera_make IS NOT NULL OR camera_model IS NOT NULL OR lens IS NOT NULL OR shutter IS NOT NULL)";
inline constexpr std::string_view kManualLocationCondition = "trim(COALESCE(manual_location_name, ''))<>''";

struct ColumnDefinition {
  std::string_view name;
  std::string_view declaration;
};

// Adds each listed column that `table` lacks (exact, case-sensitive name), in list order, at the end.
void add_missing_columns(db::Connection& db, std::string_view table,
                         std::span<const ColumnDefinition> columns);

// The columns later versions added to older tables, in the order they are added.
std::span<const ColumnDefinition> root_added_columns();
std::span<const ColumnDefinition> slideshow_project_added_columns();
std::span<const ColumnDefinition> audio_analysis_added_columns();
std::span<const ColumnDefinition> asset_added_columns();
std::span<const ColumnDefinition> asset_analysis_added_columns();

// An analysis with a tempo or key but no time of its basic pass takes analyzed_at.
void fill_basic_analysis_times(db::Connection& db);

// Gives every item with a NULL or empty asset_uuid a new random identity. Commits in chunks, so an
// interrupted fill keeps what it gave and the next open continues.
void fill_asset_identities(db::Connection& db);

// Makes asset_uuid unique with exactly one index. A column added by the back-fill carries no UNIQUE
// constraint (ALTER TABLE cannot add one), so idx_assets_uuid gives it one; where the column was
// declared UNIQUE its constraint's own index does, and idx_assets_uuid, a second copy of it that
// every write and every removal of items has to keep, is dropped.
void ensure_asset_identity_index(db::Connection& db);

// Queues videos that were probed but never got dimensions for the metadata pass again (one-shot).
void retry_video_dimensions_once(db::Connection& db);

// Older versions kept audio tags in the photo columns: copies them into audio_metadata for audio items
// that have no row there yet.
void copy_legacy_audio_tags(db::Connection& db);

// Fills the track-title and duration sort keys of every item from its audio tags (one-shot, one
// transaction; see asset_sort_keys.h).
void fill_audio_sort_keys_once(db::Connection& db);

// Adds node_assets.position to older files and numbers every collection's members from 0 by time
// added, then id, in one transaction: a failure leaves the file without the column and the old order.
void add_collection_positions(db::Connection& db);

// Brings each located item's coarse place name in line with the cached name of its coordinates (one-shot).
void repair_coarse_locations_once(db::Connection& db);

// Seeds manual_locations with the names of the older manual place column (every open; names already
// in the list, regardless of ASCII case, stay as they are).
void seed_manual_locations(db::Connection& db);

// Moves the older manual place into the editable place path where the item has none, and empties the
// older column everywhere (one-shot, one transaction).
void merge_manual_locations_once(db::Connection& db);

// A catalogue without a name gets the default name; one without a cache id gets a new one.
void ensure_catalog_identity(db::Connection& db);

// Gives audio thumbnail failures "no embedded cover" back to the thumbnail job. Returns deleted rows.
std::int64_t drop_stale_cover_failures(db::Connection& db);

// Removes every item whose file name begins with a dot (files on disk are not touched); the
// cascades and the search trigger remove what depends on them. Returns deleted items.
std::int64_t remove_dot_file_assets(db::Connection& db);

}  // namespace lumora
