// Child processes, started and supervised safely.
//
// Every external program (ffmpeg, ffprobe, ssh, the HEIC child) goes through this file:
// - a program and an argument vector, never a shell string, so no byte of data can become syntax;
// - our pipe ends are close-on-exec, every other descriptor is closed in the child, and the child
//   gets default signal handling back (SIGPIPE ignored here would otherwise be inherited);
// - SIGPIPE is ignored in this process, so writing to a child that went away is an EPIPE error;
// - each child leads its own process group, and signals (kill, stop, continue) go to the whole
//   group: a wrapper such as /usr/bin/nice or a script cannot leave a grandchild running;
// - a ChildProcess owns the child: dropping it kills and reaps it, so no path forgets a child;
// - children die with the application: they are started from one thread that lives as long as the
//   process and get SIGKILL when it ends (PR_SET_PDEATHSIG), and the termination signals kill the
//   groups of all running children before the application goes (see kill_children_on_termination);
// - the end of a child is noticed at once through its pidfd, not by polling on a timer;
// - what a child writes is read up to a cap (kDefaultOutputLimit unless the caller says more).
//
// Typical use is run_command (spawn, read, supervise with limits, collect). The pieces it is made
// of (spawn, ChildProcess, the pipe readers, the feeder and the reaper) are public for runners that
// need their own loop.
//
// (The editor preparation's media::ProcessGuard is another thing: it only clears the record of
// a registered child and never signals it.)
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/result.h"

namespace lumora::platform {

// An owned file descriptor, closed when dropped.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset();

 private:
  int fd_ = -1;
};

// Where a standard stream of the child goes.
enum class Stdio {
  Null,     // /dev/null
  Pipe,     // a pipe whose other end the ChildProcess hands out
  Inherit,  // this process's own stream
  File,     // standard input only: a copy of Command::stdin_file
};

// What to start: the "process builder" of the features. `program` is a path (or a bare name, then
// looked up on PATH); `args` follow it as argv[1..].
struct Command {
  std::string program;
  std::vector<std::string> args;
  Stdio stdin_mode = Stdio::Null;
  Stdio stdout_mode = Stdio::Null;
  Stdio stderr_mode = Stdio::Null;
  // With Stdio::File: an open file of the caller's, which stays the caller's (the child gets a copy).
  int stdin_file = -1;

  Command() = default;
  explicit Command(std::string program_path) : program(std::move(program_path)) {}

  Command& arg(std::string value) {
    args.push_back(std::move(value));
    return *this;
  }
  Command& add_args(std::initializer_list<std::string_view> values) {
    for (auto v : values) args.emplace_back(v);
    return *this;
  }
  Command& add_args(const std::vector<std::string>& values) {
    args.insert(args.end(), values.begin(), values.end());
    return *this;
  }

  // Program followed by the arguments, as the child's argv.
  std::vector<std::string> argv() const;
};

// The program run through "/usr/bin/nice -n <level>": only program and arguments carry over.
Command niced(const Command& command, int level);

// How a child ended.
struct ExitStatus {
  int code = -1;   // exit code when the child exited, -1 when a signal ended it
  int signal = 0;  // the terminating signal, 0 when it exited
  bool success() const { return signal == 0 && code == 0; }
};

// How a child ended, in the words the system's tools use: "exit status: 1", or "signal: 9 (SIGKILL)"
// for a child a signal ended.
std::string exit_status_text(const ExitStatus& status);

// Ignores SIGPIPE in this process (idempotent; spawn calls it too).
void ignore_sigpipe();

class ChildProcess;
Result<ChildProcess> spawn(const Command& command);

// A handle through which another thread signals a child's process group for as long as its
// ChildProcess has not reaped it. Once reaped, the handle signals nothing: a pid the system has
// handed to a new process is never hit.
class ChildSignals {
 public:
  // False when the child is reaped or the signal failed (errno then tells why).
  bool send(int signal);

 private:
  friend class ChildProcess;
  friend Result<ChildProcess> spawn(const Command& command);
  explicit ChildSignals(pid_t pid) : pid_(pid) {}
  void forget();
  std::mutex mutex_;
  pid_t pid_;
};

// A started child. Owns its pid until it is reaped; dropping it kills the child's process group
// with SIGKILL and reaps the child. A child that has ended is only observed by try_wait, wait_for
// and wait: it stays a zombie until the ChildProcess is dropped, so the pid cannot be reused by
// another process while we may still signal it. Movable, not copyable.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0 && !status_; }
  explicit operator bool() const { return pid_ > 0; }

  // The parent's ends of the pipes asked for with Stdio::Pipe (empty otherwise or once taken).
  Fd take_stdin() { return std::move(stdin_); }
  Fd take_stdout() { return std::move(stdout_); }
  Fd take_stderr() { return std::move(stderr_); }

  // Asks for the exit status without waiting: absent while the child runs. The error is the
  // system's text (the child is then left to the destructor).
  Result<std::optional<ExitStatus>> try_wait();
  // Like try_wait, but waits up to `limit` for the end (woken by the child's pidfd the moment it
  // ends, not at the end of the limit).
  Result<std::optional<ExitStatus>> wait_for(std::chrono::nanoseconds limit);
  // Waits for the end of the child (retrying on EINTR). The error is the system's text.
  Result<ExitStatus> wait();

  // Signals the child's process group; false when that failed (for example the child has ended
  // and was reaped). Never signals a reaped pid.
  bool kill();    // SIGKILL
  bool pause();   // SIGSTOP
  bool resume();  // SIGCONT
  bool send_signal(int signal);

  // A handle for signalling the child from elsewhere (see ChildSignals); empty for no child.
  std::shared_ptr<ChildSignals> signals() const { return signals_; }

  // Kills the child and waits for it (what the destructor does). Safe to call repeatedly.
  void kill_and_reap();

 private:
  friend Result<ChildProcess> spawn(const Command& command);
  pid_t pid_ = -1;
  std::optional<ExitStatus> status_;
  Fd pidfd_;
  Fd stdin_, stdout_, stderr_;
  std::shared_ptr<ChildSignals> signals_;
};

// Starts the command. The error is the system's text for why it could not start (for example
// "No such file or directory" or "Permission denied"). The child runs at the calling thread's
// priority.
Result<ChildProcess> spawn(const Command& command);

// Starts the thread that launches every child, unless it runs already. A thread calls it before it
// lowers its own priority: the launcher keeps the priority of the thread it was started from, and a
// child may be set nicer than the launcher but not less nice.
void start_child_launcher();

// Starts a program that is meant to outlive this process: a session of its own, standard streams
// on /dev/null, default signal handling, no descriptor of ours, no death signal, and not among the
// children that die with the application. Not waited for (a thread of ours reaps it should it end
// first). Returns its pid, or the system's text for why it could not start.
Result<pid_t> spawn_detached(const Command& command);

// Installs handlers for SIGTERM, SIGINT, SIGHUP and SIGQUIT that kill the process groups of every
// running child and then end this process by the same signal, as it would have ended without them.
// A crash (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) and an exception nobody caught write what happened
// and the call stack to standard error first. For the application (not for a library user who has
// handlers of their own). Idempotent.
void kill_children_on_termination();

// A thread that reads one pipe. The thread owns the pipe; join() hands over what was read or the
// reader's error text. A reader that is never joined detaches when dropped and ends with its pipe.
class PipeReader {
 public:
  PipeReader() = default;
  PipeReader(PipeReader&&) noexcept = default;
  PipeReader& operator=(PipeReader&&) noexcept;
  ~PipeReader();

  bool active() const { return thread_.joinable(); }
  // Waits up to `limit` for the reader to reach the end of its pipe; true when it has (or never
  // started). A grandchild that inherited the pipe can keep it open long after the child ended.
  bool wait_for(std::chrono::nanoseconds limit);
  // Waits for the reader to end. An empty reader (never started) gives an empty text.
  Result<std::string> join();

 private:
  friend PipeReader capped_pipe_reader(Fd, std::size_t, bool);
  friend PipeReader draining_pipe_reader(Fd, std::size_t, std::size_t);
  friend PipeReader discarding_pipe_reader(Fd);
  struct Shared;
  enum class Mode { StopAtLimit, Drain, Discard };
  static PipeReader start(Fd pipe, Mode mode, std::size_t limit, bool keep_on_error, std::size_t reserve = 0);
  std::thread thread_;
  std::shared_ptr<Shared> shared_;
};

// Reads until `limit` bytes or the end, then closes the pipe (later writes of the child to it
// fail). keep_on_error: a read failure ends the reading with what was read; otherwise it becomes
// the reader's error text.
PipeReader capped_pipe_reader(Fd pipe, std::size_t limit, bool keep_on_error);
// Reads to the end in 8,192-byte chunks, keeping the first `keep` bytes; a read failure ends the
// reading and keeps what was read. The child is never blocked on a full pipe. `reserve` bytes are set
// aside at the start for a reader that expects a large answer: growing a string by doubling would
// hold about twice the answer at the end.
PipeReader draining_pipe_reader(Fd pipe, std::size_t keep = 65536, std::size_t reserve = 0);
// Reads to the end and throws it away; a read failure becomes the error text.
PipeReader discarding_pipe_reader(Fd pipe);

// A thread that writes `bytes` to the child's standard input and then closes it. join() gives
// success, or the write's error text (EPIPE when the child stopped reading).
class StdinFeeder {
 public:
  StdinFeeder() = default;
  StdinFeeder(StdinFeeder&&) noexcept = default;
  StdinFeeder& operator=(StdinFeeder&&) noexcept;
  ~StdinFeeder();
  Status join();

 private:
  friend StdinFeeder stdin_feeder(Fd, std::string);
  std::thread thread_;
  std::shared_ptr<std::string> error_;
};
StdinFeeder stdin_feeder(Fd pipe, std::string bytes);

// Hands a (usually killed) child and its readers to a detached thread that waits for the child
// and then joins the readers, discarding what they read, so that the caller never blocks on it.
// `then`, when given, runs on that thread once the child is reaped.
void child_reaper(ChildProcess child, std::vector<PipeReader> readers = {}, std::function<void()> then = {});

// What run_command keeps of each captured stream unless the caller asks for more: plenty for any
// tool report we parse, and a runaway writer cannot grow our memory without bound.
inline constexpr std::size_t kDefaultOutputLimit = 4u << 20;

// How run_command supervises a child.
struct RunOptions {
  // Active running time after which the child is killed (held time does not count). It also
  // bounds the wait for the output: a grandchild holding the pipes open cannot stretch the run.
  std::optional<std::chrono::nanoseconds> time_limit;
  // How often the cancel checks and the hold run while the child runs (its end is noticed at
  // once in any case).
  std::chrono::milliseconds poll_interval{50};
  // Standard output and error are captured when the command's mode for them is Stdio::Pipe. The
  // pipe is drained to its end and the first `limit` bytes are kept.
  std::size_t stdout_limit = kDefaultOutputLimit;
  std::size_t stderr_limit = kDefaultOutputLimit;
  // Written to standard input (which must be Stdio::Pipe) and then closed.
  std::optional<std::string> stdin_bytes;
  // Checked before each status query; when set, the child is killed.
  std::shared_ptr<const std::atomic<bool>> cancel_flag;
  std::function<bool()> should_cancel;
  // Called before each status query; returns the time the child was held stopped, which is
  // left out of the time limit.
  std::function<std::chrono::nanoseconds(ChildProcess&)> hold;
  // Called once right after the start, before the readers run (for example to register the pid).
  std::function<void(ChildProcess&)> on_started;
  // A cancelled child is killed and then reaped on a background thread instead of waited for.
  bool reap_cancelled_in_background = false;
  // Runs once a child that was killed because of a cancel or a failed wait is reaped, on the thread
  // that reaps it: clean-up that must not race the dying child, such as removing a file it wrote.
  std::function<void()> after_killed_child_reaped;
};

enum class RunEnd {
  Exited,       // the child ended by itself: status, out and err are set
  StartFailed,  // error: the system's text
  WaitFailed,   // error: the system's text of the failed status query; the child was killed
  TimedOut,     // killed at the time limit and reaped, or its output still open at the limit
  Cancelled,    // killed on the cancel flag or should_cancel
};

struct RunOutcome {
  RunEnd end = RunEnd::StartFailed;
  ExitStatus status;
  std::string out;
  std::string err;
  std::string error;
  bool exited() const { return end == RunEnd::Exited; }
  bool succeeded() const { return exited() && status.success(); }
};

// Starts the command and supervises it to its end as RunOptions say.
RunOutcome run_command(const Command& command, const RunOptions& options = {});

// The path of this process's own executable (for starting a child copy of it), or the system's text.
Result<std::string> own_executable_path();

// The system's text for an errno value ("No such file or directory").
std::string system_error_text(int error_number);

}  // namespace lumora::platform
