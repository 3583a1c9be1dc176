/*
 * Sets up the shared catalogue state at start-up and lets commands poll, cancel and wait for
 * background jobs. Cancelling is a request: an atomic flag goes up, and the wait helpers then poll
 * the job's progress record until it no longer says running. Stopping for a catalogue switch
 * chains these pieces in a fixed order: refuse during a relink search, stop folder watching,
 * cancel the jobs, wait for them, and last drop the pooled read connections. Progress records sit
 * behind their own mutexes, the flags are relaxed atomics, and the folder-watch callback has a
 * mutex in this file.
 */
#include "catalog/catalog_state.h"

#include <filesystem>
#include <thread>

#include "catalog/catalog_files.h"
#include "catalog/database.h"
#include "catalog/schema.h"
#include "runtime/runtime.h"

namespace lumora {

LUMORA_JSON_FIELDS(ImportProgress, running, cancelled, root, discovered, processed, imported, skipped, failed,
                   current_file, current_asset_id, message)

void restart_progress(ImportProgress& progress, std::string message) {
  // The fresh value must come first: it carries the default message and running = false, which the
  // next two assignments replace.
  progress = ImportProgress{};
  progress.message = std::move(message);
  progress.running = true;
}

std::shared_ptr<CatalogState> CatalogState::for_app_data_dir(const std::string& app_data_dir) {
  namespace fs = std::filesystem;
  // Composes paths and touches no disk; initialize_catalog_state creates the folders beforehand.
  auto state = std::make_shared<CatalogState>();
  fs::path base(app_data_dir);
  state->db_path = (base / "catalog.sqlite3").string();
  state->catalog_caches_dir = (base / "catalog-caches").string();
  state->backups_dir = (base / "backups").string();
  state->trackloom_sync_path = (base / "trackloom-sync.json").string();
  return state;
}

Status initialize_catalog_state(runtime::Runtime& app) {
  namespace fs = std::filesystem;
  const std::string& dir = app.paths().app_data_dir;
  if (dir.empty()) return Error("Benutzerordner fehlt");
  // create_directories also makes the app-data folder itself and reports no error for a folder
  // that is already there, so a second start passes. The error_code overload turns a file-system
  // failure into a returned Error instead of an exception.
  for (const char* name : {"thumbnails", "previews", "catalog-caches", "backups"}) {
    std::error_code ec;
    fs::create_directories(fs::path(dir) / name, ec);
    if (ec) return Error(ec.message());
  }
  // What a copy killed half-way left behind (in a folder the user chose for "save as", too) goes
  // before this process writes copies of its own.
  set_unfinished_copies_record((fs::path(dir) / "unfinished-copies").string());
  remove_unfinished_catalog_copies();
  auto state = CatalogState::for_app_data_dir(dir);
  // The result has two layers: the outer one fails when something in the lambda throws, the inner
  // Status when the database could not be opened. Both are checked below, and either one ends the
  // start-up.
  auto schema = catch_error([&] {
    auto db = open_database(state->db_path);
    if (!db) return Status(db.error());
    ensure_catalog_schema(*db);
    return success();
  });
  if (!schema) return schema.error();
  if (!schema->ok()) return schema->error();
  // Registered last, so a failed folder, open or schema step returns before the runtime is given
  // this state.
  app.manage<CatalogState>(state);
  return success();
}

// The pool is a mutable member, which is why a const state can lease from it. The path is handed
// over with each lease because the pool is not told it when the state is built.
Result<PooledConnection> read_connection(const CatalogState& state) {
  return state.read_connections.lease(state.db_path);
}

// These polls return a copy made under the record's lock, so the counts and the message in one
// answer belong to the same moment.
Result<ImportProgress> import_progress(CatalogState& state) { return state.import_progress.snapshot(); }
Result<ImportProgress> thumbnail_progress(CatalogState& state) { return state.thumbnail_progress.snapshot(); }
Result<ImportProgress> analysis_progress(CatalogState& state) { return state.analysis_progress.snapshot(); }
Result<ImportProgress> location_address_progress(CatalogState& state) {
  return state.location_progress.snapshot();
}
Result<ImportProgress> party_silence_progress(CatalogState& state) {
  return state.party_silence_progress.snapshot();
}
Result<ImportProgress> loudness_progress(CatalogState& state) { return state.loudness_progress.snapshot(); }

void cancel_job_with_notice(runtime::Runtime& app, JobProgress& progress, std::atomic<bool>& cancel,
                            const char* notice, const char* event) {
  // The flag goes up before the notice and the event, so the request stands whatever happens to
  // them. Relaxed order is enough because the flag publishes no other data; the record travels
  // through its mutex.
  cancel.store(true, std::memory_order_relaxed);
  // Testing running inside update keeps test and write under one lock, so a job that finishes at
  // this moment keeps its closing message instead of being shown as still stopping.
  ImportProgress snapshot = progress.update([&](ImportProgress& p) {
    if (p.running) p.message = notice;
  });
  Json payload = snapshot;
  // A window that cannot take the event must not stop the cancel.
  try {
    app.emit(event, payload);
  } catch (const std::exception&) {
  }
}

namespace {
// Raises the flag and nothing more: no wait, no message, and success even when no such job is
// running. Nothing in this file lowers a cancel flag again.
Status raise(std::atomic<bool>& flag) {
  flag.store(true, std::memory_order_relaxed);
  return success();
}
}  // namespace

Status cancel_import(CatalogState& state) { return raise(state.import_cancel); }
Status cancel_analysis_backfill(CatalogState& state) { return raise(state.analysis_cancel); }
Status cancel_location_address_backfill(CatalogState& state) { return raise(state.location_cancel); }
Status cancel_missing_search(CatalogState& state) { return raise(state.missing_search_cancel); }
Status cancel_relink_search(CatalogState& state) { return raise(state.relink_search.cancel); }

Status cancel_thumbnail_backfill(runtime::Runtime& app, CatalogState& state) {
  // The rerun request is withdrawn before the cancel, so it is already gone when the notice goes
  // out.
  state.thumbnail_rerun.store(false, std::memory_order_relaxed);
  cancel_job_with_notice(app, state.thumbnail_progress, state.thumbnail_cancel,
                         "Vorschauerzeugung wird beendet …", "thumbnail-progress");
  return success();
}
Status cancel_party_silence_analysis(runtime::Runtime& app, CatalogState& state) {
  cancel_job_with_notice(app, state.party_silence_progress, state.party_silence_cancel,
                         "Audioblenden-Analyse wird nach dem aktuellen Titel beendet …",
                         "party-silence-progress");
  return success();
}
Status cancel_loudness_analysis(runtime::Runtime& app, CatalogState& state) {
  cancel_job_with_notice(app, state.loudness_progress, state.loudness_cancel,
                         "Lautheitsanalyse wird nach dem aktuellen Titel beendet …", "loudness-progress");
  return success();
}

// Wrapped in a Result to fit wait_until, which passes errors on; this check has none of its own.
Result<bool> job_is_idle(const JobProgress& progress) { return !progress.running(); }

namespace {

// Looks up to `wait.checks` times whether `idle` holds, sleeping between looks.
template <class Idle>
Result<bool> wait_until(const StopWait& wait, Idle&& idle) {
  // The look comes before the sleep, so a job that is already idle costs no delay. With the
  // defaults, 300 looks 100 ms apart give up after about 30 seconds; with checks = 0 the answer is
  // false without a look.
  for (int i = 0; i < wait.checks; ++i) {
    auto done = idle();
    if (!done) return done.error();
    if (*done) return true;
    std::this_thread::sleep_for(wait.interval);
  }
  return false;
}

// Guards folder_watch_stopper, which is one per process and not part of CatalogState.
std::mutex stopper_mutex;
std::function<Status()> folder_watch_stopper;

}  // namespace

Status stop_maintenance_jobs(runtime::Runtime& app, CatalogState& state, StopWait wait) {
  state.thumbnail_rerun.store(false, std::memory_order_relaxed);
  cancel_job_with_notice(app, state.thumbnail_progress, state.thumbnail_cancel,
                         "Vorschauerzeugung wird beendet …", "thumbnail-progress");
  cancel_job_with_notice(app, state.analysis_progress, state.analysis_cancel, "Bildanalyse wird beendet …",
                         "analysis-progress");
  // One waiting budget covers both jobs. While thumbnails are still running their "not idle" is
  // the answer, and the analysis job is looked at once they have stopped.
  auto idle = wait_until(wait, [&]() -> Result<bool> {
    auto thumbnails = job_is_idle(state.thumbnail_progress);
    if (!thumbnails || !*thumbnails) return thumbnails;
    return job_is_idle(state.analysis_progress);
  });
  if (!idle) return idle.error();
  if (!*idle) {
    return Error(
        "Hintergrundarbeiten konnten nicht rechtzeitig beendet werden. Der Katalog wurde nicht "
        "verändert.");
  }
  return success();
}

void set_folder_watch_stopper(std::function<Status()> stopper) {
  std::lock_guard lock(stopper_mutex);
  folder_watch_stopper = std::move(stopper);
}

Status stop_import_for_catalog_switch(runtime::Runtime& app, CatalogState& state, StopWait wait) {
  // Checked before anything is touched, so a refusal leaves watches and jobs running as they were.
  if (state.relink_search.running.load(std::memory_order_relaxed)) {
    return Error(
        "Bitte die Suche nach verschobenen Dateien vor dem Katalogwechsel abschließen oder "
        "abbrechen.");
  }
  // The stopper is copied under the lock and called outside it, so a slow stopper does not block
  // set_folder_watch_stopper, and one that calls it does not deadlock. If it fails, the switch
  // ends before any job is cancelled.
  std::function<Status()> stopper;
  {
    std::lock_guard lock(stopper_mutex);
    stopper = folder_watch_stopper;
  }
  if (stopper) {
    if (auto stopped = stopper(); !stopped) return stopped.error();
  }
  cancel_job_with_notice(app, state.import_progress, state.import_cancel, "Katalogimport wird beendet …",
                         "import-progress");
  // The loudness and party-silence jobs measure the assets of the catalogue they were started on; their
  // ids mean other files in the next one.
  (void)cancel_loudness_analysis(app, state);
  (void)cancel_party_silence_analysis(app, state);
  // The import and both measuring jobs have been asked to stop by now, so they wind down while
  // this call waits for the maintenance jobs. The three waits each get the full budget: with the
  // defaults, about 90 seconds at worst.
  if (auto stopped = stop_maintenance_jobs(app, state, wait); !stopped) return stopped.error();
  auto idle = wait_until(wait, [&] { return job_is_idle(state.import_progress); });
  if (!idle) return idle.error();
  if (!*idle) {
    return Error(
        "Der Katalogimport konnte nicht rechtzeitig beendet werden. Der Katalog wurde nicht "
        "verändert.");
  }
  auto measured = wait_until(wait, [&]() -> Result<bool> {
    return !state.loudness_progress.running() && !state.party_silence_progress.running();
  });
  if (!measured) return measured.error();
  if (!*measured) {
    return Error(
        "Hintergrundarbeiten konnten nicht rechtzeitig beendet werden. Der Katalog wurde nicht "
        "verändert.");
  }
  // Reached once the waits have succeeded; after a timeout the function has returned and the pool
  // keeps its connections.
  state.read_connections.clear();
  return success();
}

}  // namespace lumora
