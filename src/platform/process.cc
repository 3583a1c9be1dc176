#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

extern char** environ;

namespace lumora::platform {

std::string system_error_text(int error_number) {
  char buffer[256];
  // The GNU strerror_r returns the text (possibly not in buffer).
  const char* text = strerror_r(error_number, buffer, sizeof buffer);
  return text ? std::string(text) : std::string("Unknown error ") + std::to_string(error_number);
}

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::vector<std::string> Command::argv() const {
  std::vector<std::string> all;
  all.reserve(args.size() + 1);
  all.push_back(program);
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

Command niced(const Command& command, int level) {
  Command wrapped("/usr/bin/nice");
  wrapped.add_args({"-n"});
  wrapped.arg(std::to_string(level));
  wrapped.arg(command.program);
  wrapped.add_args(command.args);
  return wrapped;
}

void ignore_sigpipe() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

// ---------------------------------------------------------------------------------------------
// ProcessGuard

ProcessGuard::ProcessGuard(ProcessGuard&& other) noexcept
    : pid_(other.pid_),
      status_(other.status_),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)) {
  other.pid_ = -1;
  other.status_.reset();
}

ProcessGuard& ProcessGuard::operator=(ProcessGuard&& other) noexcept {
  if (this != &other) {
    kill_and_reap();
    pid_ = other.pid_;
    status_ = other.status_;
    stdin_ = std::move(other.stdin_);
    stdout_ = std::move(other.stdout_);
    stderr_ = std::move(other.stderr_);
    other.pid_ = -1;
    other.status_.reset();
  }
  return *this;
}

ProcessGuard::~ProcessGuard() { kill_and_reap(); }

// The child is only observed here (WNOWAIT): it stays a zombie until kill_and_reap, so its pid and
// process-group id cannot be reused while we may still signal the group.
static Result<std::optional<ExitStatus>> observe_end(pid_t pid, bool block) {
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  int flags = WEXITED | WNOWAIT | (block ? 0 : WNOHANG);
  int r;
  do {
    r = ::waitid(P_PID, static_cast<id_t>(pid), &info, flags);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return Error(system_error_text(errno));
  if (info.si_pid == 0) return std::optional<ExitStatus>();
  ExitStatus status;
  if (info.si_code == CLD_EXITED) {
    status.code = info.si_status;
  } else {
    status.signal = info.si_status;
  }
  return std::optional<ExitStatus>(status);
}

Result<std::optional<ExitStatus>> ProcessGuard::try_wait() {
  if (status_) return std::optional<ExitStatus>(*status_);
  if (pid_ <= 0) return Error(system_error_text(ECHILD));
  auto observed = observe_end(pid_, false);
  if (observed && *observed) status_ = **observed;
  return observed;
}

Result<ExitStatus> ProcessGuard::wait() {
  if (status_) return *status_;
  if (pid_ <= 0) return Error(system_error_text(ECHILD));
  auto observed = observe_end(pid_, true);
  if (!observed) return observed.error();
  if (!*observed) return Error(system_error_text(ECHILD));
  status_ = **observed;
  return *status_;
}

bool ProcessGuard::send_signal(int signal) {
  if (pid_ <= 0 || status_) return false;
  // The child leads its own group; the group signal reaches wrappers' children too. Fall back to
  // the pid alone should the group be gone already.
  if (::kill(-pid_, signal) == 0) return true;
  return ::kill(pid_, signal) == 0;
}

bool ProcessGuard::kill() { return send_signal(SIGKILL); }
bool ProcessGuard::pause() { return send_signal(SIGSTOP); }
bool ProcessGuard::resume() { return send_signal(SIGCONT); }

void ProcessGuard::kill_and_reap() {
  if (pid_ > 0) {
    // Unreaped, the pid still names our group: a grandchild (of a wrapper or a script) that
    // outlived the child goes with it.
    if (::kill(-pid_, SIGKILL) != 0) ::kill(pid_, SIGKILL);
    int raw = 0;
    while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
    }
  }
  pid_ = -1;
  status_.reset();
  stdin_.reset();
  stdout_.reset();
  stderr_.reset();
}

// ---------------------------------------------------------------------------------------------
// spawn

namespace {

struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

struct SpawnAttributes {
  posix_spawnattr_t attr;
  SpawnAttributes() { posix_spawnattr_init(&attr); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attr); }
};

// Sets up one standard stream of the child; `parent_end` receives our end of a pipe.
int plan_stream(FileActions& fa, Stdio mode, int target, bool child_reads, Fd& parent_end, Fd& child_end) {
  switch (mode) {
    case Stdio::Inherit:
      return 0;
    case Stdio::Null:
      return posix_spawn_file_actions_addopen(&fa.actions, target, "/dev/null",
                                              child_reads ? O_RDONLY : O_WRONLY, 0);
    case Stdio::Pipe: {
      int fds[2];
      if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
      Fd read_end(fds[0]), write_end(fds[1]);
      if (child_reads) {
        child_end = std::move(read_end);
        parent_end = std::move(write_end);
      } else {
        child_end = std::move(write_end);
        parent_end = std::move(read_end);
      }
      // dup2 onto 0/1/2 clears close-on-exec for the child's copy only.
      return posix_spawn_file_actions_adddup2(&fa.actions, child_end.get(), target);
    }
  }
  return EINVAL;
}

}  // namespace

Result<ProcessGuard> spawn(const Command& command) {
  ignore_sigpipe();
  if (command.program.empty()) return Error(system_error_text(ENOENT));

  FileActions fa;
  ProcessGuard guard;
  Fd child_in, child_out, child_err;
  if (int rc = plan_stream(fa, command.stdin_mode, 0, true, guard.stdin_, child_in)) {
    return Error(system_error_text(rc));
  }
  if (int rc = plan_stream(fa, command.stdout_mode, 1, false, guard.stdout_, child_out)) {
    return Error(system_error_text(rc));
  }
  if (int rc = plan_stream(fa, command.stderr_mode, 2, false, guard.stderr_, child_err)) {
    return Error(system_error_text(rc));
  }
  // Nothing of ours beyond the three standard streams reaches the child, whoever opened it.
  if (int rc = posix_spawn_file_actions_addclosefrom_np(&fa.actions, 3)) {
    return Error(system_error_text(rc));
  }

  SpawnAttributes sa;
  sigset_t defaults, empty;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&sa.attr, &defaults);
  posix_spawnattr_setsigmask(&sa.attr, &empty);
  posix_spawnattr_setpgroup(&sa.attr, 0);
  posix_spawnattr_setflags(&sa.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

  std::vector<std::string> argv_text = command.argv();
  std::vector<char*> argv;
  argv.reserve(argv_text.size() + 1);
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  bool search = command.program.find('/') == std::string::npos;
  int rc = search ? posix_spawnp(&pid, argv[0], &fa.actions, &sa.attr, argv.data(), environ)
                  : posix_spawn(&pid, argv[0], &fa.actions, &sa.attr, argv.data(), environ);
  if (rc != 0) return Error(system_error_text(rc));
  guard.pid_ = pid;
  return guard;
}

// ---------------------------------------------------------------------------------------------
// Pipe readers

struct PipeReader::Shared {
  std::string data;
  std::optional<std::string> error;
};

PipeReader& PipeReader::operator=(PipeReader&& other) noexcept {
  if (this != &other) {
    if (thread_.joinable()) thread_.detach();
    thread_ = std::move(other.thread_);
    shared_ = std::move(other.shared_);
  }
  return *this;
}

PipeReader::~PipeReader() {
  // The thread owns its pipe and shares its state: it may outlive this handle safely.
  if (thread_.joinable()) thread_.detach();
}

Result<std::string> PipeReader::join() {
  if (!shared_) return std::string();
  if (thread_.joinable()) thread_.join();
  auto shared = std::move(shared_);
  if (shared->error) return Error(*shared->error);
  return std::move(shared->data);
}

PipeReader PipeReader::start(Fd pipe, Mode mode, std::size_t limit, bool keep_on_error) {
  PipeReader reader;
  reader.shared_ = std::make_shared<Shared>();
  reader.thread_ =
      std::thread([shared = reader.shared_, fd = std::move(pipe), mode, limit, keep_on_error]() mutable {
        char chunk[8192];
        for (;;) {
          std::size_t want = sizeof chunk;
          if (mode == Mode::StopAtLimit) {
            if (shared->data.size() >= limit) break;
            want = std::min(want, limit - shared->data.size());
          }
          ssize_t n = ::read(fd.get(), chunk, want);
          if (n < 0 && errno == EINTR) continue;
          if (n < 0) {
            if (!keep_on_error) shared->error = system_error_text(errno);
            break;
          }
          if (n == 0) break;
          if (mode == Mode::Discard) continue;
          std::size_t keep = static_cast<std::size_t>(n);
          if (mode == Mode::Drain) keep = std::min(keep, limit - std::min(limit, shared->data.size()));
          shared->data.append(chunk, keep);
        }
        fd.reset();
      });
  return reader;
}

PipeReader capped_pipe_reader(Fd pipe, std::size_t limit, bool keep_on_error) {
  return PipeReader::start(std::move(pipe), PipeReader::Mode::StopAtLimit, limit, keep_on_error);
}

PipeReader draining_pipe_reader(Fd pipe, std::size_t keep) {
  return PipeReader::start(std::move(pipe), PipeReader::Mode::Drain, keep, true);
}

PipeReader discarding_pipe_reader(Fd pipe) {
  return PipeReader::start(std::move(pipe), PipeReader::Mode::Discard, 0, false);
}

StdinFeeder& StdinFeeder::operator=(StdinFeeder&& other) noexcept {
  if (this != &other) {
    if (thread_.joinable()) thread_.detach();
    thread_ = std::move(other.thread_);
    error_ = std::move(other.error_);
  }
  return *this;
}

StdinFeeder::~StdinFeeder() {
  if (thread_.joinable()) thread_.detach();
}

Status StdinFeeder::join() {
  if (thread_.joinable()) thread_.join();
  if (error_ && !error_->empty()) return Error(*error_);
  return success();
}

StdinFeeder stdin_feeder(Fd pipe, std::string bytes) {
  ignore_sigpipe();
  StdinFeeder feeder;
  feeder.error_ = std::make_shared<std::string>();
  feeder.thread_ =
      std::thread([error = feeder.error_, fd = std::move(pipe), bytes = std::move(bytes)]() mutable {
        std::size_t done = 0;
        while (done < bytes.size()) {
          ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
          if (n < 0 && errno == EINTR) continue;
          if (n < 0) {
            *error = system_error_text(errno);
            break;
          }
          done += static_cast<std::size_t>(n);
        }
        fd.reset();
      });
  return feeder;
}

void child_reaper(ProcessGuard child, std::vector<PipeReader> readers) {
  std::thread([child = std::move(child), readers = std::move(readers)]() mutable {
    child.kill_and_reap();
    for (auto& r : readers) (void)r.join();
  }).detach();
}

// ---------------------------------------------------------------------------------------------
// run_command

namespace {

PipeReader reader_for(Fd pipe, const std::optional<std::size_t>& limit) {
  if (!pipe) return {};
  return draining_pipe_reader(std::move(pipe), limit ? *limit : std::string().max_size());
}

}  // namespace

RunOutcome run_command(const Command& command, const RunOptions& options) {
  RunOutcome outcome;
  Command cmd = command;
  if (options.stdin_bytes) cmd.stdin_mode = Stdio::Pipe;

  auto started = spawn(cmd);
  if (!started) {
    outcome.end = RunEnd::StartFailed;
    outcome.error = started.error_message();
    return outcome;
  }
  ProcessGuard child = std::move(started).value();
  if (options.on_started) options.on_started(child);

  StdinFeeder feeder;
  if (options.stdin_bytes) feeder = stdin_feeder(child.take_stdin(), *options.stdin_bytes);
  PipeReader out = reader_for(child.take_stdout(), options.stdout_limit);
  PipeReader err = reader_for(child.take_stderr(), options.stderr_limit);

  const auto start = std::chrono::steady_clock::now();
  std::chrono::nanoseconds held{0};
  auto cancelled = [&] {
    if (options.cancel_flag && options.cancel_flag->load()) return true;
    return options.should_cancel && options.should_cancel();
  };

  for (;;) {
    if (options.hold) held += options.hold(child);
    if (cancelled()) {
      child.kill();
      if (options.reap_cancelled_in_background) {
        std::vector<PipeReader> readers;
        readers.push_back(std::move(out));
        readers.push_back(std::move(err));
        child_reaper(std::move(child), std::move(readers));
      } else {
        child.kill_and_reap();
      }
      outcome.end = RunEnd::Cancelled;
      return outcome;
    }
    if (options.time_limit && std::chrono::steady_clock::now() - start - held >= *options.time_limit) {
      child.kill_and_reap();
      outcome.end = RunEnd::TimedOut;
      return outcome;
    }
    auto status = child.try_wait();
    if (!status) {
      outcome.end = RunEnd::WaitFailed;
      outcome.error = status.error_message();
      child.kill();
      child_reaper(std::move(child));
      return outcome;
    }
    if (*status) {
      outcome.end = RunEnd::Exited;
      outcome.status = **status;
      // The child has ended; a grandchild that kept a pipe open is ended with its group, so the
      // readers below see the end of their pipes.
      child.kill_and_reap();
      auto out_text = out.join();
      auto err_text = err.join();
      if (out_text) outcome.out = std::move(out_text).value();
      if (err_text) outcome.err = std::move(err_text).value();
      (void)feeder.join();
      return outcome;
    }
    std::this_thread::sleep_for(options.poll_interval);
  }
}

}  // namespace lumora::platform
