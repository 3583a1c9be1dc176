// The one runner of the editors' ffmpeg and ffprobe runs: output read on threads of its own, a
// time budget that a paused preparation does not eat into, stall detection for long analyses,
// cancellation by a request's flag or by the preparation, and every failure as one German text.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/result.h"
#include "platform/process.h"

namespace lumora::media {

// The time of the last data a tool delivered. The caller creates it just before a run that should
// notice a stalled tool; the output consumer touches it whenever data arrives.
class DataClock {
 public:
  DataClock() : last_(std::chrono::steady_clock::now()) {}
  void touch() {
    std::lock_guard lock(mutex_);
    last_ = std::chrono::steady_clock::now();
  }
  std::chrono::steady_clock::time_point last() const {
    std::lock_guard lock(mutex_);
    return last_;
  }

 private:
  mutable std::mutex mutex_;
  std::chrono::steady_clock::time_point last_;
};

// A tool that has delivered nothing for this long past its budget is taken to hang (a drive that
// went away, a network share that stopped answering).
inline constexpr std::chrono::seconds kToolStallLimit{180};
// The budget of the short runs (durations, samples, single frames).
inline constexpr std::chrono::seconds kFixedToolBudget{180};
inline constexpr std::size_t kToolStderrLimit = 32768;
inline constexpr std::size_t kCollectedOutputLimit = 4'000'000;

// The budget of a long analysis of a medium of `duration_seconds`: twice the duration plus a
// minute, at least 180 s and at most a year; 180 s for a duration that is not finite.
std::chrono::nanoseconds analysis_time_limit(double duration_seconds);

// The body of the standard-output thread: reads the tool's standard output and returns its value
// or an error text. An exception escaping it counts as a reader that broke down.
template <class T>
using ToolOutputConsumer = std::function<Result<T>(platform::Fd)>;

// The runner's own consumer: at most 4,000,000 bytes of standard output; the rest is left unread.
Result<std::string> collect_tool_output(platform::Fd out);
// The same with a limit of the caller's.
Result<std::string> collect_tool_output_up_to(platform::Fd out, std::size_t limit);

namespace detail {
// The runner without the consumer's type. `body` runs on the standard-output thread and keeps its
// result itself; success means the tool ended well and the body returned.
Status run_media_tool_timed(platform::Command command, std::chrono::nanoseconds budget,
                            std::shared_ptr<const std::atomic<bool>> cancel, std::shared_ptr<DataClock> clock,
                            std::function<void(platform::Fd)> body, std::chrono::nanoseconds stall_limit);
}  // namespace detail

// Runs the tool (through nice_command, registered with the preparation on its worker thread) with
// standard input from nothing and returns the consumer's value, or the German text of what went
// wrong. With a clock the budget is a floor: a run that keeps delivering data goes on past it and
// ends only once it has also been silent for `stall_limit`; without one it ends after the budget
// (at least `stall_limit`) of running time. Time the preparation held the tool does not count.
//
// On the preparation worker a cancelled run returns at once and its child is reaped in the
// background while the consumer may still be reading: the consumer must own or share whatever it
// touches.
template <class T>
Result<T> run_media_tool_timed(platform::Command command, std::chrono::nanoseconds budget,
                               std::shared_ptr<const std::atomic<bool>> cancel,
                               std::shared_ptr<DataClock> clock, ToolOutputConsumer<T> consumer,
                               std::chrono::nanoseconds stall_limit = kToolStallLimit) {
  auto value = std::make_shared<std::optional<Result<T>>>();
  auto run = detail::run_media_tool_timed(
      std::move(command), budget, std::move(cancel), std::move(clock),
      [value, consumer = std::move(consumer)](platform::Fd out) { value->emplace(consumer(std::move(out))); },
      stall_limit);
  if (!run) return run.error();
  return std::move(**value);
}

}  // namespace lumora::media
