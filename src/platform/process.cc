#include "platform/process.h"

#include "platform/child_registry.h"
#include "platform/thread_priority.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>

extern char** environ;

namespace lumora::platform {

Result<std::string> own_executable_path() {
  std::string buffer(4096, '\0');
  ssize_t size = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (size < 0) return Error(system_error_text(errno));
  buffer.resize(static_cast<std::size_t>(size));
  return buffer;
}

std::string exit_status_text(const ExitStatus& status) {
  if (status.signal == 0) return "exit status: " + std::to_string(status.code);
  std::string text = "signal: " + std::to_string(status.signal);
  if (const char* name = sigabbrev_np(status.signal)) text += std::string(" (SIG") + name + ")";
  return text;
}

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
// ChildProcess

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_),
      status_(other.status_),
      pidfd_(std::move(other.pidfd_)),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)),
      signals_(std::move(other.signals_)) {
  other.pid_ = -1;
  other.status_.reset();
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    kill_and_reap();
    pid_ = other.pid_;
    status_ = other.status_;
    pidfd_ = std::move(other.pidfd_);
    stdin_ = std::move(other.stdin_);
    stdout_ = std::move(other.stdout_);
    stderr_ = std::move(other.stderr_);
    signals_ = std::move(other.signals_);
    other.pid_ = -1;
    other.status_.reset();
  }
  return *this;
}

ChildProcess::~ChildProcess() { kill_and_reap(); }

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

Result<std::optional<ExitStatus>> ChildProcess::try_wait() {
  if (status_) return std::optional<ExitStatus>(*status_);
  if (pid_ <= 0) return Error(system_error_text(ECHILD));
  auto observed = observe_end(pid_, false);
  if (observed && *observed) status_ = **observed;
  return observed;
}

Result<std::optional<ExitStatus>> ChildProcess::wait_for(std::chrono::nanoseconds limit) {
  if (status_) return std::optional<ExitStatus>(*status_);
  if (pid_ <= 0) return Error(system_error_text(ECHILD));
  if (limit > std::chrono::nanoseconds::zero()) {
    // The pidfd becomes readable when the child ends. EINTR only shortens the wait, which the
    // callers' loops absorb.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit);
    timespec timeout{static_cast<time_t>(seconds.count()), static_cast<long>((limit - seconds).count())};
    pollfd entry{pidfd_.get(), POLLIN, 0};
    if (::ppoll(&entry, 1, &timeout, nullptr) < 0 && errno != EINTR) {
      return Error(system_error_text(errno));
    }
  }
  return try_wait();
}

Result<ExitStatus> ChildProcess::wait() {
  if (status_) return *status_;
  if (pid_ <= 0) return Error(system_error_text(ECHILD));
  auto observed = observe_end(pid_, true);
  if (!observed) return observed.error();
  if (!*observed) return Error(system_error_text(ECHILD));
  status_ = **observed;
  return *status_;
}

bool ChildProcess::send_signal(int signal) {
  if (pid_ <= 0 || status_) return false;
  // The child leads its own group; the group signal reaches wrappers' children too. Fall back to
  // the pid alone should the group be gone already.
  if (::kill(-pid_, signal) == 0) return true;
  return ::kill(pid_, signal) == 0;
}

bool ChildProcess::kill() { return send_signal(SIGKILL); }
bool ChildProcess::pause() { return send_signal(SIGSTOP); }
bool ChildProcess::resume() { return send_signal(SIGCONT); }

bool ChildSignals::send(int signal) {
  std::lock_guard lock(mutex_);
  if (pid_ <= 0) {
    errno = ESRCH;
    return false;
  }
  if (::kill(-pid_, signal) == 0) return true;
  return ::kill(pid_, signal) == 0;
}

void ChildSignals::forget() {
  std::lock_guard lock(mutex_);
  pid_ = -1;
}

void ChildProcess::kill_and_reap() {
  if (signals_) {
    signals_->forget();  // before the reap: from then on the pid may name another process
    signals_.reset();
  }
  if (pid_ > 0) {
    // Unreaped, the pid still names our group: a grandchild (of a wrapper or a script) that
    // outlived the child goes with it.
    if (::kill(-pid_, SIGKILL) != 0) ::kill(pid_, SIGKILL);
    unregister_child(pid_);
    int raw = 0;
    while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
    }
  }
  pid_ = -1;
  status_.reset();
  pidfd_.reset();
  stdin_.reset();
  stdout_.reset();
  stderr_.reset();
}

// ---------------------------------------------------------------------------------------------
// spawn

namespace {

// Everything the new child needs, prepared before it exists: between clone and exec it shares our
// memory and may only make system calls.
struct SpawnPlan {
  const char* path = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  int stream_source[3] = {-1, -1, -1};  // descriptor that becomes 0, 1, 2; -1 keeps ours
  pid_t parent = 0;
  int nice = 0;   // the priority of the thread that asked for the child
  int error = 0;  // written by the child when it cannot start the program
};

int child_main(void* data) {
  auto* plan = static_cast<SpawnPlan*>(data);
  // All signals are blocked on entry. Handlers of ours must not run in a child that shares our
  // memory, and exec would drop them anyway: set them back to the default before unblocking.
  // Ignored signals stay ignored across exec, except SIGPIPE, which we ignore for ourselves only.
  for (int s = 1; s < NSIG; ++s) {
    struct sigaction current;
    if (::sigaction(s, nullptr, &current) != 0) continue;
    if (current.sa_handler == SIG_IGN && s != SIGPIPE) continue;
    if (current.sa_handler == SIG_DFL) continue;
    struct sigaction defaults;
    std::memset(&defaults, 0, sizeof defaults);
    defaults.sa_handler = SIG_DFL;
    ::sigaction(s, &defaults, nullptr);
  }
  // Its own group, so that signals reach whatever it starts; and it dies with the thread that
  // started it, which lives as long as the application.
  if (::setpgid(0, 0) != 0 || ::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
    plan->error = errno;
    ::_exit(127);
  }
  if (::getppid() != plan->parent) ::_exit(127);  // the application is already gone
  // The child has the launcher's priority; it runs at its caller's. (Nicer than the launcher is
  // always allowed, and the launcher runs at the application's own priority; see start_child_launcher.)
  (void)::setpriority(PRIO_PROCESS, 0, plan->nice);

  // Sources below 3 could be overwritten by an earlier dup2 onto their number: move them up first.
  int source[3];
  for (int i = 0; i < 3; ++i) {
    source[i] = plan->stream_source[i];
    if (source[i] >= 0 && source[i] < 3) source[i] = ::fcntl(source[i], F_DUPFD_CLOEXEC, 3);
    if (plan->stream_source[i] >= 0 && source[i] < 0) {
      plan->error = errno;
      ::_exit(127);
    }
  }
  for (int i = 0; i < 3; ++i) {
    if (source[i] >= 0 && ::dup2(source[i], i) < 0) {
      plan->error = errno;
      ::_exit(127);
    }
  }
  // Nothing of ours beyond the three standard streams reaches the program, whoever opened it.
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    plan->error = errno;
    ::_exit(127);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(plan->path, plan->argv, plan->envp);
  plan->error = errno;
  ::_exit(127);
}

// One thread starts every child: the death signal of a child follows the thread that created it,
// and this one lives until the process ends. Callers hand it a plan and wait for the clone; the
// child is set to the caller's priority, not left at this thread's.
class Spawner {
 public:
  static Spawner& instance() {
    // Never destroyed: the thread must outlive every static that might still start a child.
    static Spawner* spawner = new Spawner();
    return *spawner;
  }

  // Starts the plan; the child's pid and pidfd, or the errno why not.
  struct Started {
    pid_t pid = -1;
    int pidfd = -1;
    int error = 0;
  };
  Started start(SpawnPlan& plan) {
    Job job{&plan, {}, false};
    std::unique_lock lock(mutex_);
    queue_.push_back(&job);
    wake_.notify_one();
    done_.wait(lock, [&] { return job.finished; });
    return job.result;
  }

 private:
  struct Job {
    SpawnPlan* plan;
    Started result;
    bool finished;
  };

  Spawner() {
    stack_size_ = 256 * 1024;
    stack_ =
        ::mmap(nullptr, stack_size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    std::thread([this] { loop(); }).detach();
  }

  void loop() {
    for (;;) {
      Job* job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return !queue_.empty(); });
        job = queue_.front();
        queue_.pop_front();
      }
      Started result = clone_child(*job->plan);
      {
        std::lock_guard lock(mutex_);
        job->result = result;
        job->finished = true;
      }
      done_.notify_all();
    }
  }

  Started clone_child(SpawnPlan& plan) {
    Started result;
    if (stack_ == MAP_FAILED) {
      result.error = ENOMEM;
      return result;
    }
    plan.parent = ::getpid();
    plan.error = 0;
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    int pidfd = -1;
    // CLONE_VFORK: we continue once the child has exec'd or given up, so plan.error is final then.
    pid_t pid = ::clone(child_main, static_cast<char*>(stack_) + stack_size_,
                        CLONE_VM | CLONE_VFORK | CLONE_PIDFD | SIGCHLD, &plan, &pidfd);
    int clone_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (pid < 0) {
      result.error = clone_error;
      return result;
    }
    if (plan.error != 0) {
      if (pidfd >= 0) ::close(pidfd);
      int raw = 0;
      while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
      }
      result.error = plan.error;
      return result;
    }
    register_child(pid);
    result.pid = pid;
    result.pidfd = pidfd;
    return result;
  }

  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::deque<Job*> queue_;
  void* stack_ = MAP_FAILED;
  std::size_t stack_size_ = 0;
};

// The program as execve wants it: a path with a "/" as it stands, a bare name looked up on PATH
// (absolute entries only: an empty or relative one would name whatever folder we run in).
Result<std::string> resolve_program(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
  int last_error = ENOENT;
  for (;;) {
    auto colon = rest.find(':');
    std::string_view entry = rest.substr(0, colon);
    if (entry.starts_with('/')) {
      std::string candidate = std::string(entry) + "/" + program;
      struct stat st;
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        last_error = EACCES;
      }
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return Error(system_error_text(last_error));
}

// Sets up one standard stream of the child: `parent_end` receives our end of a pipe, `child_end`
// the descriptor the child gets.
int plan_stream(Stdio mode, bool child_reads, Fd& parent_end, Fd& child_end, int file = -1) {
  switch (mode) {
    case Stdio::Inherit:
      return 0;
    case Stdio::File: {
      if (!child_reads || file < 0) return EINVAL;
      int fd = ::fcntl(file, F_DUPFD_CLOEXEC, 3);
      if (fd < 0) return errno;
      child_end = Fd(fd);
      return 0;
    }
    case Stdio::Null: {
      int fd = ::open("/dev/null", (child_reads ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
      if (fd < 0) return errno;
      child_end = Fd(fd);
      return 0;
    }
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
      return 0;
    }
  }
  return EINVAL;
}

}  // namespace

void start_child_launcher() { (void)Spawner::instance(); }

Result<ChildProcess> spawn(const Command& command) {
  ignore_sigpipe();
  if (command.program.empty()) return Error(system_error_text(ENOENT));
  auto path = resolve_program(command.program);
  if (!path) return path.error();

  ChildProcess child;
  Fd child_end[3];
  const Stdio modes[3] = {command.stdin_mode, command.stdout_mode, command.stderr_mode};
  Fd* parent_end[3] = {&child.stdin_, &child.stdout_, &child.stderr_};
  for (int i = 0; i < 3; ++i) {
    if (int rc = plan_stream(modes[i], i == 0, *parent_end[i], child_end[i], command.stdin_file)) {
      return Error(system_error_text(rc));
    }
  }

  std::vector<std::string> argv_text = command.argv();
  std::vector<char*> argv;
  argv.reserve(argv_text.size() + 1);
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  SpawnPlan plan;
  plan.path = path->c_str();
  plan.argv = argv.data();
  plan.envp = environ;
  plan.nice = this_thread_nice();
  for (int i = 0; i < 3; ++i) plan.stream_source[i] = child_end[i] ? child_end[i].get() : -1;

  auto started = Spawner::instance().start(plan);
  if (started.error != 0) return Error(system_error_text(started.error));
  child.pid_ = started.pid;
  child.pidfd_ = Fd(started.pidfd);
  child.signals_ = std::shared_ptr<ChildSignals>(new ChildSignals(started.pid));
  return child;
}

// ---------------------------------------------------------------------------------------------
// Pipe readers

struct PipeReader::Shared {
  std::string data;
  std::optional<std::string> error;
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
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

bool PipeReader::wait_for(std::chrono::nanoseconds limit) {
  if (!shared_) return true;
  std::unique_lock lock(shared_->mutex);
  return shared_->ended.wait_for(lock, limit, [&] { return shared_->done; });
}

Result<std::string> PipeReader::join() {
  if (!shared_) return std::string();
  if (thread_.joinable()) thread_.join();
  auto shared = std::move(shared_);
  if (shared->error) return Error(*shared->error);
  return std::move(shared->data);
}

PipeReader PipeReader::start(Fd pipe, Mode mode, std::size_t limit, bool keep_on_error, std::size_t reserve) {
  PipeReader reader;
  reader.shared_ = std::make_shared<Shared>();
  reader.thread_ = std::thread(
      [shared = reader.shared_, fd = std::move(pipe), mode, limit, keep_on_error, reserve]() mutable {
        if (reserve) shared->data.reserve(reserve);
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
        std::lock_guard lock(shared->mutex);
        shared->done = true;
        shared->ended.notify_all();
      });
  return reader;
}

PipeReader capped_pipe_reader(Fd pipe, std::size_t limit, bool keep_on_error) {
  return PipeReader::start(std::move(pipe), PipeReader::Mode::StopAtLimit, limit, keep_on_error);
}

PipeReader draining_pipe_reader(Fd pipe, std::size_t keep, std::size_t reserve) {
  return PipeReader::start(std::move(pipe), PipeReader::Mode::Drain, keep, true, reserve);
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

void child_reaper(ChildProcess child, std::vector<PipeReader> readers, std::function<void()> then) {
  std::thread([child = std::move(child), readers = std::move(readers), then = std::move(then)]() mutable {
    child.kill_and_reap();
    if (then) then();
    for (auto& r : readers) (void)r.join();
  }).detach();
}

// ---------------------------------------------------------------------------------------------
// run_command

namespace {

PipeReader reader_for(Fd pipe, std::size_t limit) {
  if (!pipe) return {};
  return draining_pipe_reader(std::move(pipe), limit);
}

}  // namespace

RunOutcome run_command(const Command& command, const RunOptions& options) {
  using Clock = std::chrono::steady_clock;
  RunOutcome outcome;
  Command cmd = command;
  if (options.stdin_bytes) cmd.stdin_mode = Stdio::Pipe;

  auto started = spawn(cmd);
  if (!started) {
    outcome.end = RunEnd::StartFailed;
    outcome.error = started.error_message();
    return outcome;
  }
  ChildProcess child = std::move(started).value();
  if (options.on_started) options.on_started(child);

  StdinFeeder feeder;
  if (options.stdin_bytes) feeder = stdin_feeder(child.take_stdin(), *options.stdin_bytes);
  PipeReader out = reader_for(child.take_stdout(), options.stdout_limit);
  PipeReader err = reader_for(child.take_stderr(), options.stderr_limit);

  const auto start = Clock::now();
  std::chrono::nanoseconds held{0};
  auto cancelled = [&] {
    if (options.cancel_flag && options.cancel_flag->load()) return true;
    return options.should_cancel && options.should_cancel();
  };
  // Without cancel checks or a hold there is nothing to do until the child ends or the limit passes.
  const bool checks = options.cancel_flag || options.should_cancel || options.hold;
  // What is left of the limit; absent without one.
  auto remaining = [&]() -> std::optional<std::chrono::nanoseconds> {
    if (!options.time_limit) return std::nullopt;
    return *options.time_limit - (Clock::now() - start - held);
  };
  constexpr auto kForever = std::chrono::hours(24);

  for (;;) {
    if (options.hold) held += options.hold(child);
    if (cancelled()) {
      child.kill();
      if (options.reap_cancelled_in_background) {
        std::vector<PipeReader> readers;
        readers.push_back(std::move(out));
        readers.push_back(std::move(err));
        child_reaper(std::move(child), std::move(readers), options.after_killed_child_reaped);
      } else {
        child.kill_and_reap();
        if (options.after_killed_child_reaped) options.after_killed_child_reaped();
      }
      outcome.end = RunEnd::Cancelled;
      return outcome;
    }
    auto left = remaining();
    if (left && *left <= std::chrono::nanoseconds::zero()) {
      child.kill_and_reap();
      outcome.end = RunEnd::TimedOut;
      return outcome;
    }
    std::chrono::nanoseconds wait = checks ? std::chrono::nanoseconds(options.poll_interval) : kForever;
    if (left) wait = std::min(wait, *left);
    auto status = child.wait_for(wait);
    if (!status) {
      outcome.end = RunEnd::WaitFailed;
      outcome.error = status.error_message();
      child.kill();
      child_reaper(std::move(child), {}, options.after_killed_child_reaped);
      return outcome;
    }
    if (*status) {
      outcome.status = **status;
      // The child has ended; a grandchild that kept a pipe open is ended with its group. One that
      // left the group (setsid) may hold the pipes for as long as it likes: the output is waited
      // for only as long as the limit has left, then the readers go to the reaper.
      child.kill_and_reap();
      auto output_wait = [&](PipeReader& reader) {
        auto budget = remaining();
        return !budget || reader.wait_for(std::max(*budget, std::chrono::nanoseconds::zero()));
      };
      if (!output_wait(out) || !output_wait(err)) {
        std::vector<PipeReader> readers;
        readers.push_back(std::move(out));
        readers.push_back(std::move(err));
        child_reaper(ChildProcess(), std::move(readers));
        outcome.end = RunEnd::TimedOut;
        return outcome;
      }
      outcome.end = RunEnd::Exited;
      auto out_text = out.join();
      auto err_text = err.join();
      if (out_text) outcome.out = std::move(out_text).value();
      if (err_text) outcome.err = std::move(err_text).value();
      // A feeder still blocked on a pipe that a grandchild holds is left to end with that pipe.
      if (!options.time_limit) (void)feeder.join();
      return outcome;
    }
  }
}

Result<pid_t> spawn_detached(const Command& command) {
  ignore_sigpipe();
  std::vector<std::string> args = command.argv();
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  for (int fd = 0; fd < 3; ++fd) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  int rc = command.program.find('/') == std::string::npos
               ? ::posix_spawnp(&pid, command.program.c_str(), &actions, &attr, argv.data(), environ)
               : ::posix_spawn(&pid, command.program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return Error(system_error_text(rc));
  try {
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // Without the reaper the child stays a zombie until we end; it runs all the same.
  }
  return pid;
}

}  // namespace lumora::platform
