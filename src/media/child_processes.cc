#include "media/child_processes.h"

#include <csignal>
#include <thread>

#include "media/media_tools.h"

namespace lumora::media::editor_data {

std::mutex& preparation_mutex() {
  static std::mutex mutex;
  return mutex;
}

PreparationState& preparation_state_unlocked() {
  static PreparationState state;
  return state;
}

bool preparation_paused() {
  auto now = std::chrono::steady_clock::now();
  return with_preparation_state([&](PreparationState& s) {
    if (s.paused) return true;
    for (const auto& [label, record] : s.activity) {
      if (record.busy && now - record.reported < kActivityWindow) return true;
    }
    return false;
  });
}

ProcessGuard& ProcessGuard::operator=(ProcessGuard&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = other.pid_;
    other.pid_.reset();
  }
  return *this;
}

void ProcessGuard::release() {
  if (!pid_) return;
  with_preparation_state([&](PreparationState& s) {
    if (s.registered_child == pid_) s.registered_child.reset();
  });
  pid_.reset();
}

}  // namespace lumora::media::editor_data

namespace lumora::media {

namespace {
thread_local bool throttle_flag = false;
}

bool editor_throttle() { return throttle_flag; }
void set_editor_throttle(bool on) { throttle_flag = on; }

Result<platform::Command> low_priority_ffmpeg_command() {
  auto ffmpeg = media_tool_command("ffmpeg");
  if (!ffmpeg || editor_throttle()) return ffmpeg;
  return platform::niced(*ffmpeg, kBackgroundNiceLevel);
}

platform::Command nice_command(const platform::Command& command) {
  if (!editor_throttle()) return command;
  return platform::niced(command, kWorkerNiceLevel);
}

editor_data::ProcessGuard register_child_process(const platform::ChildProcess& child) {
  if (!editor_throttle() || child.pid() <= 0) return {};
  pid_t pid = child.pid();
  editor_data::with_preparation_state([&](editor_data::PreparationState& s) { s.registered_child = pid; });
  return editor_data::ProcessGuard(pid);
}

bool child_processes_may_run() {
  return editor_data::with_preparation_state(
      [](editor_data::PreparationState& s) { return !s.run_cancel || s.run_cancel->load(); });
}

std::chrono::nanoseconds hold_child_while_paused(platform::ChildProcess& child) {
  using namespace std::chrono_literals;
  if (!editor_throttle() || !editor_data::preparation_paused()) return 0ns;
  auto start = std::chrono::steady_clock::now();
  if (!child.pause()) return 0ns;
  while (editor_data::preparation_paused()) {
    if (child_processes_may_run()) break;
    std::this_thread::sleep_for(75ms);
  }
  // Always continued, also on cancellation: the runner then kills a running child.
  child.resume();
  return std::chrono::steady_clock::now() - start;
}

platform::RunOptions guarded_run_options(std::optional<editor_data::ProcessGuard>& registration,
                                         std::shared_ptr<const std::atomic<bool>> cancel_flag) {
  platform::RunOptions options;
  options.cancel_flag = std::move(cancel_flag);
  const bool worker = editor_throttle();
  options.on_started = [&registration](platform::ChildProcess& child) {
    registration.emplace(register_child_process(child));
  };
  options.hold = [](platform::ChildProcess& child) { return hold_child_while_paused(child); };
  options.should_cancel = [worker] { return worker && child_processes_may_run(); };
  options.reap_cancelled_in_background = worker;
  return options;
}

}  // namespace lumora::media
