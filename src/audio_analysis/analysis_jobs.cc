/*
 * Provides the common frame of an audio analysis job: choosing the work, starting the run,
 * checking an asset and closing the run with a summary. The start and the finish share the
 * JobProgress record and the cancel flag, which has to stay untouched by other starts while a run
 * is active.
 */
#include "audio_analysis/analysis_jobs.h"

#include <algorithm>

#include "catalog/collections.h"
#include "catalog/database.h"
#include "core/file_types.h"
#include "platform/files.h"

namespace lumora::audio_analysis {

namespace {

std::vector<AudioWorkItem> audio_rows(db::Connection& db, const std::vector<std::int64_t>& asset_ids) {
  // The set drops repeated ids. Sorting them before the split keeps the whole list in id order,
  // since each chunk's ids all lie above those of the chunk before.
  IdSet wanted;
  collect_ids_into_set(wanted, asset_ids);
  std::vector<std::int64_t> ids(wanted.begin(), wanted.end());
  std::sort(ids.begin(), ids.end());
  std::vector<AudioWorkItem> work;
  // Limits the placeholders of one statement: 1200 ids are asked for in chunks of 500, 500 and
  // 200. An empty list runs no query.
  constexpr std::size_t kChunk = 500;
  for (std::size_t first = 0; first < ids.size(); first += kChunk) {
    std::size_t count = std::min(kChunk, ids.size() - first);
    std::string sql = "SELECT id, filename, extension FROM assets WHERE id IN (?";
    for (std::size_t i = 1; i < count; ++i) sql += ",?";
    sql += ") ORDER BY id";
    db::Statement rows(db, sql);
    for (std::size_t i = 0; i < count; ++i) rows.bind(static_cast<int>(i + 1), ids[first + i]);
    while (rows.step()) {
      auto filename = rows.opt_text(1);
      auto extension = rows.opt_text(2);
      if (rows.is_null(0) || !filename || !extension || !is_audio_extension(*extension)) continue;
      work.push_back({rows.int64(0), std::move(*filename)});
    }
  }
  return work;
}

}  // namespace

Result<std::vector<AudioWorkItem>> audio_work_list(const std::string& db_path,
                                                   const std::vector<std::int64_t>& asset_ids) {
  return catch_result([&]() -> Result<std::vector<AudioWorkItem>> {
    auto db = open_database(db_path);
    if (!db) return db.error();
    return audio_rows(*db, asset_ids);
  });
}

bool begin_job_run(JobProgress& progress, std::atomic<bool>& cancel, const char* preparing,
                   std::size_t discovered) {
  bool started = progress.start(preparing, [&](ImportProgress& p) { p.discovered = discovered; }).has_value();
  // Cleared only for a run that really started, so a refused second start cannot wipe out a cancel
  // request meant for the active run.
  if (started) cancel.store(false, std::memory_order_relaxed);
  return started;
}

Result<AssetRecord> reachable_audio_asset(db::Connection& db, std::int64_t asset_id) {
  auto found = asset_by_id(db, asset_id);
  if (!found) return found.error();
  if (!*found) return Error("Die Audiodatei ist nicht mehr im Katalog");
  // Goes by the extension in the path, whereas the work list goes by the extension column.
  if (!is_audio_file((*found)->path) || !platform::is_regular_file((*found)->path)) {
    return Error("Die Audiodatei ist nicht erreichbar");
  }
  return std::move(**found);
}

ImportProgress finish_job_run(JobProgress& progress, const std::atomic<bool>& cancel,
                              const char* cancelled_message, const char* finished) {
  // Read once, so that the cancelled field and the message agree even if the flag changes
  // meanwhile.
  bool cancelled = cancel.load(std::memory_order_relaxed);
  return progress.update([&](ImportProgress& p) {
    p.running = false;
    p.current_file.reset();
    p.current_asset_id.reset();
    p.cancelled = cancelled;
    p.message = cancelled ? std::string(cancelled_message)
                          : std::string(finished) + " " + std::to_string(p.imported) + " Titel geprüft, " +
                                std::to_string(p.failed) + " Fehler";
  });
}

void emit_ignoring_failure(runtime::Runtime& app, const char* event, const Json& payload) {
  try {
    app.emit(event, payload);
  } catch (const std::exception&) {
  }
}

}  // namespace lumora::audio_analysis
