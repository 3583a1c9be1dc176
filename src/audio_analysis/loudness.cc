/*
 * Measures integrated loudness and true peak with ffmpeg and derives a playback gain, keeping one
 * database row per asset. A start request claims the job record, then a background job lists the
 * files and lets several workers draw positions from one shared counter. Each worker uses the same
 * cached single-file measurement that direct callers use, so an unchanged file costs only a few
 * queries. The cancel flag is read between files and also while ffmpeg runs. The workers share one
 * progress record, and each way out of the job body has to end it, or no later job could start.
 */
#include "audio_analysis/loudness.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "audio_analysis/analysis_jobs.h"
#include "audio_analysis/stderr_tail.h"
#include "catalog/database.h"
#include "catalog/write_lock_watch.h"
#include "core/file_types.h"
#include "core/time.h"
#include "core/utf8.h"
#include "media/child_processes.h"
#include "media/tool_output.h"
#include "platform/background_jobs.h"

namespace lumora::audio_analysis {
namespace {

// Atomic because workers read it at each poll of a running measurement while another thread may
// set it; a new value therefore also applies to runs already under way.
std::atomic<std::int64_t> base_limit_seconds{30};

// A medium cannot buy more than this, however long ffmpeg says it is.
constexpr double kLongestLimitSeconds = 10'000'000;

// Size, modification time and version must all match, so a changed file or a raised version turns
// the old row into a miss without a delete. The next successful measurement overwrites that row.
constexpr std::string_view kCacheQuery =
    "SELECT integrated_lufs, true_peak_db, gain_db FROM audio_loudness WHERE asset_id=?1 AND file_size=?2 "
    "AND modified_at=?3 AND analyzer_version=?4";

// Runs loudnorm in its measuring mode on the file and reads its report.
Result<LoudnessMeasurement> measure_loudness(const std::string& path,
                                             const std::shared_ptr<const std::atomic<bool>>& cancel) {
  auto command = media::low_priority_ffmpeg_command();
  if (!command) return command.error();
  command->add_args({"-hide_banner", "-nostdin", "-threads", "1", "-i"})
      .arg(path)
      .add_args(
          {"-vn", "-sn", "-dn", "-af", "loudnorm=I=-14:TP=-1:LRA=11:print_format=json", "-f", "null", "-"});
  // The report comes on standard error, so that is the one stream piped. The null muxer produces
  // no output worth reading, and a closed input keeps ffmpeg from waiting for keys.
  command->stdin_mode = platform::Stdio::Null;
  command->stdout_mode = platform::Stdio::Null;
  command->stderr_mode = platform::Stdio::Pipe;
  auto child = platform::spawn(*command);
  if (!child) return Error("Lautheitsanalyse konnte nicht gestartet werden: " + child.error_message());
  auto started = std::chrono::steady_clock::now();
  // Takes over the pipe before the waiting starts: a pipe that nobody empties fills up, and ffmpeg
  // would then stall until the time limit killed it.
  StderrTail stderr_text(child->take_stderr());
  platform::ExitStatus status;
  for (;;) {
    if (cancel && cancel->load(std::memory_order_relaxed)) {
      child->kill_and_reap();
      return Error("Lautheitsanalyse abgebrochen");
    }
    // Computed anew in each round, because the duration is known only after ffmpeg has printed the
    // input header. Until then the base limit applies; a 600 second file then gets 30 + 120 = 150
    // seconds with the default base.
    std::int64_t limit = loudness_time_limit_seconds(stderr_text.duration());
    auto elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
    if (elapsed.count() >= limit) {
      child->kill_and_reap();
      return Error("Lautheitsanalyse nach " + std::to_string(limit) + " Sekunden übersprungen");
    }
    // Wakes at the child's end at once, so a short file does not wait out the poll.
    auto ended = child->wait_for(std::chrono::milliseconds(100));
    // The answer has two layers: an error when waiting itself failed, and otherwise an optional
    // that stays empty while the child is still running. On an error the child may still be alive,
    // so it is killed before returning.
    if (!ended) {
      child->kill_and_reap();
      return ended.error();
    }
    if (*ended) {
      status = **ended;
      break;
    }
  }
  // Bytes that are no UTF-8 (a file name in the header, say) are replaced, not allowed to void the
  // report behind them.
  std::string text = to_utf8_lossy(stderr_text.finish());
  if (!status.success()) {
    return Error("Lautheitsanalyse fehlgeschlagen: " + std::string(media::trim_blanks(text)));
  }
  return parse_loudness_report(text);
}

void emit_progress(runtime::Runtime& app, const ImportProgress& snapshot) {
  emit_ignoring_failure(app, "loudness-progress", Json(snapshot));
}

std::string count_text(std::uint64_t n) { return std::to_string(n); }

}  // namespace

std::chrono::seconds loudness_base_time_limit() { return std::chrono::seconds(base_limit_seconds.load()); }
void set_loudness_base_time_limit(std::chrono::seconds limit) { base_limit_seconds.store(limit.count()); }

// A missing, non-finite, zero or negative duration gives the base alone. Otherwise a fifth of it
// is added, rounded down: 247 seconds with a base of 30 gives 30 + 49 = 79.
std::int64_t loudness_time_limit_seconds(std::optional<double> duration) {
  std::int64_t base = base_limit_seconds.load();
  if (!duration || !std::isfinite(*duration) || *duration <= 0) return base;
  // The cap comes before the cast, since converting a double beyond the integer's range is
  // undefined.
  return base + static_cast<std::int64_t>(std::floor(std::min(*duration / 5, kLongestLimitSeconds)));
}

Result<LoudnessMeasurement> loudness_for_asset(std::int64_t asset_id, const std::string& db_path,
                                               std::shared_ptr<const std::atomic<bool>> cancel) {
  return catch_result([&]() -> Result<LoudnessMeasurement> {
    auto db = open_database(db_path);
    if (!db) return db.error();
    auto found = reachable_audio_asset(*db, asset_id);
    if (!found) return found.error();
    const AssetRecord& asset = *found;
    {
      // The inner block ends the statement before ffmpeg starts, so no read stays open on the
      // database during a measurement that can take minutes.
      db::Statement cached(*db, kCacheQuery);
      cached.bind_all(asset.id, asset.file_size, asset.modified_at, kLoudnessAnalyzerVersion);
      if (cached.step()) return LoudnessMeasurement{cached.real(0), cached.real(1), cached.real(2)};
    }
    auto measured = measure_loudness(asset.path, cancel);
    if (!measured) return measured.error();
    // Reached only after a successful measurement, so a failed or cancelled run leaves an older
    // row as it was. The key values come from the asset record read before measuring; if the
    // catalogue entry changes meanwhile, the next lookup misses and measures again.
    db::execute(*db,
                "INSERT INTO audio_loudness(asset_id, integrated_lufs, true_peak_db, gain_db, file_size, "
                "modified_at, analyzer_version, analyzed_at) VALUES(?1,?2,?3,?4,?5,?6,?7,?8) "
                "ON CONFLICT(asset_id) DO UPDATE SET integrated_lufs=excluded.integrated_lufs, "
                "true_peak_db=excluded.true_peak_db, gain_db=excluded.gain_db, file_size=excluded.file_size, "
                "modified_at=excluded.modified_at, analyzer_version=excluded.analyzer_version, "
                "analyzed_at=excluded.analyzed_at",
                asset.id, measured->integrated_lufs, measured->true_peak_db, measured->gain_db,
                asset.file_size, asset.modified_at, kLoudnessAnalyzerVersion, now_timestamp());
    return measured;
  });
}

// Each ffmpeg is told to use one thread, so this number also bounds how many processor cores the
// job's decoding takes up, roughly.
unsigned loudness_worker_count() {
  unsigned parallelism = std::thread::hardware_concurrency();
  if (parallelism == 0) return 2;
  return std::min(parallelism, 4u);
}

void loudness_worker(runtime::Runtime& app, const std::vector<AudioWorkItem>& work,
                     std::atomic<std::size_t>& next, const std::string& db_path, JobProgress& progress,
                     const std::shared_ptr<std::atomic<bool>>& cancel) {
  db::BackgroundWork marked("loudness analysis");
  for (;;) {
    if (cancel->load(std::memory_order_relaxed)) return;
    // The atomic increment gives each position to exactly one worker. At the end each worker may
    // push the counter one further past the list, which is why the test is for at least the size,
    // not for equality.
    std::size_t index = next.fetch_add(1);
    if (index >= work.size()) return;
    const AudioWorkItem& item = work[index];
    // The number shown is the count of finished files plus one, not the position in the list: four
    // workers starting together on ten files may all announce "1 von 10".
    emit_progress(app, progress.update([&](ImportProgress& p) {
      p.current_asset_id = item.asset_id;
      p.current_file = item.filename;
      p.message =
          "Lautheit wird analysiert – " + count_text(p.processed + 1) + " von " + count_text(p.discovered);
    }));
    // The error text is dropped here; a failed file is only counted and the worker goes on. A
    // cache hit counts as measured, and a file interrupted by the cancel counts as failed.
    bool measured = loudness_for_asset(item.asset_id, db_path, cancel).ok();
    if (measured) emit_ignoring_failure(app, "audio-analysis-updated", Json(item.asset_id));
    emit_progress(app, progress.update([&](ImportProgress& p) {
      ++p.processed;
      // One of the two counters moves with each processed file, so imported plus failed equals
      // processed throughout the run.
      ++(measured ? p.imported : p.failed);
    }));
  }
}

void run_loudness_analysis(runtime::Runtime& app, const std::vector<std::int64_t>& asset_ids,
                           const std::string& db_path, JobProgress& progress,
                           std::shared_ptr<std::atomic<bool>> cancel) {
  auto listed = audio_work_list(db_path, asset_ids);
  if (!listed) {
    // Left running, the record would refuse every later start and hold up a catalogue switch.
    emit_progress(app, progress.update([&](ImportProgress& p) {
      p.running = false;
      p.message = "Lautheitsanalyse fehlgeschlagen: " + listed.error_message();
    }));
    return;
  }
  const std::vector<AudioWorkItem>& work = *listed;
  if (work.empty()) {
    emit_progress(app, progress.update([&](ImportProgress& p) {
      p.running = false;
      p.discovered = 0;
      p.message = "Keine Audiodateien zum Analysieren";
    }));
    return;
  }
  // Replaces the count of requested ids, set when the job was claimed, with the length of the list
  // really worked on, and resets the counters before the first worker can touch them.
  emit_progress(app, progress.update([&](ImportProgress& p) {
    p.discovered = work.size();
    p.processed = p.imported = p.failed = 0;
    p.current_file.reset();
    p.current_asset_id.reset();
    p.message = "Lautheit wird analysiert – 0 von " + count_text(work.size());
  }));
  std::atomic<std::size_t> next{0};
  {
    // Leaving this block joins the threads. They hold references to the list and the counter,
    // which must outlive them, and the closing message must come after the last worker's update.
    std::vector<std::jthread> workers;
    unsigned count = loudness_worker_count();
    for (unsigned i = 0; i < count; ++i) {
      workers.emplace_back([&] { loudness_worker(app, work, next, db_path, progress, cancel); });
    }
  }
  emit_progress(app, finish_job_run(progress, *cancel,
                                    "Lautheitsanalyse abgebrochen – bisherige Werte bleiben gespeichert",
                                    "Lautheitsanalyse fertig:"));
}

Status start_loudness_analysis(runtime::Runtime& app, std::shared_ptr<CatalogState> state,
                               const std::vector<std::int64_t>& asset_ids) {
  // Claiming comes before the spawn, so a second request is refused even if the first job has not
  // begun to run yet.
  if (!begin_job_run(state->loudness_progress, state->loudness_cancel, "Lautheitsanalyse wird vorbereitet …",
                     asset_ids.size())) {
    return Error("Es läuft bereits eine Lautheitsanalyse");
  }
  // Points at the flag inside the state but shares ownership of the whole state, so the flag
  // cannot disappear while a worker still reads it.
  std::shared_ptr<std::atomic<bool>> cancel(state, &state->loudness_cancel);
  // The ids and the database path are copied because the job outlives this call. The runtime is
  // held by reference and has to outlive the job.
  platform::spawn_background_job([&app, state, cancel, ids = asset_ids, db_path = state->db_path] {
    run_loudness_analysis(app, ids, db_path, state->loudness_progress, cancel);
  });
  return success();
}

// Empty has three causes: an unknown asset, no row matching the current key, or a row whose gain
// is null. A failed lookup is returned as an error instead.
Result<std::optional<double>> cached_loudness_gain(const CatalogState& state, std::int64_t asset_id) {
  return on_read_connection(state, [&](db::Connection& db) -> Result<std::optional<double>> {
    return catch_result([&]() -> Result<std::optional<double>> {
      auto found = asset_by_id(db, asset_id);
      if (!found) return found.error();
      if (!*found) return std::optional<double>();
      const AssetRecord& asset = **found;
      db::Statement gain(db,
                         "SELECT gain_db FROM audio_loudness WHERE asset_id=?1 AND file_size=?2 AND "
                         "modified_at=?3 AND analyzer_version=?4");
      gain.bind_all(asset.id, asset.file_size, asset.modified_at, kLoudnessAnalyzerVersion);
      if (!gain.step()) return std::optional<double>();
      return gain.opt_real(0);
    });
  });
}

}  // namespace lumora::audio_analysis
