/*
 * Brings a media file and its row of `assets` together in two halves joined by a FileReading. The
 * first half compares the file's size, time and versions with the stored row, decides which of
 * thumbnail, metadata and video dimensions are stale, and runs just the probes those call for. The
 * second half looks the row up afresh, inserts or updates it and stores whatever the reading
 * holds, so a part that was not read leaves its stored values alone. Both halves find the row by
 * the normalized path. Thumbnails are not made here: the caller gets a job naming source, target
 * and row.
 */
#include "import/asset_upsert.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "catalog/asset_removal.h"
#include "core/file_types.h"
#include "core/paths.h"
#include "core/time.h"
#include "core/utf8.h"
#include "core/uuid.h"
#include "import/remote_catalogue_seam.h"
#include "media/exif.h"
#include "media/exif_store.h"
#include "media/probes.h"
#include "platform/files.h"
#include "platform/regular_file.h"

namespace lumora::import {
namespace {

// What staleness is judged by, plus the id and uuid needed to write. The versions are compared
// with the media code's current ones, so raising one of those makes rows stale although their
// files have not changed.
struct StoredRow {
  std::int64_t id = 0;
  std::string asset_uuid;
  std::int64_t file_size = 0;
  std::int64_t modified_at = 0;
  std::optional<std::string> thumb_path;
  std::int64_t thumbnail_version = 0;
  std::optional<std::int64_t> metadata_indexed_at;
  std::int64_t metadata_version = 0;
  std::int64_t video_dimensions_version = 0;
};

// `normalized` has to come from normalize_catalog_path, the form the insert below stores; another
// spelling of the same path would find no row and be taken for a new file. A NULL uuid arrives as
// an empty string, which the writers take as a request to create one.
std::optional<StoredRow> stored_row(db::Connection& db, const std::string& normalized) {
  db::Statement s(
      db,
      "SELECT id, COALESCE(asset_uuid, ''), file_size, modified_at, thumb_path, thumbnail_version, "
      "metadata_indexed_at, metadata_version, video_dimensions_version FROM assets WHERE path=?1");
  s.bind(1, normalized);
  if (!s.step()) return std::nullopt;
  return StoredRow{s.int64(0), s.text(1),      s.int64(2), s.int64(3), s.opt_text(4),
                   s.int64(5), s.opt_int64(6), s.int64(7), s.int64(8)};
}

// Named after the uuid and not the file, so two pictures called the same in different folders do
// not share a thumbnail.
std::string thumbnail_path(const CatalogCacheDirs& dirs, const std::string& uuid) {
  return (std::filesystem::path(dirs.thumbnails) / (uuid + ".jpg")).string();
}

}  // namespace

Result<std::optional<FileReading>> read_file_for_catalog(db::Connection& db, const std::string& path,
                                                         bool resolve_place, bool reread_metadata,
                                                         std::future<media::AudioTags>* early_tags) {
  using Outcome = std::optional<FileReading>;
  std::optional<PreparedCatalogue> prepared = prepared_catalogue_for(path);

  // Hidden files leave before they are opened, as nothing to do and not as an error. The lossy
  // copy serves this test alone. A path without a final component passes it and is later filed
  // under a placeholder name.
  auto name = final_component(path);
  if (name && to_utf8_lossy(*name).starts_with(".")) return Outcome{};

  // Opened, not only looked at: a FIFO or device put in the file's place since the scan fails here at
  // once and is never recorded, instead of holding every reader below until its time limit.
  auto file = platform::open_regular_file(path);
  if (!file) return file.error();
  // Asked of the open file, not of the path, so size and time belong to the file that was opened
  // even if the path is given another one meanwhile.
  auto st = platform::file_status_of(file->get());
  if (!st) return Error(std::strerror(errno));
  // Comes after the opening, so a file that cannot be opened reports the system's error even when
  // its path is also not UTF-8.
  if (!is_valid_utf8(path)) return Error("Dateipfad ist kein gültiges UTF-8: " + to_utf8_lossy(path));
  FileReading r;
  r.path = path;
  r.file_size = static_cast<std::int64_t>(st->size);
  // Whole seconds, with times before 1970 held at 0: a tv_sec of -5 gives 0. The same value is
  // stored and compared, so such a file does not look changed at each reading.
  r.modified_at = st->modified.tv_sec > 0 ? static_cast<std::int64_t>(st->modified.tv_sec) : 0;
  r.normalized = normalize_catalog_path(path);
  r.filename = name ? std::string(*name) : "Unbenannt";
  r.extension = extension_from_name(path);
  r.video = is_video_file(path);
  r.audio = is_audio_extension(r.extension);

  return catch_result([&]() -> Result<Outcome> {
    std::optional<StoredRow> row = stored_row(db, r.normalized);
    bool is_new = !row;
    // `is_new` must stay first: it ends the chain before the empty `row` is dereferenced. In the
    // same way the test of thumb_path guards its use in the last term, which asks for a new
    // thumbnail when the recorded one is gone from disk.
    r.thumbnail_needed = is_new || !row->thumb_path || row->file_size != r.file_size ||
                         row->modified_at != r.modified_at ||
                         row->thumbnail_version < media::thumbnail_version_for_source(path) ||
                         !platform::is_regular_file(*row->thumb_path);
    // A row with size 1000 and time 500 against a file with size 1000 and time 501 is read again,
    // as is one whose metadata was never indexed or was read by an older version.
    r.metadata_needed = reread_metadata || is_new || row->file_size != r.file_size ||
                        !row->metadata_indexed_at || row->modified_at != r.modified_at ||
                        row->metadata_version < media::kMetadataVersion;
    r.dimensions_needed =
        r.video && (is_new || row->video_dimensions_version < media::kVideoDimensionsVersion);
    if (!r.thumbnail_needed && !r.metadata_needed && !r.dimensions_needed) return Outcome{};

    // Audio files skip EXIF, so `exif` stays empty and nothing is stored for it later. An
    // unresolved place likewise stays empty, which tells record_file_reading to look it up itself.
    if (r.metadata_needed && !r.audio) {
      r.exif = media::read_exif_for_asset(prepared ? prepared->exif : std::nullopt, path);
      if (resolve_place) r.place = media::resolve_exif_place(db, *r.exif);
    }
    // A new video's three probes as one run (each ffprobe start costs more than its reading).
    std::optional<media::VideoCatalogFacts> facts;
    // The joint run pays off just when all three answers are wanted. With a valid `early_tags` the
    // tags are already being read, so the separate probes below do the rest; they also take over
    // when the joint run yields nothing.
    if (r.video && r.metadata_needed && r.dimensions_needed && !(early_tags && early_tags->valid()))
      facts = media::probe_video_catalog_facts(path);
    if (facts) {
      r.tags = std::move(facts->tags);
      r.video_search = std::move(facts->search);
      r.dimensions = facts->dimensions;
      return Outcome(std::move(r));
    }
    // get() waits for the early probe to finish and leaves the future invalid, so its answer can
    // be taken once.
    if (r.metadata_needed && (r.audio || r.video))
      r.tags = early_tags && early_tags->valid() ? early_tags->get() : media::read_media_metadata(path);
    // Search metadata is also read when the dimensions alone are stale.
    if (r.video && (r.metadata_needed || r.dimensions_needed))
      r.video_search = media::probe_video_search_metadata(path);
    if (r.dimensions_needed) r.dimensions = media::video_dimensions(path);
    return Outcome(std::move(r));
  });
}

// Relies on `r` coming from read_file_for_catalog, whose flags and optionals say what to write.
// Whether the row is new is decided again here, not taken from the reading.
Result<std::optional<media::ThumbnailJob>> record_file_reading(db::Connection& db, const CatalogState& state,
                                                               std::int64_t root_id, const FileReading& r) {
  using Outcome = std::optional<media::ThumbnailJob>;
  return catch_result([&]() -> Result<Outcome> {
    // Read again: the row may have come or gone since the file was read.
    std::optional<StoredRow> row = stored_row(db, r.normalized);
    bool is_new = !row;
    std::int64_t id;
    std::string uuid;
    if (is_new) {
      uuid = new_uuid_string();
      db::execute(
          db,
          "INSERT INTO assets(asset_uuid, root_id, path, filename, extension, file_size, modified_at, "
          "imported_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
          uuid, root_id, r.normalized, r.filename, r.extension, r.file_size, r.modified_at, now_timestamp());
      // Must be read before the statements below, since a further insert on this connection would
      // change the answer.
      id = db.last_insert_rowid();
    } else {
      id = row->id;
      uuid = row->asset_uuid;
      // A row without a uuid gets one now, because the thumbnail's file name is built from it.
      if (uuid.empty()) {
        uuid = new_uuid_string();
        db::execute(db, "UPDATE assets SET asset_uuid=?1 WHERE id=?2", uuid, id);
      }
    }
    // For a stored row this saves the size and time that the next reading compares, which is what
    // makes the file count as up to date. It also puts the row under the given root. After an
    // insert it writes the same values again.
    db::execute(
        db,
        "UPDATE assets SET root_id=?1, filename=?2, extension=?3, file_size=?4, modified_at=?5 WHERE id=?6",
        root_id, r.filename, r.extension, r.file_size, r.modified_at, id);
    if (r.exif) {
      // Inside a write transaction this reads only the place cache: an offline geocoder never holds
      // the catalogue's writers.
      media::ExifPlace place = r.place ? *r.place : media::resolve_exif_place(db, *r.exif);
      if (auto stored = media::store_exif(db, id, *r.exif, place); !stored) return stored.error();
    }
    if (r.tags) {
      if (auto stored = media::store_audio_metadata(db, id, *r.tags); !stored) return stored.error();
    }
    if (r.video_search) {
      if (auto stored = media::persist_video_search_metadata(db, id, *r.video_search); !stored)
        return stored.error();
    }
    // The version is stamped together with the dimensions. When none were read, the old version
    // stays and the next reading tries again.
    if (r.dimensions) {
      db::execute(db, "UPDATE assets SET width=?1, height=?2, video_dimensions_version=?3 WHERE id=?4",
                  static_cast<std::int64_t>(r.dimensions->first),
                  static_cast<std::int64_t>(r.dimensions->second), media::kVideoDimensionsVersion, id);
    }

    if (!r.thumbnail_needed) return Outcome{};
    auto dirs = catalog_cache_dirs(state, db);
    if (!dirs) return dirs.error();
    // `is_new` tells whoever runs the job that this call inserted the row.
    return Outcome(media::ThumbnailJob{r.path, thumbnail_path(*dirs, uuid), id, is_new});
  });
}

Result<std::optional<media::ThumbnailJob>> upsert_asset_from_file(db::Connection& db,
                                                                  const CatalogState& state,
                                                                  std::int64_t root_id,
                                                                  const std::string& path,
                                                                  std::future<media::AudioTags>* early_tags) {
  // Place names may be asked for, but metadata is not forced: an unchanged file yields an empty
  // reading and returns below without a write.
  auto reading = read_file_for_catalog(db, path, true, false, early_tags);
  if (!reading) return reading.error();
  if (!*reading) return std::optional<media::ThumbnailJob>{};
  return record_file_reading(db, state, root_id, **reading);
}

Result<std::optional<media::ThumbnailJob>> psd_preview_job_for_path(db::Connection& db,
                                                                    const CatalogState& state,
                                                                    const std::string& path) {
  using Outcome = std::optional<media::ThumbnailJob>;
  // Compared in lower case, so "PSD" counts too; other files leave before the database is asked.
  auto ext = raw_extension(path);
  if (!ext || ascii_lower(*ext) != "psd") return Outcome{};
  return catch_result([&]() -> Result<Outcome> {
    db::Statement s(db,
                    "SELECT id, COALESCE(asset_uuid, ''), thumb_path FROM assets WHERE path=?1 AND "
                    "trash_original_path IS NULL");
    s.bind(1, normalize_catalog_path(to_utf8_lossy(path)));
    if (!s.step()) return Outcome{};
    std::int64_t id = s.int64(0);
    std::string uuid = s.text(1);
    std::optional<std::string> thumb = s.opt_text(2);
    // Both files must exist for there to be nothing to do. The preview's name is asked for just
    // when the thumbnail is there, as a missing thumbnail already settles that the job is needed.
    if (thumb && platform::is_regular_file(*thumb)) {
      auto preview = media::thumbnail_file_name(db, state, id);
      if (!preview) return preview.error();
      if (platform::is_regular_file(*preview)) return Outcome{};
    }
    if (uuid.empty()) {
      uuid = new_uuid_string();
      db::execute(db, "UPDATE assets SET asset_uuid=?1 WHERE id=?2", uuid, id);
    }
    auto dirs = catalog_cache_dirs(state, db);
    if (!dirs) return dirs.error();
    return Outcome(media::ThumbnailJob{path, thumbnail_path(*dirs, uuid), id, false});
  });
}

}  // namespace lumora::import
