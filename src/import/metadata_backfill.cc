/*
 * Re-reads the files of assets whose stored metadata is missing or outdated and writes the results
 * back from a background job. start_metadata_backfill selects the candidates over a short-lived
 * connection, claims the shared import progress record and hands the list to the job. There
 * run_backfill opens a connection of its own and passes the candidates one after another to
 * backfill_one. No transaction spans the run, so a cancelled or failed job keeps what it has
 * already stored. The cancel flag may be cleared only once the progress record is claimed, and it
 * is read before each candidate.
 */
#include "import/metadata_backfill.h"

#include "catalog/database.h"
#include "catalog/write_lock_watch.h"
#include "core/file_types.h"
#include "core/time.h"
#include "import/import_job.h"
#include "media/exif.h"
#include "media/exif_store.h"
#include "media/probes.h"
#include "platform/background_jobs.h"
#include "platform/files.h"
#include "platform/sleep_guard.h"
#include "runtime/runtime.h"

namespace lumora::import {
namespace {

// One candidate brought up to date; a returned error is a database error and ends the job.
Status backfill_one(db::Connection& db, const MetadataCandidate& c) {
  if (c.needs_metadata) {
    if (auto stored = media::store_exif(db, c.asset_id, media::read_exif(c.path)); !stored) return stored;
  }
  // The video flags can be set for a photo too: without an audio_metadata row the joined duration
  // is NULL, so needs_duration is true. This return is what keeps them without effect there.
  if (!is_video_file(c.path)) return success();
  if (c.needs_codec) {
    if (auto stored = media::store_video_search_metadata(db, c.asset_id, c.path); !stored) return stored;
  }
  // Outdated metadata has the tags read again even when a duration is already stored.
  if (c.needs_metadata || c.needs_duration) {
    media::AudioTags tags = media::read_media_metadata(c.path);
    // Without a duration nothing is stored, so a file that yields none leaves an existing row as
    // it was.
    if (tags.duration) {
      if (auto stored = media::store_audio_metadata(db, c.asset_id, tags); !stored) return stored;
    }
  }
  // Database errors thrown by the updates become the returned Status here, like those of the store
  // calls above.
  return catch_result([&]() -> Status {
    if (c.needs_dimensions) {
      if (auto size = media::video_dimensions(c.path)) {
        db::execute(db, "UPDATE assets SET width=?1, height=?2, video_dimensions_version=?3 WHERE id=?4",
                    static_cast<std::int64_t>(size->first), static_cast<std::int64_t>(size->second),
                    media::kVideoDimensionsVersion, c.asset_id);
      }
    }
    // Marked even when every probe found nothing, so the video is not selected again for video data.
    db::execute(db, "UPDATE assets SET video_metadata_checked_at=?1 WHERE id=?2", now_timestamp(),
                c.asset_id);
    return success();
  });
}

void run_backfill(runtime::Runtime& app, CatalogState& state,
                  const std::vector<MetadataCandidate>& candidates, const std::string& label) {
  platform::SleepGuard keep_awake("Metadaten-Backfill");
  JobProgress& progress = state.import_progress;
  std::optional<std::string> error;
  bool cancelled = false;
  auto opened = open_database(state.db_path);
  if (!opened) {
    error = opened.error_message();
  } else {
    const std::uint64_t n = candidates.size();
    // i counts from 1 so that it doubles as the number of the current file in the progress; the
    // candidate itself is at i - 1.
    for (std::uint64_t i = 1; i <= n; ++i) {
      // The import's cancel flag stops the backfill too: it shares the import's record and panel.
      if (state.import_cancel.load()) {
        cancelled = true;
        break;
      }
      const MetadataCandidate& c = candidates[i - 1];
      // A file that is not there gets no database write, so its asset stays a candidate for a
      // later run.
      if (!platform::is_regular_file(c.path)) continue;
      if (auto done = backfill_one(*opened, c); !done) {
        error = done.error_message();
        break;
      }
      if (c.needs_codec && (i % 20 == 0 || i == n)) app.emit("search-metadata-changed", Json(nullptr));
      report_preview_progress(app, progress, i % 20 == 0, label, i, c.path);
    }
  }
  if (cancelled) {
    emit_import_progress(app, progress.update([](ImportProgress& p) {
      p.running = false;
      p.cancelled = true;
      p.current_file.reset();
      p.message = "Metadatenabgleich abgebrochen – bisherige Ergebnisse wurden gespeichert";
    }));
  } else {
    // error is empty after a full run and otherwise holds the failed open or the first database
    // error, so one call closes both endings.
    report_metadata_progress(app, progress, true, error);
  }
  app.emit("catalog-changed", Json(nullptr));
}

}  // namespace

// The flags are worked out apart from the condition that selected the row. A video selected
// because its metadata_version is too low can therefore also ask for its codec, even when
// video_metadata_checked_at is set.
std::vector<MetadataCandidate> metadata_backfill_candidates(db::Connection& db) {
  std::vector<MetadataCandidate> out;
  db::Statement s(db,
                  "SELECT a.id, a.path, (a.metadata_indexed_at IS NULL OR a.metadata_version < ?1), "
                  "am.duration IS NULL, a.video_dimensions_version < ?2, a.video_codec_indexed_at IS NULL "
                  "FROM assets a LEFT JOIN audio_metadata am ON am.asset_id=a.id "
                  "WHERE a.metadata_indexed_at IS NULL OR a.metadata_version < ?1 OR "
                  "(lower(a.extension) IN ('mp4', 'm4v', 'mov', 'avi', 'mkv', 'webm', 'mpg', 'mpeg', 'mts', "
                  "'m2ts') AND a.video_metadata_checked_at IS NULL AND (am.duration IS NULL OR "
                  "a.video_dimensions_version < ?2 OR a.video_codec_indexed_at IS NULL)) ORDER BY a.id");
  s.bind_all(media::kMetadataVersion, media::kVideoDimensionsVersion);
  while (s.step()) {
    out.push_back(
        {s.int64(0), s.text(1), s.int64(2) != 0, s.int64(3) != 0, s.int64(4) != 0, s.int64(5) != 0});
  }
  return out;
}

Status start_metadata_backfill(runtime::Runtime& app, std::shared_ptr<CatalogState> state) {
  auto candidates = catch_result([&]() -> Result<std::vector<MetadataCandidate>> {
    auto db = open_database(state->db_path);
    if (!db) return db.error();
    return metadata_backfill_candidates(*db);
  });
  if (!candidates) return candidates.error();
  if (candidates->empty()) return success();
  bool any_metadata = false;
  for (const auto& c : *candidates) any_metadata = any_metadata || c.needs_metadata;
  std::string label = any_metadata ? "Lese fehlende Metadaten" : "Ergänze fehlende Videodaten";

  auto snapshot = state->import_progress.start(label + " – 0 von " + std::to_string(candidates->size()),
                                               [&](ImportProgress& p) { p.discovered = candidates->size(); });
  // An empty snapshot means the record is taken. Returning before the cancel flag is touched
  // matters, because clearing it now would undo a cancel meant for the running job.
  if (!snapshot) return success();
  // A cancel meant for an earlier import must not stop this job before it began.
  state->import_cancel.store(false);
  emit_import_progress(app, *snapshot);
  // The job owns the candidate list and shares ownership of the state, so both outlive this call.
  // app is held by reference only and has to outlive the job.
  platform::spawn_background_job([&app, state, candidates = std::move(*candidates), label] {
    db::BackgroundWork work("metadata backfill");
    run_backfill(app, *state, candidates, label);
  });
  return success();
}

}  // namespace lumora::import
