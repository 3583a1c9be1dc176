// Recording one media file: the one place where a file on disk becomes, or is brought up to date as, a
// row of `assets`. Metadata is read only when the row is new, changed or stale, and a thumbnail job is
// returned when the thumbnail has to be made.
#pragma once

#include <cstdint>
#include <future>
#include <optional>
#include <string>

#include "catalog/sqlite.h"
#include "core/json.h"
#include "core/result.h"
#include "media/exif.h"
#include "media/exif_store.h"
#include "media/preview_cache.h"
#include "media/probes.h"

namespace lumora {
struct CatalogState;
}

namespace lumora::import {

// What recording a file takes from the file itself and from its stored row, read before anything is
// written so that the slow part (EXIF, probes, a place lookup) never runs inside a write transaction.
struct FileReading {
  std::string path, normalized, filename, extension;
  std::int64_t file_size = 0, modified_at = 0;
  bool video = false, audio = false;
  bool thumbnail_needed = false, metadata_needed = false, dimensions_needed = false;
  std::optional<media::ExifFields> exif;
  std::optional<media::ExifPlace> place;  // resolved while reading; else from the place cache when written
  std::optional<media::AudioTags> tags;
  std::optional<Json> video_search;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> dimensions;
};

// Nothing when the stored row is up to date (or the file is hidden); the failure texts are those of
// upsert_asset_from_file. With `resolve_place` a place name missing from the cache is asked for; with
// `reread_metadata` the metadata is read even when the stored row is up to date. `early_tags`, when
// given, is media::read_media_metadata_early of this very file, started once it was finished: its
// answer stands in for the tag probe the reading would otherwise run.
Result<std::optional<FileReading>> read_file_for_catalog(db::Connection& db, const std::string& path,
                                                         bool resolve_place, bool reread_metadata,
                                                         std::future<media::AudioTags>* early_tags = nullptr);

// Writes a reading into the catalogue (a new row or the stored one) and returns the thumbnail job it
// needs. Only short statements; opens no transaction.
Result<std::optional<media::ThumbnailJob>> record_file_reading(db::Connection& db, const CatalogState& state,
                                                               std::int64_t root_id,
                                                               const FileReading& reading);

// Reads and records in one go. Nothing to do (no job), a thumbnail job, or the failure text (the system's,
// the database's or the text for a path that is not valid UTF-8, which is never stored). Opens no
// transaction: writes made before a failure stay in the caller's transaction.
// `early_tags` as for read_file_for_catalog.
Result<std::optional<media::ThumbnailJob>> upsert_asset_from_file(
    db::Connection& db, const CatalogState& state, std::int64_t root_id, const std::string& path,
    std::future<media::AudioTags>* early_tags = nullptr);

// For a catalogued, untrashed PSD whose thumbnail or viewer preview file is missing: the job that
// makes both (is_new false). Nothing for every other path.
Result<std::optional<media::ThumbnailJob>> psd_preview_job_for_path(db::Connection& db,
                                                                    const CatalogState& state,
                                                                    const std::string& path);

}  // namespace lumora::import
