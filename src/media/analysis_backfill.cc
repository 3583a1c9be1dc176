/*
 * Computes missing or outdated image signatures in a background job and reports its progress as
 * events. Starting claims the progress record, clears the cancel flag and spawns the job, which
 * opens its own database connection, lists the candidates once and then handles them one by one.
 * Each result is stored before the next image begins, so a cancelled or failed job keeps what it
 * has done and a later start continues with the rest. However the job ends, the record's running
 * mark is cleared.
 */
#include "media/analysis_backfill.h"

#include <sqlite3.h>

#include "catalog/database.h"
#include "catalog/write_lock_watch.h"
#include "media/visual_hash.h"
#include "platform/background_jobs.h"
#include "platform/sleep_guard.h"
#include "runtime/runtime.h"

namespace lumora::media {
namespace {

constexpr const char* kEvent = "analysis-progress";
constexpr const char* kCancelledText = "Analyse abgebrochen – bisherige Ergebnisse wurden gespeichert";

void send(runtime::Runtime& app, const ImportProgress& snapshot) { app.emit(kEvent, Json(snapshot)); }

std::string counting_text(std::uint64_t i, std::uint64_t n) {
  return "Berechne Bildähnlichkeiten – " + std::to_string(i) + " von " + std::to_string(n);
}

// Clears the running mark together with setting the message, and leaves the counters at the point
// the job had reached.
void report_analysis_error(runtime::Runtime& app, JobProgress& progress, const std::string& message) {
  send(app, progress.update([&](ImportProgress& p) {
    p.running = false;
    p.message = "Analysefehler: " + message;
  }));
}

// The work itself; a returned error ends the job with that message.
Status run_analysis_backfill(runtime::Runtime& app, CatalogState& state) {
  platform::SleepGuard keep_awake("Analyse-Backfill");
  JobProgress& progress = state.analysis_progress;
  auto opened = open_database(state.db_path);
  if (!opened) return opened.error();
  db::Connection& db = *opened;
  // The candidate query throws when it cannot be prepared; catch_result turns that into an error
  // the job can report.
  auto selected = catch_result(
      [&]() -> Result<std::vector<AnalysisCandidate>> { return analysis_backfill_candidates(db); });
  if (!selected) return selected.error();
  const std::vector<AnalysisCandidate>& images = *selected;
  if (images.empty()) {
    send(app, progress.update([](ImportProgress& p) {
      p.running = false;
      p.message = "Bildanalysen aktuell";
    }));
    return success();
  }
  const std::uint64_t n = images.size();
  send(app, progress.update([&](ImportProgress& p) {
    p.discovered = n;
    p.processed = p.imported = p.skipped = p.failed = 0;
    p.current_file.reset();
    p.message = counting_text(0, n);
  }));
  // Counting from 1 lets i double as the number of images processed once the current one is done.
  for (std::uint64_t i = 1; i <= n; ++i) {
    // Cancellation is looked at between images, so an image already begun is still computed,
    // stored and counted.
    if (state.analysis_cancel.load()) {
      // The record still counts as running here; the update after the loop ends it.
      send(app, progress.update([](ImportProgress& p) {
        p.cancelled = true;
        p.message = kCancelledText;
      }));
      break;
    }
    const AnalysisCandidate& image = images[i - 1];
    // This changes the record without sending an event, so the current file is visible to readers
    // of the record alone.
    progress.update([&](ImportProgress& p) {
      p.current_file = image.filename;
      p.current_asset_id = image.asset_id;
      p.message = counting_text(i, p.discovered);
    });
    Result<ImageSignature> signature = image_signature_from_file(image.thumb_path);
    // A failed signature is handed to the store as well and the job goes on, counting it as
    // failed. A failure of the store itself ends the job.
    if (auto stored = store_visual_hash(db, image.asset_id, signature); !stored) return stored;
    ImportProgress snapshot = progress.update([&](ImportProgress& p) {
      p.processed = i;
      if (signature)
        p.imported += 1;
      else
        p.failed += 1;
      p.message = counting_text(i, p.discovered);
    });
    // Limits the events on large catalogues: 120 images send at 50 and 100, and the closing event
    // carries the final counts.
    if (i % 50 == 0) send(app, snapshot);
  }
  // Read again because the loop may have ended normally: a request that arrives during the last
  // image is still reported as cancelled.
  const bool cancelled = state.analysis_cancel.load();
  send(app, progress.update([&](ImportProgress& p) {
    p.running = false;
    p.current_file.reset();
    p.current_asset_id.reset();
    p.cancelled = cancelled;
    p.message = cancelled ? std::string(kCancelledText)
                          : "Bildanalyse fertig: " + std::to_string(p.imported) + " Hashes, " +
                                std::to_string(p.failed) + " Fehler";
  }));
  return success();
}

}  // namespace

std::vector<AnalysisCandidate> analysis_backfill_candidates(db::Connection& db) {
  // The left join keeps assets that have no analysis row at all. Raising kVisualHashVersion makes
  // the rows with a lower version candidates again.
  db::Statement s(db,
                  "SELECT a.id, a.filename, a.thumb_path\n"
                  "                 FROM assets a\n"
                  "                 LEFT JOIN asset_analysis aa ON aa.asset_id=a.id\n"
                  "                 WHERE a.thumb_path IS NOT NULL\n"
                  "                   AND a.thumb_path <> ''\n"
                  "                   AND (aa.asset_id IS NULL OR aa.visual_hash_version < ?1 OR "
                  "aa.visual_hash_indexed_at IS NULL)\n"
                  "                 ORDER BY a.id");
  s.bind(1, kVisualHashVersion);
  std::vector<AnalysisCandidate> out;
  sqlite3_stmt* raw = s.handle();
  // Stepping the raw handle does not throw; anything other than a row ends the loop with the
  // candidates found so far.
  while (sqlite3_step(raw) == SQLITE_ROW) {
    const auto* name = sqlite3_column_text(raw, 1);
    const auto* thumb = sqlite3_column_text(raw, 2);
    // A null column would make the string construction below undefined. The pointers hold only
    // until the next step, so the text is copied at once.
    if (!name || !thumb) continue;
    out.push_back({sqlite3_column_int64(raw, 0), reinterpret_cast<const char*>(name),
                   reinterpret_cast<const char*>(thumb)});
  }
  return out;
}

Status start_analysis_backfill(runtime::Runtime& app, std::shared_ptr<CatalogState> state) {
  // An empty answer means a job is already running, which counts as success. The cancel flag is
  // cleared only after this claim, or a second start would wipe out a cancellation meant for the
  // running job.
  auto snapshot = state->analysis_progress.start("Suche fehlende Bildanalyse …");
  if (!snapshot) return success();
  state->analysis_cancel.store(false);
  send(app, *snapshot);
  // The job holds its own share of the state, but just a reference to the runtime, which must
  // outlive it.
  platform::spawn_background_job([&app, state] {
    db::BackgroundWork work("analysis backfill");
    // An exception must not leave the record running: a catalogue switch waits for it to end.
    auto done = catch_result([&] { return run_analysis_backfill(app, *state); });
    if (!done) report_analysis_error(app, state->analysis_progress, done.error_message());
  });
  return success();
}

}  // namespace lumora::media
