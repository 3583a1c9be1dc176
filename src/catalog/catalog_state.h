// The application-wide catalogue state: where the catalogue files lie, one progress record per
// background job, the jobs' cancel flags and the cached API keys. Built once by initialize_app and then
// handed to every command that asks for it; it never changes identity, even when the catalogue file
// behind db_path is replaced.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "catalog/database.h"
#include "core/json.h"
#include "core/result.h"

namespace lumora::runtime {
class Runtime;
}

namespace lumora {

// The progress record every background job reports with. Field order is the JSON key order.
struct ImportProgress {
  bool running = false;
  bool cancelled = false;
  std::optional<std::string> root;
  std::uint64_t discovered = 0;
  std::uint64_t processed = 0;
  std::uint64_t imported = 0;
  std::uint64_t skipped = 0;
  std::uint64_t failed = 0;
  std::optional<std::string> current_file;
  std::optional<std::int64_t> current_asset_id;
  std::string message = "Bereit";

  bool operator==(const ImportProgress&) const = default;
};

void to_json(Json& out, const ImportProgress& progress);

// The record of a run that begins now: every count and name cleared, running, showing `message`.
void restart_progress(ImportProgress& progress, std::string message);

// One job's record behind its own mutex. Readers always get a full copy, never a reference.
class JobProgress {
 public:
  ImportProgress snapshot() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  // Applies `change` under the lock and returns the snapshot taken right after it.
  template <class Change>
  ImportProgress update(Change&& change) {
    std::lock_guard lock(mutex_);
    change(value_);
    return value_;
  }
  // Begins a run unless one is going: the record restarts with `message`, then `prepare` sets what the
  // job begins with, all under the lock. The snapshot right after, or nothing when a run was going.
  template <class Prepare>
  std::optional<ImportProgress> start(std::string message, Prepare&& prepare) {
    std::lock_guard lock(mutex_);
    if (value_.running) return std::nullopt;
    restart_progress(value_, std::move(message));
    prepare(value_);
    return value_;
  }
  std::optional<ImportProgress> start(std::string message) {
    return start(std::move(message), [](ImportProgress&) {});
  }
  bool running() const {
    std::lock_guard lock(mutex_);
    return value_.running;
  }

 private:
  mutable std::mutex mutex_;
  ImportProgress value_;
};

// Assets whose thumbnails the window is waiting for, in the order it asked: the thumbnail runner starts
// these before the rest of its list, so the cards on screen fill first. A card still on screen asks
// again every second or so; a wish that is not renewed goes stale and the runner ignores it.
class ThumbnailWishes {
 public:
  using Clock = std::chrono::steady_clock;
  struct Wish {
    std::int64_t asset_id = 0;
    Clock::time_point at;
  };
  void add(std::int64_t asset_id) {
    std::lock_guard lock(mutex_);
    wishes_.push_back({asset_id, Clock::now()});
    // Bounded: a window asking while no job runs must not grow this without end.
    while (wishes_.size() > kCapacity) wishes_.pop_front();
  }
  // The wishes since the last call, oldest first.
  std::vector<Wish> take() {
    std::lock_guard lock(mutex_);
    std::vector<Wish> out(wishes_.begin(), wishes_.end());
    wishes_.clear();
    return out;
  }

 private:
  static constexpr std::size_t kCapacity = 2000;
  std::mutex mutex_;
  std::deque<Wish> wishes_;
};

struct RelinkSearchFlags {
  std::atomic<bool> running{false};
  std::atomic<bool> cancel{false};
};

// A key read from the keyring on first use, in one of three states: not read yet, read and absent
// ("no key"), or the key text as stored. A read whose outcome is an error leaves it not read, so the
// next reader asks the keyring again.
class ApiKeyCache {
 public:
  // The cached key. While not read, `read` (→ Result<std::optional<std::string>>) asks the keyring,
  // still under the lock: simultaneous first readers ask once, the others wait for its outcome.
  template <class Read>
  Result<std::optional<std::string>> get(Read&& read) {
    std::lock_guard lock(mutex_);
    if (!loaded_) {
      Result<std::optional<std::string>> fetched = read();
      if (!fetched) return fetched.error();
      key_ = std::move(*fetched);
      loaded_ = true;
    }
    return key_;
  }
  // A saved key, or nothing after a removal.
  void set(std::optional<std::string> key) {
    std::lock_guard lock(mutex_);
    key_ = std::move(key);
    loaded_ = true;
  }

 private:
  std::mutex mutex_;
  bool loaded_ = false;
  std::optional<std::string> key_;
};

struct CatalogState {
  std::string db_path;
  std::string catalog_caches_dir;
  std::string backups_dir;
  std::string trackloom_sync_path;
  JobProgress import_progress;
  JobProgress thumbnail_progress;
  JobProgress analysis_progress;
  JobProgress location_progress;
  JobProgress party_silence_progress;
  JobProgress loudness_progress;
  std::atomic<bool> import_cancel{false};
  std::atomic<bool> thumbnail_cancel{false};
  std::atomic<bool> thumbnail_rerun{false};
  // Asked for by the grid while they were missing; read by the thumbnail runner.
  mutable ThumbnailWishes thumbnail_wishes;
  std::atomic<bool> analysis_cancel{false};
  std::atomic<bool> location_cancel{false};
  std::atomic<bool> party_silence_cancel{false};
  std::atomic<bool> loudness_cancel{false};
  std::atomic<bool> missing_search_cancel{false};
  RelinkSearchFlags relink_search;
  // Adding, replacing and comparing with a catalogue file run one at a time; a cancel counts up.
  std::timed_mutex catalog_file_work;
  std::atomic<std::uint64_t> catalog_file_cancels{0};
  ApiKeyCache openai_api_key;
  ApiKeyCache topaz_api_key;
  // Connections that reading commands lease instead of opening their own (see read_connection).
  mutable ConnectionPool read_connections;

  // The state for an app-data folder, with every path below it and all jobs idle.
  static std::shared_ptr<CatalogState> for_app_data_dir(const std::string& app_data_dir);
};

// A connection to the active catalogue for a command that only reads: leased from the state's pool,
// back in it when dropped. Commands that write, and jobs, open their own with open_database.
Result<PooledConnection> read_connection(const CatalogState& state);

// Runs `run` (connection → Result) on a read connection to the active catalogue; a failed lease is the
// result.
template <class Run>
auto on_read_connection(const CatalogState& state, Run&& run)
    -> decltype(run(std::declval<db::Connection&>())) {
  auto db = read_connection(state);
  if (!db) return db.error();
  return run(**db);
}

// Creates the app-data folders, brings catalog.sqlite3 up to date and registers the state with the
// runtime. Only initialize_app calls it, under its lock.
Status initialize_catalog_state(runtime::Runtime& app);

// ---- the six jobs' poll and cancel commands ---------------------------------------------------------

Result<ImportProgress> import_progress(CatalogState& state);
Result<ImportProgress> thumbnail_progress(CatalogState& state);
Result<ImportProgress> analysis_progress(CatalogState& state);
Result<ImportProgress> location_address_progress(CatalogState& state);
Result<ImportProgress> party_silence_progress(CatalogState& state);
Result<ImportProgress> loudness_progress(CatalogState& state);

Status cancel_import(CatalogState& state);
Status cancel_thumbnail_backfill(runtime::Runtime& app, CatalogState& state);
Status cancel_analysis_backfill(CatalogState& state);
Status cancel_location_address_backfill(CatalogState& state);
Status cancel_party_silence_analysis(runtime::Runtime& app, CatalogState& state);
Status cancel_loudness_analysis(runtime::Runtime& app, CatalogState& state);
Status cancel_missing_search(CatalogState& state);
Status cancel_relink_search(CatalogState& state);

// ---- stopping jobs before the catalogue is switched ----------------------------------------------

// How long the stop helpers wait for a job: `checks` looks, `interval` apart.
struct StopWait {
  int checks = 300;
  std::chrono::milliseconds interval{100};
};

// Sets the cancel flag, replaces the message with `notice` while the job runs, and emits `event` with
// the snapshot whether or not the job was running.
void cancel_job_with_notice(runtime::Runtime& app, JobProgress& progress, std::atomic<bool>& cancel,
                            const char* notice, const char* event);

// True when the job's record says it is not running.
Result<bool> job_is_idle(const JobProgress& progress);

// Cancels the thumbnail and image-analysis jobs and waits until both are idle.
Status stop_maintenance_jobs(runtime::Runtime& app, CatalogState& state, StopWait wait = {});

// Stops folder watching; installed by the folder-watch module, which lives above this layer. Until one
// is installed there are no watches to stop.
void set_folder_watch_stopper(std::function<Status()> stopper);

// Refuses during a moved-file search, stops folder watches, cancels the import, the maintenance jobs
// and the loudness and party-silence jobs and waits for all of them; then drops the pooled read
// connections, so none outlives the switch.
Status stop_import_for_catalog_switch(runtime::Runtime& app, CatalogState& state, StopWait wait = {});

}  // namespace lumora
