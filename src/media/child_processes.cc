/*
 * Keeps the state of the preparation run behind one mutex and lets the worker thread's media tools
 * react to it. The panel's commands and the windows' activity reports merely change that state;
 * the worker and the hooks built by guarded_run_options poll it to hold, continue or cancel a
 * tool. A thread-local mark separates the worker from other threads, for which registration,
 * holding and the run's cancellation do nothing. Signals and sleeps happen after the mutex is
 * released, as each helper takes it briefly by itself.
 */
#include "media/child_processes.h"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <thread>

#include "media/media_tools.h"

namespace lumora::media {

using namespace std::chrono_literals;

namespace {

constexpr auto kPausePoll = 75ms;

// A busy report younger than the activity window (whole seconds of its age below 4).
bool busy_window(const PreparationState& s, std::chrono::steady_clock::time_point now) {
  for (const auto& [label, record] : s.window_activity) {
    // The age is cut to whole seconds, so 3.9 s counts as 3 and is still inside the window. A
    // window that reports not busy stops counting at once.
    if (record.busy &&
        std::chrono::duration_cast<std::chrono::seconds>(now - record.reported) < kActivityWindow) {
      return true;
    }
  }
  return false;
}

}  // namespace

LUMORA_JSON_FIELDS(PreparationStatus, running, paused, waiting_for_user, completed, submitted, file_percent,
                   total, failed, filename, stage, error, run_id, sources)

std::mutex& preparation_mutex() {
  static std::mutex mutex;
  return mutex;
}

PreparationState& preparation_state_unlocked() {
  static PreparationState state;
  return state;
}

std::shared_ptr<const std::atomic<bool>> run_cancel_flag(const std::shared_ptr<PreparationRun>& run) {
  if (!run) return nullptr;
  // The pointer shares ownership of the whole run while pointing at its flag, so a tool that holds
  // the flag keeps the run alive.
  return std::shared_ptr<const std::atomic<bool>>(run, &run->cancelled);
}

void set_preparation_stage(std::string_view stage) {
  with_preparation_state([&](PreparationState& s) { s.status.stage = std::string(stage); });
}

void set_preparation_percent(double percent) {
  if (percent < 0) percent = 0;
  if (percent > 100) percent = 100;
  // NaN passes both comparisons above unchanged, and casting it to an integer would be undefined.
  // 42.9 becomes 42, and a later 30 leaves the stored 42 as it is.
  const auto p = std::isnan(percent) ? std::uint8_t{0} : static_cast<std::uint8_t>(std::floor(percent));
  with_preparation_state(
      [&](PreparationState& s) { s.status.file_percent = std::max(s.status.file_percent, p); });
}

bool preparation_paused() {
  auto now = std::chrono::steady_clock::now();
  return with_preparation_state([&](PreparationState& s) { return s.paused || busy_window(s, now); });
}

Status check_preparation_cancel() {
  bool paused = preparation_paused();
  bool stopped = preparation_stopped();
  // Being stopped wins over being paused, so a cancelled run leaves the wait without a resume. The
  // state is read anew after each sleep, with the mutex free in between.
  while (paused && !stopped) {
    std::this_thread::sleep_for(kPausePoll);
    paused = preparation_paused();
    stopped = preparation_stopped();
  }
  if (stopped) return Error("Vorbereitung abgebrochen");
  return success();
}

Status signal_child_pause(platform::ChildProcess& child, bool pause) {
  auto signals = child.signals();
  // Preset so that a child without a signal handle yields a "no such process" text instead of a
  // leftover errno.
  errno = ESRCH;
  if (signals && signals->send(pause ? SIGSTOP : SIGCONT)) return success();
  return Error(platform::system_error_text(errno));
}

PreparationStatus preparation_status_snapshot() {
  auto now = std::chrono::steady_clock::now();
  return with_preparation_state([&](PreparationState& s) {
    // Both marks are filled in on the copy alone; the state's own flag and the activity records
    // remain their source.
    PreparationStatus copy = s.status;
    copy.paused = s.paused;
    copy.waiting_for_user = busy_window(s, now);
    return copy;
  });
}

Status control_preparation(std::string_view action) {
  if (action != "pause" && action != "resume" && action != "cancel") {
    return Error("Unbekannte Vorbereitungskontrolle");
  }
  with_preparation_state([&](PreparationState& s) {
    if (action == "pause") {
      // Pausing signals nothing itself; a running tool is stopped when its hold hook next sees the
      // flag.
      s.paused = true;
    } else if (action == "resume") {
      s.paused = false;
    } else {
      // The paused flag stays as it is on cancel. Waiting code also asks preparation_stopped, so
      // it wakes up all the same.
      s.queue.clear();
      if (s.run) s.run->cancelled.store(true);
      s.status.stage = "Abbruch angefordert";
    }
  });
  return success();
}

void note_window_activity(const std::string& window_label, bool busy) {
  auto now = std::chrono::steady_clock::now();
  with_preparation_state([&](PreparationState& s) {
    // Reports that no longer count are dropped, so windows that came and went leave nothing.
    std::erase_if(s.window_activity,
                  [&](const auto& entry) { return now - entry.second.reported >= kActivityWindow; });
    // One record per window: a new report replaces the old one and restarts its time.
    s.window_activity[window_label] = ActivityRecord{busy, now};
  });
}

void stop_preparation_for_exit() {
  // The handle is copied out under the mutex and used after its release. The shared copy stays
  // valid even if the worker drops its registration in between.
  auto child = with_preparation_state([](PreparationState& s) {
    s.queue.clear();
    if (s.run) s.run->cancelled.store(true);
    return s.current_child ? s.current_child->signals : nullptr;
  });
  // The handle refuses once the runner has reaped the child, so no reused pid is hit.
  if (child) (void)child->send(SIGKILL);
}

ProcessGuard& ProcessGuard::operator=(ProcessGuard&& other) noexcept {
  if (this != &other) {
    // The guard's own registration is cleared before it takes over the other's pid; without the
    // self check above, self-assignment would drop a live registration.
    release();
    pid_ = other.pid_;
    other.pid_.reset();
  }
  return *this;
}

void ProcessGuard::release() {
  // A moved-from or empty guard stops here, so a registration is cleared by the one guard that
  // holds its pid.
  if (!pid_) return;
  with_preparation_state([&](PreparationState& s) {
    if (s.current_child && s.current_child->pid == *pid_) s.current_child.reset();
  });
  pid_.reset();
}

namespace {
// Starts as false in each thread, so a thread counts as the worker only after marking itself.
thread_local bool worker_thread_mark = false;
}

bool preparation_worker_thread() { return worker_thread_mark; }
void set_preparation_worker_thread(bool on) { worker_thread_mark = on; }

Result<platform::Command> low_priority_ffmpeg_command() {
  auto ffmpeg = media_tool_command("ffmpeg");
  // A missing tool's error and the worker's plain command are both passed on as they are.
  if (!ffmpeg || preparation_worker_thread()) return ffmpeg;
  return platform::niced(*ffmpeg, kBackgroundNiceLevel);
}

platform::Command nice_command(const platform::Command& command) {
  if (!preparation_worker_thread()) return command;
  return platform::niced(command, kWorkerNiceLevel);
}

media::ProcessGuard register_child_process(const platform::ChildProcess& child) {
  if (!preparation_worker_thread() || child.pid() <= 0) return {};
  media::RegisteredChild registered{child.pid(), child.signals()};
  // Replaces an earlier registration; the older guard then finds a different pid and leaves this
  // one alone.
  media::with_preparation_state([&](media::PreparationState& s) { s.current_child = std::move(registered); });
  return media::ProcessGuard(child.pid());
}

bool preparation_stopped() {
  // Having no run counts as stopped, so callers outside the worker must check the worker mark
  // first.
  return media::with_preparation_state(
      [](media::PreparationState& s) { return !s.run || s.run->cancelled.load(); });
}

std::chrono::nanoseconds hold_child_while_paused(platform::ChildProcess& child) {
  using namespace std::chrono_literals;
  if (!preparation_worker_thread() || !media::preparation_paused()) return 0ns;
  auto start = std::chrono::steady_clock::now();
  // If the child cannot be stopped, for example because it has already ended, there is nothing to
  // hold or continue.
  if (!media::signal_child_pause(child, true)) return 0ns;
  // The pause includes a window that is playing media, so the child may be held without the user
  // having paused.
  while (media::preparation_paused() && !preparation_stopped()) {
    std::this_thread::sleep_for(75ms);
  }
  // Always continued, also on cancellation: the runner then kills a running child.
  (void)media::signal_child_pause(child, false);
  return std::chrono::steady_clock::now() - start;
}

platform::RunOptions guarded_run_options(std::optional<media::ProcessGuard>& registration,
                                         std::shared_ptr<const std::atomic<bool>> cancel_flag) {
  platform::RunOptions options;
  options.cancel_flag = std::move(cancel_flag);
  // Read once on the calling thread and carried into the options. The start and hold hooks read
  // the mark when they run, so they take effect only if called on the worker thread.
  const bool worker = preparation_worker_thread();
  options.on_started = [&registration](platform::ChildProcess& child) {
    // The new child is registered before emplace destroys a former guard, which therefore leaves
    // the new record in place. The registration is captured by reference and must outlive the run.
    registration.emplace(register_child_process(child));
  };
  options.hold = [](platform::ChildProcess& child) { return hold_child_while_paused(child); };
  // Without the worker test, tools of other features would be cancelled whenever no preparation is
  // running.
  options.should_cancel = [worker] { return worker && preparation_stopped(); };
  options.reap_cancelled_in_background = worker;
  return options;
}

media::PreparationStatus editor_preparation_status() { return media::preparation_status_snapshot(); }

// Cancel answers before the tool has ended, since the control only changes the state and waits for
// nothing.
Status editor_preparation_control(const std::string& action) { return media::control_preparation(action); }

Unit editor_preparation_activity(const std::string& window_label, bool busy) {
  media::note_window_activity(window_label, busy);
  return {};
}

}  // namespace lumora::media
