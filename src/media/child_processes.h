// The shared pieces with which media work runs ffmpeg and ffprobe without making the window or
// playback stutter: low priority, and on the editor-package worker thread registration, holding
// (SIGSTOP) while the preparation is paused or a window plays media, and cancellation.
//
// The process mechanics (spawn, pipes, kill, reap) live in platform/process.h; this file adds the
// policy of the media features on top.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "platform/process.h"

namespace lumora::media {

// One file waiting for the preparation worker.
struct QueuedSource {
  std::string source_path;
  std::filesystem::path root;                          // the editor-data root
  std::optional<std::filesystem::path> settings_path;  // the file-server settings file
};

// The handle of one preparation run, shared by the state, the worker and its tool runs. The flag
// is set once and never cleared.
struct PreparationRun {
  std::atomic<bool> cancelled{false};
};

// The record the front-end draws its progress panel from. The stored record keeps `paused` and
// `waiting_for_user` false; only a snapshot fills them.
struct PreparationStatus {
  bool running = false;
  bool paused = false;
  bool waiting_for_user = false;
  std::uint64_t completed = 0;
  std::uint64_t submitted = 0;
  std::uint8_t file_percent = 0;
  std::uint64_t total = 0;
  std::uint64_t failed = 0;
  std::string filename;
  std::string stage;
  std::optional<std::string> error;
  std::string run_id;
  std::vector<std::string> sources;
};
void to_json(Json& out, const PreparationStatus& status);

struct ActivityRecord {
  bool busy = false;
  std::chrono::steady_clock::time_point reported{};
};

// The media-tool child the worker thread runs now: its pid for the guard, and the handle through
// which pause, continue and the kill at exit reach its process group while it is unreaped.
struct RegisteredChild {
  pid_t pid = 0;
  std::shared_ptr<platform::ChildSignals> signals;
};

// The one preparation state of the process.
struct PreparationState {
  std::deque<QueuedSource> queue;
  PreparationStatus status;
  std::optional<std::string> current_source;
  std::optional<RegisteredChild> current_child;
  std::map<std::string, ActivityRecord> window_activity;  // by window label
  std::shared_ptr<PreparationRun> run;                    // present while a run is current
  bool paused = false;
};

// A window that reported busy counts for this long after its last report.
inline constexpr std::chrono::seconds kActivityWindow{4};

std::mutex& preparation_mutex();
PreparationState& preparation_state_unlocked();  // only with preparation_mutex() held

// Runs `fn(state)` under the state's mutex. Keep it short: never sleep, signal or take another
// lock inside.
template <class Fn>
auto with_preparation_state(Fn&& fn) {
  std::lock_guard lock(preparation_mutex());
  return fn(preparation_state_unlocked());
}

// The run's cancel flag in the form the tool runners take; empty without a run.
std::shared_ptr<const std::atomic<bool>> run_cancel_flag(const std::shared_ptr<PreparationRun>& run);

void set_preparation_stage(std::string_view stage);
// Raises the current file's percent to ⌊x⌋ clamped to 0–100 (NaN counts as 0); never lowers it.
void set_preparation_percent(double percent);

// True when the user paused, or a window reported busy less than 4 s ago.
bool preparation_paused();

// The worker's check between steps: waits while paused (75 ms polls) and fails with
// "Vorbereitung abgebrochen" once no run is current or the run was cancelled.
Status check_preparation_cancel();

// Stops (SIGSTOP) or continues (SIGCONT) the child's process group; the system's error otherwise.
Status signal_child_pause(platform::ChildProcess& child, bool pause);

// A copy of the record with `paused` and `waiting_for_user` filled in.
PreparationStatus preparation_status_snapshot();

// "pause", "resume" or "cancel", compared byte for byte.
Status control_preparation(std::string_view action);

void note_window_activity(const std::string& window_label, bool busy);

// On exit: empties the queue, cancels the run and kills the worker's running tool.
void stop_preparation_for_exit();

// Clears the registration of the worker's running child when dropped, if it still names that
// child (a newer registration is left alone). It never signals the child: killing is the runner's
// job, and the platform::ChildProcess that owns the child reaps it.
class ProcessGuard {
 public:
  ProcessGuard() = default;
  explicit ProcessGuard(pid_t pid) : pid_(pid) {}
  ProcessGuard(ProcessGuard&& other) noexcept : pid_(other.pid_) { other.pid_.reset(); }
  ProcessGuard& operator=(ProcessGuard&& other) noexcept;
  ProcessGuard(const ProcessGuard&) = delete;
  ProcessGuard& operator=(const ProcessGuard&) = delete;
  ~ProcessGuard() { release(); }

  std::optional<pid_t> pid() const { return pid_; }

 private:
  void release();
  std::optional<pid_t> pid_;
};

// The mark of the editor-package worker thread, set by that thread when it starts and cleared as
// its last action. Everything below behaves differently there.
bool preparation_worker_thread();
void set_preparation_worker_thread(bool on);

// Nice levels of background media work.
inline constexpr int kBackgroundNiceLevel = 15;
inline constexpr int kWorkerNiceLevel = 19;

// ffmpeg for background work: under "/usr/bin/nice -n 15" off the worker thread, plain on it
// (where nice_command adds level 19). The caller appends ffmpeg's own arguments.
Result<platform::Command> low_priority_ffmpeg_command();

// On the worker thread: the command under "/usr/bin/nice -n 19"; elsewhere unchanged.
platform::Command nice_command(const platform::Command& command);

// On the worker thread: records the child as the preparation's current child; the returned guard
// clears the record. Elsewhere: an empty guard.
media::ProcessGuard register_child_process(const platform::ChildProcess& child);

// On the worker thread while the preparation is paused: stops the child (SIGSTOP), waits until the
// pause ends or the run is cancelled (polling every 75 ms), continues it (SIGCONT) and returns the
// time it was held. Zero when nothing was held.
std::chrono::nanoseconds hold_child_while_paused(platform::ChildProcess& child);

// True when no preparation run is current or the current run was cancelled. Runners on the worker
// thread stop their child when it answers true.
bool preparation_stopped();

// The run_command options of a guarded runner: holding and the worker's cancellation on the worker
// thread (a cancelled child is then reaped in the background so the worker never waits for it),
// the runner's own cancel flag everywhere. `registration` receives the registration guard.
platform::RunOptions guarded_run_options(std::optional<media::ProcessGuard>& registration,
                                         std::shared_ptr<const std::atomic<bool>> cancel_flag);

// Commands of the preparation panel; they run on the command thread and answer at once.
media::PreparationStatus editor_preparation_status();
Status editor_preparation_control(const std::string& action);
// `window_label` is the calling window's, as the framework passes it.
Unit editor_preparation_activity(const std::string& window_label, bool busy);

}  // namespace lumora::media
