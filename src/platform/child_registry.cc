// The registry of running children and the process's termination and crash handlers that read it.
#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>

#include "platform/child_registry.h"
#include "platform/process.h"

namespace lumora::platform {

// ---------------------------------------------------------------------------------------------
// The registry of running children, read by the termination handler

namespace {

// Slots hold the pids (= group ids) of children that are not yet reaped. Lock-free, so that a
// signal handler can walk it. More children than slots still run; they only miss the clean-up on
// a termination signal (the death signal still reaches them).
constexpr std::size_t kRegistrySlots = 1024;
std::atomic<pid_t> registry[kRegistrySlots];

}  // namespace

void register_child(pid_t pid) {
  for (auto& slot : registry) {
    pid_t empty = 0;
    if (slot.compare_exchange_strong(empty, pid)) return;
  }
}

void unregister_child(pid_t pid) {
  for (auto& slot : registry) {
    pid_t expected = pid;
    if (slot.compare_exchange_strong(expected, 0)) return;
  }
}

namespace {

extern "C" void kill_children_and_end(int signal_number) {
  for (auto& slot : registry) {
    pid_t pid = slot.load();
    if (pid > 0) ::kill(-pid, SIGKILL);
  }
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

// A crash leaves its signal and the call stack on standard error (the only trace a test run on another
// machine keeps), kills the children and ends by the same signal, so a core dump is still written.
extern "C" void report_crash_and_end(int signal_number) {
  char line[64];
  int length = std::snprintf(line, sizeof line, "Lumora: Absturz durch Signal %d\n", signal_number);
  if (length > 0) (void)!::write(STDERR_FILENO, line, static_cast<std::size_t>(length));
  void* frames[64];
  int depth = ::backtrace(frames, 64);
  ::backtrace_symbols_fd(frames, depth, STDERR_FILENO);
  kill_children_and_end(signal_number);
}

}  // namespace

void kill_children_on_termination() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = kill_children_and_end;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) ::sigaction(s, &action, nullptr);

    // backtrace() loads its unwinder on first use, which must not happen inside a handler.
    void* warm[1];
    (void)::backtrace(warm, 1);
    struct sigaction crash;
    std::memset(&crash, 0, sizeof crash);
    crash.sa_handler = report_crash_and_end;
    crash.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigemptyset(&crash.sa_mask);
    for (int s : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) ::sigaction(s, &crash, nullptr);
    // An exception nobody caught says what it was before the abort above reports where.
    std::set_terminate([] {
      if (auto current = std::current_exception()) {
        try {
          std::rethrow_exception(current);
        } catch (const std::exception& e) {
          std::fprintf(stderr, "Lumora: nicht abgefangene Ausnahme: %s\n", e.what());
        } catch (...) {
          std::fprintf(stderr, "Lumora: nicht abgefangene Ausnahme\n");
        }
      }
      std::abort();
    });
  });
}

}  // namespace lumora::platform
