#include "media/timed_tool_run.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <system_error>
#include <thread>
#include <vector>

#include "core/utf8.h"
#include "media/child_processes.h"

namespace lumora::media {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kPollInterval = 25ms;

std::string trimmed_lossy(const std::string& bytes) {
  return std::string(trim_unicode_whitespace(to_utf8_lossy(bytes)));
}

long long whole_seconds(std::chrono::nanoseconds d) {
  return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

// The standard-output thread and what it left: whether the body returned or broke down.
struct OutputThread {
  OutputThread() = default;
  OutputThread(OutputThread&&) noexcept = default;
  // The body owns what it touches: a thread nobody waits for may end on its own.
  ~OutputThread() {
    if (thread.joinable()) thread.detach();
  }

  std::thread thread;
  std::shared_ptr<std::atomic<bool>> broke_down = std::make_shared<std::atomic<bool>>(false);

  void join() {
    if (thread.joinable()) thread.join();
  }
};

}  // namespace

std::chrono::nanoseconds analysis_time_limit(double duration_seconds) {
  if (!std::isfinite(duration_seconds)) return kFixedToolBudget;
  double t = std::max(duration_seconds, 0.0) * 2 + 60;
  t = std::clamp(t, 180.0, 31'536'000.0);
  return std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(t * 1e9)));
}

Result<std::string> collect_tool_output(platform::Fd out) {
  return collect_tool_output_up_to(std::move(out), kCollectedOutputLimit);
}

Result<std::string> collect_tool_output_up_to(platform::Fd out, std::size_t limit) {
  std::string data;
  char chunk[65536];
  while (data.size() < limit) {
    std::size_t want = std::min(sizeof chunk, limit - data.size());
    ssize_t n = ::read(out.get(), chunk, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error(platform::system_error_text(errno));
    if (n == 0) break;
    data.append(chunk, static_cast<std::size_t>(n));
  }
  return data;
}

namespace detail {

Status run_media_tool_timed(platform::Command command, std::chrono::nanoseconds budget,
                            std::shared_ptr<const std::atomic<bool>> cancel, std::shared_ptr<DataClock> clock,
                            std::function<void(platform::Fd)> body, std::chrono::nanoseconds stall_limit) {
  platform::Command cmd = nice_command(command);
  cmd.stdin_mode = platform::Stdio::Null;
  cmd.stdout_mode = platform::Stdio::Pipe;
  cmd.stderr_mode = platform::Stdio::Pipe;
  auto started = platform::spawn(cmd);
  if (!started) return started.error();
  platform::ChildProcess child = std::move(started).value();
  std::optional<media::ProcessGuard> registration(register_child_process(child));

  OutputThread out;
  platform::PipeReader err;
  try {
    out.thread =
        std::thread([broke = out.broke_down, body = std::move(body), fd = child.take_stdout()]() mutable {
          try {
            body(std::move(fd));
          } catch (...) {
            broke->store(true);
          }
        });
    err = platform::draining_pipe_reader(child.take_stderr(), kToolStderrLimit);
  } catch (const std::system_error& e) {
    registration.reset();
    child.kill_and_reap();
    out.join();
    return Error(e.what());
  }

  const bool worker = preparation_worker_thread();
  const auto start = Clock::now();
  std::chrono::nanoseconds paused{0};
  std::optional<std::string> message;
  std::optional<platform::ExitStatus> status;

  for (;;) {
    auto held = hold_child_while_paused(child);
    paused += held;
    if (held > 0ns && clock) clock->touch();
    if ((worker && preparation_stopped()) || (cancel && cancel->load())) {
      child.kill();
      if (worker) {
        // The worker must not wait for a child that may be stuck on a dead drive.
        registration.reset();
        try {
          std::thread([child = std::move(child), out = std::move(out), err = std::move(err)]() mutable {
            child.kill_and_reap();
            out.join();
            (void)err.join();
          }).detach();
        } catch (const std::system_error&) {
          // Without a thread the child is reaped here after all; nothing else is left to do.
        }
        return Error("Medienanalyse abgebrochen");
      }
      (void)child.wait();
      message = "Medienanalyse abgebrochen";
      break;
    }
    auto exited = child.try_wait();
    if (!exited) {
      child.kill();
      message = exited.error_message();
      break;
    }
    if (*exited) {
      status = **exited;
      break;
    }
    auto now = Clock::now();
    auto active = std::max(std::chrono::nanoseconds(now - start) - paused, 0ns);
    auto idle = clock ? std::chrono::nanoseconds(now - clock->last()) : active;
    if (active >= budget && whole_seconds(idle) >= whole_seconds(stall_limit)) {
      child.kill();
      (void)child.wait();
      if (clock) {
        message = "Medienanalyse liefert seit mindestens " + std::to_string(whole_seconds(stall_limit)) +
                  " Sekunden keine Daten mehr (Laufzeitbudget: " + std::to_string(whole_seconds(budget)) +
                  " Sekunden). Bitte die Verbindung zum Laufwerk prüfen.";
      } else {
        message = "Audioverarbeitung hat das Zeitlimit von " +
                  std::to_string(whole_seconds(std::max(budget, stall_limit))) + " Sekunden überschritten";
      }
      break;
    }
    // Waiting on the child's pidfd instead of sleeping notices its end at once.
    (void)child.wait_for(kPollInterval);
  }

  // The registration goes before the reap, so that the preparation never signals a reused pid.
  registration.reset();
  // Also ends a grandchild of a wrapper or script that would keep the pipes open.
  child.kill_and_reap();
  out.join();
  auto err_bytes = err.join();

  if (out.broke_down->load()) return Error("Audiodaten konnten nicht gelesen werden");
  if (message) return Error(*message);
  if (status && status->success()) return success();
  return Error("Audioverarbeitung fehlgeschlagen: " + trimmed_lossy(err_bytes ? *err_bytes : std::string()));
}

}  // namespace detail

}  // namespace lumora::media
