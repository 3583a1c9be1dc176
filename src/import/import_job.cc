/*
 * Brings a folder into the catalogue on a background thread and reports its progress to the page.
 * A start claims the shared progress record, and the job then stops maintenance, waits for watched
 * files, walks the folder, reads files in batches and writes each batch in short transactions. The
 * thumbnail jobs collected on the way are rendered afterwards under their own record and
 * connection. The report functions change the progress record first and emit the copy taken by
 * that change. The import has to be marked as running before the wait for watched files, and a new
 * run clears the cancel flag only after claiming the record.
 */
#include "import/import_job.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <unordered_set>

#include "catalog/database.h"
#include "catalog/write_lock_watch.h"
#include "core/file_types.h"
#include "core/paths.h"
#include "core/time.h"
#include "core/utf8.h"
#include "import/asset_upsert.h"
#include "import/folder_scan.h"
#include "import/folder_watch.h"
#include "import/remote_catalogue_seam.h"
#include "import/source_roots.h"
#include "media/thumbnail_jobs.h"
#include "platform/background_jobs.h"
#include "platform/files.h"
#include "platform/sleep_guard.h"
#include "runtime/runtime.h"

namespace lumora::import {
namespace {

// A batch of the recording phase: at most this many files, read for at most this long.
constexpr std::size_t kImportBatchFiles = 500;
// Both limits are checked between files, so one slow file can carry a batch past the 300 ms.
constexpr auto kImportBatchReading = std::chrono::milliseconds(300);
// A write transaction of the recording phase ends once it has been open this long.
constexpr auto kImportCommitEvery = std::chrono::milliseconds(25);

constexpr const char* kCancelledMessage = "Import abgebrochen – bisherige Ergebnisse wurden gespeichert";

// The event carries the copy returned by the update, so it shows this change even if another
// thread alters the record before the emit. With emit false the record still changes silently.
template <class Change>
void update_and_emit(runtime::Runtime& app, JobProgress& progress, bool emit, Change&& change) {
  ImportProgress snapshot = progress.update(std::forward<Change>(change));
  if (emit) emit_import_progress(app, snapshot);
}

void emit_catalog_changed(runtime::Runtime& app) { app.emit("catalog-changed", Json(nullptr)); }

// Falls back to the full folder string when there is no last component or its bytes are not valid
// UTF-8.
std::string display_name_for(const std::string& folder) {
  auto last = final_component(folder);
  return last && is_valid_utf8(*last) ? std::string(*last) : folder;
}

// The thumbnail phase after an import: the import's own record has ended, the thumbnail record
// follows the rendering of what the recordings asked for.
void run_import_thumbnail_phase(runtime::Runtime& app, CatalogState& state,
                                std::vector<media::ThumbnailJob> jobs) {
  db::BackgroundWork work("import thumbnails");
  // Clears a cancel left over from an earlier thumbnail run, which would otherwise apply to this
  // one as well.
  state.thumbnail_cancel.store(false);
  media::report_thumbnail_ready(app, state.thumbnail_progress, true);
  // The connection used by the import was local to run_import and is gone by now, so rendering
  // opens its own.
  auto db = open_database(state.db_path);
  if (!db) {
    media::report_thumbnail_error(app, state.thumbnail_progress, true, db.error_message());
    return;
  }
  auto run = media::run_thumbnail_jobs(app, *db, state, state.thumbnail_progress, state.thumbnail_cancel,
                                       std::move(jobs), media::kImportThumbnailLabel,
                                       media::kImportThumbnailFinalLabel);
  if (!run) media::report_thumbnail_error(app, state.thumbnail_progress, true, run.error_message());
}

// Runs the whole job in order. The early failures end in a report that sets running to false,
// because nobody waits for a return value here.
void run_import_job(runtime::Runtime& app, CatalogState& state, const std::string& path, bool refresh) {
  if (auto stopped = stop_maintenance_jobs(app, state); !stopped) {
    report_refresh_not_started(app, state.import_progress, true, stopped.error_message());
    return;
  }
  // A watched file being recorded right now finishes first; later ones wait for the import.
  folder_watch::wait_for_watched_file_updates();
  auto jobs = run_import(app, state, path, refresh);
  if (!jobs) {
    report_import_error(app, state.import_progress, true, jobs.error_message());
    return;
  }
  // After a cancel the recorded files stay in the catalogue, but their collected thumbnail jobs
  // are dropped.
  if (state.import_cancel.load() || jobs->empty()) return;
  run_import_thumbnail_phase(app, state, std::move(*jobs));
}

}  // namespace

void emit_import_progress(runtime::Runtime& app, const ImportProgress& snapshot) {
  app.emit("import-progress", Json(snapshot));
}

void report_discovery_progress(runtime::Runtime& app, JobProgress& progress, std::uint64_t count) {
  update_and_emit(app, progress, true, [&](ImportProgress& p) {
    p.discovered = count;
    p.message = "Ermittle Dateien – " + std::to_string(count) + " bisher gefunden";
  });
}

void report_discovered_files(runtime::Runtime& app, JobProgress& progress, std::uint64_t count) {
  update_and_emit(app, progress, true, [&](ImportProgress& p) {
    p.discovered = count;
    p.message = std::to_string(count) + " Dateien gefunden";
  });
}

// From here discovered counts only the new files, so that the later "x von y" messages run up to
// the number really processed. With 120 files found and 20 new, discovered becomes 20 and skipped
// 100. The subtraction is unsigned, so fresh must not exceed total.
void report_new_and_known_files(runtime::Runtime& app, JobProgress& progress, std::uint64_t total,
                                std::uint64_t fresh) {
  update_and_emit(app, progress, true, [&](ImportProgress& p) {
    p.discovered = fresh;
    p.skipped = total - fresh;
    p.message =
        std::to_string(fresh) + " neue Dateien; " + std::to_string(total - fresh) + " bereits katalogisiert";
  });
}

// Leaves running set: run_import still has closing steps to do, and report_import_finished ends
// the record.
void report_import_cancelled(runtime::Runtime& app, JobProgress& progress) {
  update_and_emit(app, progress, true, [&](ImportProgress& p) {
    p.cancelled = true;
    p.message = kCancelledMessage;
  });
}

constexpr std::string_view kNotEnoughSpace =
    "Nicht genug Speicherplatz: Der Import wurde angehalten. Was bis dahin katalogisiert wurde, bleibt "
    "erhalten.";

void report_import_finished(runtime::Runtime& app, JobProgress& progress, const std::atomic<bool>& cancel,
                            std::size_t job_count, std::uint64_t left_out_names) {
  // Read once, so the flag and the message agree even if a cancel arrives in between.
  bool cancelled = cancel.load();
  update_and_emit(app, progress, true, [&](ImportProgress& p) {
    p.running = false;
    p.current_file.reset();
    p.cancelled = cancelled;
    p.message = cancelled ? std::string(kCancelledMessage)
                          : "Import abgeschlossen: " + std::to_string(p.imported) + " neu, " +
                                // Names left out for their encoding were skipped, not found unchanged.
                                std::to_string(p.skipped - std::min(p.skipped, left_out_names)) +
                                " unverändert, " + std::to_string(p.failed) + " Fehler; " +
                                std::to_string(job_count) + " Vorschauaufträge im Hintergrund";
  });
}

// Appends to the message instead of replacing it, so it has to come after report_import_finished,
// which sets a new one.
void report_file_server_progress(runtime::Runtime& app, JobProgress& progress, const std::string& text) {
  update_and_emit(app, progress, true, [&](ImportProgress& p) { p.message += " · Dateiserver: " + text; });
}

// Raw disk-full errors are swapped for the readable text. An error that already is this text comes
// out the same either way.
void report_import_error(runtime::Runtime& app, JobProgress& progress, bool emit, const std::string& error) {
  update_and_emit(app, progress, emit, [&](ImportProgress& p) {
    p.running = false;
    p.message =
        "Importfehler: " + (platform::is_disk_full_error(error) ? std::string(kNotEnoughSpace) : error);
  });
}

void report_refresh_not_started(runtime::Runtime& app, JobProgress& progress, bool emit,
                                const std::string& error) {
  update_and_emit(app, progress, emit, [&](ImportProgress& p) {
    p.running = false;
    p.message = "Aktualisierung nicht gestartet: " + error;
  });
}

// Ends the run in both outcomes; the processed count appears in the message only when there was no
// error.
void report_metadata_progress(runtime::Runtime& app, JobProgress& progress, bool emit,
                              const std::optional<std::string>& error) {
  update_and_emit(app, progress, emit, [&](ImportProgress& p) {
    p.running = false;
    p.current_file.reset();
    p.message = error ? "Metadatenfehler: " + *error
                      : "Fehlende Angaben für " + std::to_string(p.processed) + " Medien geprüft";
  });
}

// Uses discovered as the total, so the caller has to set it before the first report. The file name
// is for display only, which is why invalid bytes may be replaced here.
void report_preview_progress(runtime::Runtime& app, JobProgress& progress, bool emit,
                             const std::string& label, std::uint64_t count, const std::string& path) {
  auto name = final_component(path);
  update_and_emit(app, progress, emit, [&](ImportProgress& p) {
    p.processed = count;
    if (name) {
      p.current_file = to_utf8_lossy(*name);
    } else {
      // Without this the name of the previous file would stay on show.
      p.current_file.reset();
    }
    p.message = label + " – " + std::to_string(p.processed) + " von " + std::to_string(p.discovered);
  });
}

namespace {

// A folder the import may walk: an absolute path (a relative one would mean the app's own working
// folder), outside the kernel's own trees, which hold endless or blocking files and no media.
// /dev/shm is a file system of ordinary files, as any other the user may keep media on.
bool in_shared_memory_folder(const std::string& path) { return path_is_within_folder(path, "/dev/shm"); }

// Tests the path in two forms: normalized as text, which turns "/media/../proc/1" into "/proc/1",
// and resolved through links, which catches a link elsewhere that leads into a system folder. A
// NUL byte is refused because realpath would stop at it and test a shorter path than the one
// given.
Status check_import_folder(const std::string& path) {
  if (!path.starts_with('/') || path.find('\0') != std::string::npos)
    return Error("Bitte lokale Ordner mit vollständigem Pfad auswählen");
  std::string resolved = lexically_normal_path(path).value_or(path);
  // Null when the path cannot be resolved, for instance because it does not exist; then only the
  // textual form decides. The buffer comes from malloc, hence free as the deleter.
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  for (std::string_view system : {"/proc", "/sys", "/dev"}) {
    const bool inside = path_is_within_folder(resolved, system) && !in_shared_memory_folder(resolved);
    const bool really_inside =
        real && path_is_within_folder(real.get(), system) && !in_shared_memory_folder(real.get());
    if (inside || really_inside)
      return Error("Systemordner wie " + std::string(system) + " können nicht importiert werden");
  }
  return success();
}

}  // namespace

// Returns as soon as the job is handed over; success means started, not finished. Later failures
// reach the page only through the progress record.
Status start_import(runtime::Runtime& app, std::shared_ptr<CatalogState> state, std::string path,
                    bool refresh) {
  if (auto usable = check_import_folder(path); !usable) return usable;
  // Claims the record, and gives nothing when an import is already running. The folder check comes
  // first so that a refused folder never occupies it.
  auto snapshot =
      state->import_progress.start("Ordner wird durchsucht …", [&](ImportProgress& p) { p.root = path; });
  if (!snapshot) return Error("Es läuft bereits ein Import");
  // Must stay behind the claim: a second start attempt during a running import would otherwise
  // erase the cancel requested for that one.
  state->import_cancel.store(false);
  // The start copy goes out before the job can report anything, so the events arrive in order.
  emit_import_progress(app, *snapshot);
  // The job holds its own share of the catalogue state, while app is captured by reference and has
  // to outlive the job.
  platform::spawn_background_job([&app, state, path = std::move(path), refresh] {
    db::BackgroundWork work("import");
    // An exception ends as an import error, so the record does not stay on running.
    try {
      run_import_job(app, *state, path, refresh);
    } catch (const std::exception& e) {
      report_import_error(app, state->import_progress, true, e.what());
    }
  });
  return success();
}

// Expects a claimed progress record and a cleared cancel flag. Errors are returned, not reported;
// run_import_job does that. A cancel is no error: what was recorded is kept and the jobs so far
// are returned.
Result<std::vector<media::ThumbnailJob>> run_import(runtime::Runtime& app, CatalogState& state,
                                                    const std::string& folder, bool refresh) {
  platform::SleepGuard keep_awake("Import");
  JobProgress& progress = state.import_progress;
  const std::atomic<bool>& cancel = state.import_cancel;
  std::string normalized = normalize_catalog_path(folder);
  auto opened = open_database(state.db_path);
  if (!opened) return opened.error();
  db::Connection& db = *opened;

  return catch_result([&]() -> Result<std::vector<media::ThumbnailJob>> {
    std::int64_t root_id;
    // A refresh works on an existing root and lifts the exclusion of this one path; a plain import
    // creates or updates the root.
    if (refresh) {
      // A folder the user excluded but that is still a catalogue folder becomes visible again.
      db::execute(db,
                  "DELETE FROM excluded_folders WHERE path=?1 AND EXISTS (SELECT 1 FROM catalog_folders "
                  "WHERE catalog_folders.path=?1)",
                  normalized);
      auto root = root_id_for_refresh(db, folder);
      if (!root) return root.error();
      root_id = *root;
    } else {
      root_id = upsert_root(db, normalized, display_name_for(folder));
    }
    update_and_emit(app, progress, true,
                    [](ImportProgress& p) { p.message = "Ordner angelegt – Dateien werden ermittelt …"; });
    emit_catalog_changed(app);

    // Read after the delete above, otherwise a refreshed folder would still count as excluded
    // during the walk.
    ExcludedFolders excluded = ExcludedFolders::read(db);
    std::unordered_set<std::string> known;
    // Stays empty for a plain import, so no file is sorted out beforehand and known ones are
    // judged during recording.
    if (refresh) known = catalogued_paths(db);

    WalkResult walk = walk_media_files(folder, excluded, cancel, [&](std::uint64_t count) {
      report_discovery_progress(app, progress, count);
    });
    report_discovered_files(app, progress, walk.found.size());
    // Keeps the number of found files on show for a moment before the next message replaces it.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));

    std::vector<std::string> subfolders = register_top_level_folders(db, folder, excluded);
    emit_catalog_changed(app);

    std::vector<std::string> fresh = new_import_files(walk.found, known);
    report_new_and_known_files(app, progress, walk.found.size(), fresh.size());
    // Has to follow report_new_and_known_files, which assigns skipped and would overwrite this
    // addition. Nothing is emitted here; the next event carries the new counts.
    if (walk.unreadable_folders || walk.invalid_names) {
      // Unreadable folders count as errors; files whose names are not UTF-8 are left out, never stored
      // under a repaired name.
      progress.update([&](ImportProgress& p) {
        p.failed += walk.unreadable_folders;
        p.skipped += walk.invalid_names;
      });
    }

    // Maps a path to its error text. These files are not read below and count as failed.
    std::map<std::string, std::string> server_failures = prepare_remote_catalogue(fresh);

    // Files are read in batches outside any transaction (EXIF, probes); each batch is then written
    // in transactions of a few tens of milliseconds, so a command from the page never waits long.
    std::vector<media::ThumbnailJob> jobs;
    const std::uint64_t total = fresh.size();
    // Rounds up so that about 200 progress events go out however many files there are: 1000 files
    // give a step of 5, 450 a step of 3. The lower bound of 1 keeps the modulo below valid.
    const std::uint64_t step = std::max<std::uint64_t>(1, (total + 199) / 200);
    using Clock = std::chrono::steady_clock;
    std::uint64_t next = 0;
    bool cancelled = false;
    // New items count as imported as they are read, but only a committed transaction keeps them: on
    // any way out past a rolled-back one (a full disk), its items leave the count again.
    struct UncommittedNew {
      JobProgress& progress;
      // New items counted since the last commit. Each commit sets it to zero, so the destructor
      // has work only when an error or exception leaves the loop early.
      std::uint64_t count = 0;
      ~UncommittedNew() {
        if (count) progress.update([&](ImportProgress& p) { p.imported -= std::min(p.imported, count); });
      }
    } uncommitted{progress};
    while (next < total && !cancelled) {
      std::vector<std::pair<std::uint64_t, Result<std::optional<FileReading>>>> batch;
      const auto reading_began = Clock::now();
      while (next < total && batch.size() < kImportBatchFiles &&
             Clock::now() - reading_began < kImportBatchReading) {
        // Ends only the reading. Files already in the batch are still written below, then the
        // outer loop stops.
        if (cancel.load()) {
          cancelled = true;
          break;
        }
        const std::string& path = fresh[next];
        if (auto failure = server_failures.find(path); failure != server_failures.end()) {
          batch.emplace_back(next++, Error(failure->second));
        } else {
          // The position travels with the result, since the writing loop needs it for the path and
          // the count. path is already bound, so it does not matter whether next is raised before
          // or after the read.
          batch.emplace_back(next++, read_file_for_catalog(db, path, false, false));
        }
      }
      // Opened with the first file that needs it and again after each timed commit, so one batch
      // may take several transactions. Immediate takes SQLite's write lock at the start instead of
      // at the first write.
      std::optional<db::Transaction> tx;
      auto tx_began = Clock::now();
      for (auto& [i, reading] : batch) {
        if (!tx) {
          tx.emplace(db, db::Transaction::Kind::Immediate);
          tx_began = Clock::now();
        }
        const std::string& path = fresh[i];
        auto last = final_component(path);
        std::string name = last && is_valid_utf8(*last) ? std::string(*last) : "Unbenannt";
        // Starts as success without a job, so a reading that came back empty counts as skipped.
        Result<std::optional<media::ThumbnailJob>> outcome = std::optional<media::ThumbnailJob>{};
        if (!reading) {
          outcome = reading.error();
        } else if (*reading) {
          outcome = record_file_reading(db, state, root_id, **reading);
        }
        // A full disk fails every file after this one too: the import stops, and the transaction it
        // could not write is rolled back whole.
        if (!outcome && platform::is_disk_full_error(outcome.error_message())) {
          return Error(std::string(kNotEnoughSpace));
        }
        bool is_new = false;
        if (outcome && *outcome) {
          // Taken before the job is moved into the list.
          is_new = (*outcome)->is_new;
          jobs.push_back(std::move(**outcome));
        }
        // Four cases: an error is failed, no job is skipped, a job for a new file is imported, and
        // a job for a file already in the catalogue raises only processed.
        ImportProgress snapshot = progress.update([&](ImportProgress& p) {
          if (!outcome) {
            ++p.failed;
          } else if (!*outcome) {
            ++p.skipped;
          } else if (is_new) {
            ++p.imported;
            ++uncommitted.count;
          }
          p.processed = i + 1;
          p.current_file = name;
          p.message = "Katalogisiere neue Dateien – " + std::to_string(p.processed) + " von " +
                      std::to_string(p.discovered);
        });
        if (i == 0 || (i + 1) % step == 0 || i + 1 == total) emit_import_progress(app, snapshot);
        // Checked after each file, so a transaction lasts at least one file and can exceed the
        // limit by the time one takes.
        if (Clock::now() - tx_began >= kImportCommitEvery) {
          tx->commit();
          tx.reset();
          uncommitted.count = 0;
        }
      }
      if (tx) tx->commit();
      uncommitted.count = 0;
    }
    if (cancelled) report_import_cancelled(app, progress);

    // Skipped after a cancel, also one that arrived after the last batch.
    if (!cancel.load()) {
      remove_empty_catalog_folders(db, subfolders, walk.found);
      // Keeps an asset from getting a second job when the recording has already queued one.
      std::unordered_set<std::int64_t> queued;
      for (const auto& job : jobs) queued.insert(job.asset_id);
      // Goes through all found files, not just the new ones, so PSD files already known to a
      // refresh are checked too.
      for (const auto& path : walk.found) {
        if (cancel.load()) break;
        auto ext = raw_extension(path);
        if (!ext || ascii_lower(*ext) != "psd") continue;
        auto job = psd_preview_job_for_path(db, state, path);
        if (!job) return job.error();
        // The insert reports false for an id already present, and the job is moved only when it is
        // new.
        if (*job && queued.insert((*job)->asset_id).second) jobs.push_back(std::move(**job));
      }
    }

    emit_catalog_changed(app);
    // Also reached after a cancel; only errors leave before this point.
    db::execute(db, "UPDATE roots SET last_scan_at=?1 WHERE id=?2", now_timestamp(), root_id);
    report_import_finished(app, progress, cancel, jobs.size(), walk.invalid_names);
    // Shows one failure as an example, the one whose path sorts first, however many files were
    // affected.
    if (!server_failures.empty()) report_file_server_progress(app, progress, server_failures.begin()->second);
    if (walk.unreadable_folders || walk.invalid_names) {
      update_and_emit(app, progress, true, [&](ImportProgress& p) {
        if (walk.unreadable_folders)
          p.message += " · " + std::to_string(walk.unreadable_folders) + " Ordner nicht lesbar";
        if (walk.invalid_names)
          p.message +=
              " · " + std::to_string(walk.invalid_names) + " Dateinamen ohne gültiges UTF-8 übersprungen";
      });
    }
    return jobs;
  });
}

}  // namespace lumora::import
