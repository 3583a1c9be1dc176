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
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/result.h"
#include "platform/process.h"

namespace lumora::media::editor_data {

// The parts of the editor-package preparation state that the child-process runners read and
// write. The preparation worker and its controls own the rest of that state.
struct ActivityRecord {
  bool busy = false;
  std::chrono::steady_clock::time_point reported{};
};

struct PreparationState {
  std::optional<pid_t> registered_child;
  bool paused = false;
  std::map<std::string, ActivityRecord> activity;  // by window label
  // Cancel flag of the current preparation run; absent while no run is active.
  std::shared_ptr<std::atomic<bool>> run_cancel;
};

// A window that reported busy counts for this long after its last report.
inline constexpr std::chrono::seconds kActivityWindow{4};

std::mutex& preparation_mutex();
PreparationState& preparation_state_unlocked();  // only with preparation_mutex() held

// Runs `fn(state)` under the state's mutex. Keep it short: never sleep or signal inside.
template <class Fn>
auto with_preparation_state(Fn&& fn) {
  std::lock_guard lock(preparation_mutex());
  return fn(preparation_state_unlocked());
}

// True when the paused flag is set, or a window reported busy less than 4 s ago.
bool preparation_paused();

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

}  // namespace lumora::media::editor_data

namespace lumora::media {

// The editor throttle flag: a per-thread mark of the editor-package worker thread, set once at
// the start of that thread. Everything below behaves differently there.
bool editor_throttle();
void set_editor_throttle(bool on);

// Nice levels of background media work.
inline constexpr int kBackgroundNiceLevel = 15;
inline constexpr int kWorkerNiceLevel = 19;

// ffmpeg for background work: under "/usr/bin/nice -n 15" off the worker thread, plain on it
// (where nice_command adds level 19). The caller appends ffmpeg's own arguments.
Result<platform::Command> low_priority_ffmpeg_command();

// On the worker thread: the command under "/usr/bin/nice -n 19"; elsewhere unchanged.
platform::Command nice_command(const platform::Command& command);

// On the worker thread: records the child as the preparation's registered child; the returned
// guard clears the record. Elsewhere: an empty guard.
editor_data::ProcessGuard register_child_process(const platform::ChildProcess& child);

// On the worker thread while the preparation is paused: stops the child (SIGSTOP), waits until the
// pause ends or the run is cancelled (polling every 75 ms), continues it (SIGCONT) and returns the
// time it was held. Zero when nothing was held.
std::chrono::nanoseconds hold_child_while_paused(platform::ChildProcess& child);

// True when no preparation run is active or the active run was cancelled. Runners on the worker
// thread read true as "cancelled".
bool child_processes_may_run();

// The run_command options of a guarded runner: holding and the worker's cancellation on the worker
// thread (a cancelled child is then reaped in the background so the worker never waits for it),
// the runner's own cancel flag everywhere. `registration` receives the registration guard.
platform::RunOptions guarded_run_options(std::optional<editor_data::ProcessGuard>& registration,
                                         std::shared_ptr<const std::atomic<bool>> cancel_flag);

}  // namespace lumora::media
