/*
 * Measures the silent ends of a list of tracks in a background job and reports each step as a
 * progress record. The start function claims the progress and the cancel flag held in the
 * catalogue state, sends a first record and spawns the job. The job lists the work and takes the
 * tracks one after the other, with a record before and after each. The measured values are not
 * handed back here: listeners get an event with the asset id for each track that succeeds.
 */
#include "audio_analysis/party_silence_job.h"

#include "audio_analysis/analysis_jobs.h"
#include "audio_analysis/party_silence.h"
#include "catalog/database.h"
#include "catalog/write_lock_watch.h"
#include "platform/background_jobs.h"

namespace lumora::audio_analysis {
namespace {

void emit_progress(runtime::Runtime& app, const ImportProgress& snapshot) {
  emit_ignoring_failure(app, "party-silence-progress", Json(snapshot));
}

std::string counted(std::uint64_t done, std::uint64_t of) {
  return "Audioblenden werden analysiert – " + std::to_string(done) + " von " + std::to_string(of);
}

}  // namespace

Status run_party_silence_analysis(runtime::Runtime& app, const std::vector<std::int64_t>& asset_ids,
                                  const std::string& db_path, JobProgress& progress,
                                  const std::shared_ptr<std::atomic<bool>>& cancel) {
  db::BackgroundWork marked("party silence analysis");
  auto listed = audio_work_list(db_path, asset_ids);
  if (!listed) return listed.error();
  const std::vector<AudioWorkItem>& work = *listed;
  if (work.empty()) {
    // The empty list returns before finish_job_run, so running has to be cleared here.
    emit_progress(app, progress.update([](ImportProgress& p) {
      p.running = false;
      p.message = "Keine Audiodateien zum Analysieren";
    }));
    return success();
  }
  emit_progress(app, progress.update([&](ImportProgress& p) {
    p.discovered = work.size();
    p.processed = p.imported = p.skipped = p.failed = 0;
    p.current_file.reset();
    p.current_asset_id.reset();
    p.message = counted(0, work.size());
  }));
  for (std::size_t i = 1; i <= work.size(); ++i) {
    // Looked at between tracks; a track already under way gets the same flag through
    // party_silence_for_asset. Breaking out still passes through finish_job_run.
    if (cancel->load(std::memory_order_relaxed)) break;
    const AudioWorkItem& item = work[i - 1];
    emit_progress(app, progress.update([&](ImportProgress& p) {
      p.current_file = item.filename;
      p.current_asset_id = item.asset_id;
      p.message = counted(i, p.discovered);
    }));
    // A failed track is only counted, so one bad file does not end the run: with 3 tracks of which
    // the second fails, the loop ends at processed 3, imported 2, failed 1.
    bool analysed = party_silence_for_asset(item.asset_id, db_path, cancel).ok();
    if (analysed) emit_ignoring_failure(app, "audio-analysis-updated", Json(item.asset_id));
    emit_progress(app, progress.update([&](ImportProgress& p) {
      p.processed = i;
      ++(analysed ? p.imported : p.failed);
      p.message = counted(p.processed, p.discovered);
    }));
  }
  emit_progress(app, finish_job_run(progress, *cancel,
                                    "Audioblenden-Analyse abgebrochen – bisherige Werte bleiben gespeichert",
                                    "Audioblenden fertig:"));

  return success();
}

void report_party_silence_failure(runtime::Runtime& app, JobProgress& progress, const std::string& message) {
  emit_progress(app, progress.update([&](ImportProgress& p) {
    p.running = false;
    p.message = "Audioblenden-Analyse fehlgeschlagen: " + message;
  }));
}

Status start_party_silence_analysis(runtime::Runtime& app, std::shared_ptr<CatalogState> state,
                                    const std::vector<std::int64_t>& asset_ids) {
  if (!begin_job_run(state->party_silence_progress, state->party_silence_cancel,
                     "Audioblenden-Analyse wird vorbereitet …", asset_ids.size())) {
    return Error("Es läuft bereits eine Audioblenden-Analyse");
  }
  emit_progress(app, state->party_silence_progress.snapshot());
  // Points at the flag but shares ownership of the whole catalogue state, so the flag lives as
  // long as this pointer does.
  std::shared_ptr<std::atomic<bool>> cancel(state, &state->party_silence_cancel);
  // The ids and the path are copied because the job may outlive this call; app is captured by
  // reference and must outlive the job.
  platform::spawn_background_job([&app, state, cancel, ids = asset_ids, db_path = state->db_path] {
    auto outcome = run_party_silence_analysis(app, ids, db_path, state->party_silence_progress, cancel);
    if (!outcome) report_party_silence_failure(app, state->party_silence_progress, outcome.error_message());
  });
  return success();
}

}  // namespace lumora::audio_analysis
