/*
 * Produces an SDR rendering of a HEIC file by running a child process and translating the way that
 * process ended into a Status. The child is this program's own executable unless a mutex-guarded
 * override is set, and the path is looked up afresh for each decode.
 */
#include "media/heic_decode.h"

#include <mutex>

#include "media/image_input.h"
#include "platform/process.h"

namespace lumora::media {

namespace {

std::mutex executable_mutex;
std::optional<std::string> executable_override;

// The override is returned as a copy made under the lock, so a later change cannot affect a
// caller; the lock is released before the fallback lookup.
Result<std::string> child_executable() {
  {
    std::lock_guard lock(executable_mutex);
    if (executable_override) return *executable_override;
  }
  return platform::own_executable_path();
}

}  // namespace

// Passing nullopt restores the fallback; a decode that already fetched its path keeps it.
void set_heic_child_executable(std::optional<std::string> path) {
  std::lock_guard lock(executable_mutex);
  executable_override = std::move(path);
}

Status decode_heic_sdr(const std::string& input, const std::string& output, std::uint32_t max_edge,
                       std::shared_ptr<const std::atomic<bool>> cancel, std::chrono::milliseconds limit) {
  // A request cancelled beforehand starts no process; a null flag skips this check.
  if (cancel && cancel->load()) return Error("HEIC-Decodierung abgebrochen");
  auto exe = child_executable();
  if (!exe) return exe.error();
  platform::Command command(*exe);
  command.add_args({"--internal-heic-sdr", input, output, std::to_string(max_edge)});
  platform::RunOptions options;
  options.time_limit = limit;
  options.poll_interval = std::chrono::milliseconds(40);
  // `cancel` is empty after this move, so later code must not consult it.
  options.cancel_flag = std::move(cancel);
  auto run = platform::run_command(command, options);
  switch (run.end) {
    case platform::RunEnd::StartFailed:
      return Error("HEIC-Decodierung konnte nicht gestartet werden: " + run.error);
    case platform::RunEnd::WaitFailed:
      return Error(run.error);
    case platform::RunEnd::TimedOut:
      return Error("HEIC-Decodierung hat zu lange gedauert");
    case platform::RunEnd::Cancelled:
      return Error("HEIC-Decodierung abgebrochen");
    case platform::RunEnd::Exited:
      break;
  }
  // Exiting is not enough: the exit status must also report success.
  if (!run.status.success()) return Error("HEIC-Original konnte nicht als SDR/sRGB decodiert werden");
  return success();
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> sips_dimensions(const std::string& path) {
  // Only the header is read here; the pixels are decoded in the child.
  auto decoded = decode_image_file(path, 0, DecodeControl{});
  if (!decoded || decoded->width == 0 || decoded->height == 0) return std::nullopt;
  return std::make_pair(decoded->width, decoded->height);
}

}  // namespace lumora::media
