#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "testing/temp_dir.h"

namespace lumora::platform {
namespace {

using namespace std::chrono_literals;

// A process with this pid exists and is not a zombie.
bool process_alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return false;
  std::string line;
  std::getline(stat, line);
  auto close = line.rfind(')');
  return close != std::string::npos && line.size() > close + 2 && line[close + 2] != 'Z';
}

// Any entry of /proc still listed for this pid, zombie included.
bool process_listed(pid_t pid) { return std::filesystem::exists("/proc/" + std::to_string(pid)); }

Command sh(const std::string& code) {
  Command c("/bin/sh");
  c.add_args({"-c"});
  c.arg(code);
  c.stdout_mode = Stdio::Pipe;
  c.stderr_mode = Stdio::Pipe;
  return c;
}

TEST(Process, ArgumentsReachTheChildAsTheyAreWithoutAShell) {
  Command c("/usr/bin/printf");
  c.add_args({"%s|", "a b", "$HOME", "; rm -rf /", "", "'\"\\"});
  c.stdout_mode = Stdio::Pipe;
  auto run = run_command(c);
  ASSERT_TRUE(run.succeeded()) << run.error;
  EXPECT_EQ(run.out, "a b|$HOME|; rm -rf /||'\"\\|");
}

TEST(Process, ReportsExitCodeSignalAndBothStreams) {
  auto run = run_command(sh("echo out; echo err >&2; exit 3"));
  ASSERT_TRUE(run.exited());
  EXPECT_EQ(run.status.code, 3);
  EXPECT_FALSE(run.status.success());
  EXPECT_EQ(run.out, "out\n");
  EXPECT_EQ(run.err, "err\n");
  EXPECT_EQ(exit_status_text(run.status), "exit status: 3");

  auto killed = run_command(sh("kill -9 $$"));
  ASSERT_TRUE(killed.exited());
  EXPECT_EQ(killed.status.signal, SIGKILL);
  EXPECT_FALSE(killed.status.success());
  EXPECT_EQ(exit_status_text(killed.status), "signal: 9 (SIGKILL)");
}

TEST(Process, StartFailuresCarryTheSystemText) {
  testing::TempDir dir;
  std::string not_executable = dir.write("tool", "#!/bin/sh\nexit 0\n");
  struct Case {
    std::string program;
    std::string text;
  } cases[] = {
      {dir.file("missing"), "No such file or directory"},
      {not_executable, "Permission denied"},
  };
  for (const auto& c : cases) {
    auto started = spawn(Command(c.program));
    ASSERT_FALSE(started) << c.program;
    EXPECT_EQ(started.error_message(), c.text);
    auto run = run_command(Command(c.program));
    EXPECT_EQ(run.end, RunEnd::StartFailed);
    EXPECT_EQ(run.error, c.text);
  }
}

TEST(Process, ChildGetsOnlyItsStandardStreamsAndDefaultSigpipe) {
  // An open descriptor of ours without close-on-exec must not reach the child.
  int opened = ::open("/dev/null", O_RDONLY);
  int leaked = ::dup2(opened, 57);
  ::close(opened);
  ASSERT_EQ(leaked, 57);
  auto run = run_command(sh("ls /proc/self/fd; grep SigIgn /proc/self/status"));
  ::close(leaked);
  ASSERT_TRUE(run.succeeded()) << run.err;
  EXPECT_EQ(run.out.find("\n" + std::to_string(leaked) + "\n"), std::string::npos) << run.out;
  // SIGPIPE (bit 13) is not ignored in the child although this process ignores it.
  auto line = run.out.substr(run.out.find("SigIgn:"));
  unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
  EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0ull);
}

TEST(Process, HangingChildIsKilledAtTheLimitAndReaped) {
  testing::TempDir dir;
  std::string pid_file = dir.file("pid");
  // The script leaves a grandchild that holds the pipes open: it must go too.
  RunOptions options;
  options.time_limit = 300ms;
  auto started = std::chrono::steady_clock::now();
  auto run = run_command(sh("sleep 30 & echo $! > " + pid_file + "; sleep 30"), options);
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(run.end, RunEnd::TimedOut);
  EXPECT_LT(took, 3s);
  std::ifstream in(pid_file);
  pid_t grandchild = 0;
  in >> grandchild;
  ASSERT_GT(grandchild, 0);
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(process_alive(grandchild));
}

TEST(Process, AGrandchildThatLeftTheGroupCannotHoldTheRunPastItsLimit) {
  // The script ends at once, but its grandchild (its own session, so the group kill misses it)
  // keeps both pipes open for 6 s.
  testing::TempDir dir;
  std::string pid_file = dir.file("pid");
  RunOptions options;
  options.time_limit = 1s;
  auto started = std::chrono::steady_clock::now();
  // (The short sleep lets the grandchild leave the group before the script ends.)
  auto run = run_command(sh("setsid sleep 6 & echo $! > " + pid_file + "; sleep 0.3"), options);
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(run.end, RunEnd::TimedOut);
  EXPECT_LT(took, 2500ms);
  pid_t grandchild = 0;
  std::ifstream(pid_file) >> grandchild;
  if (grandchild > 0) ::kill(grandchild, SIGKILL);

  // Without such a grandchild the output is complete and the run ends as it exited.
  auto plain = run_command(sh("sleep 0.1 & echo out"), options);
  EXPECT_TRUE(plain.succeeded());
  EXPECT_EQ(plain.out, "out\n");
}

TEST(Process, OutputIsCappedUnlessTheCallerAsksForMore) {
  // `yes` writes hundreds of MiB a second; what is kept stays at the default cap while the pipe
  // is drained, so the child is never blocked and ends by itself.
  auto run = run_command(sh("timeout 1.5 yes"));
  ASSERT_TRUE(run.exited()) << run.error;
  EXPECT_EQ(run.status.code, 124);
  EXPECT_EQ(run.out.size(), kDefaultOutputLimit);
  EXPECT_EQ(run.out.substr(0, 4), "y\ny\n");

  RunOptions more;
  more.stdout_limit = kDefaultOutputLimit * 2;
  auto larger = run_command(sh("head -c 6291456 /dev/zero"), more);
  ASSERT_TRUE(larger.succeeded());
  EXPECT_EQ(larger.out.size(), 6291456u);
}

TEST(Process, TheEndOfAChildIsNoticedAtOnce) {
  // With cancel checks every 2 s, ten short children would take 20 s if their end were only
  // seen at the next check.
  RunOptions options;
  options.cancel_flag = std::make_shared<std::atomic<bool>>(false);
  options.poll_interval = 2s;
  options.time_limit = 10s;
  auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < 10; ++i) {
    auto run = run_command(Command("/bin/true"), options);
    ASSERT_TRUE(run.succeeded());
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

TEST(Process, AChildOutlivesTheThreadThatAskedForIt) {
  // Children die with the application, not with the (often short-lived) thread that started
  // them.
  std::optional<ChildProcess> child;
  std::thread([&] {
    auto started = spawn(Command("/bin/sleep").arg("30"));
    if (started) child.emplace(std::move(started).value());
  }).join();
  ASSERT_TRUE(child);
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(process_alive(child->pid()));
  auto early = child->wait_for(50ms);
  ASSERT_TRUE(early);
  EXPECT_FALSE(*early);
}

TEST(Process, DroppedGuardLeavesNoProcessBehind) {
  pid_t pid;
  {
    auto started = spawn(Command("/bin/sleep").arg("30"));
    ASSERT_TRUE(started) << started.error_message();
    pid = started->pid();
    EXPECT_TRUE(process_alive(pid));
  }
  EXPECT_FALSE(process_listed(pid));

  // An ended child stays observable until the guard drops, then it is gone as well.
  {
    auto started = spawn(Command("/bin/true"));
    ASSERT_TRUE(started);
    pid = started->pid();
    auto status = started->wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->success());
    EXPECT_TRUE(process_listed(pid));
  }
  EXPECT_FALSE(process_listed(pid));
}

TEST(Process, ASignalHandleReachesTheGroupUntilTheChildIsReapedAndNeverAfter) {
  auto started = spawn(sh("sleep 30 & echo $!; wait"));
  ASSERT_TRUE(started);
  ChildProcess child = std::move(started).value();
  auto handle = child.signals();
  ASSERT_TRUE(handle);
  Fd out = child.take_stdout();
  char buffer[32] = {};
  ASSERT_GT(::read(out.get(), buffer, sizeof buffer - 1), 0);
  const pid_t grandchild = std::atoi(buffer);

  ASSERT_TRUE(handle->send(SIGKILL));  // from anywhere, the whole group
  auto status = child.wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, SIGKILL);
  for (int i = 0; i < 100 && process_alive(grandchild); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(process_alive(grandchild));

  ChildProcess moved = std::move(child);  // the handle follows the child
  moved.kill_and_reap();
  errno = 0;
  EXPECT_FALSE(handle->send(SIGCONT));
  EXPECT_EQ(errno, ESRCH);
}

TEST(Process, CancelFlagKillsTheChild) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  RunOptions options;
  options.cancel_flag = flag;
  options.poll_interval = 20ms;
  std::thread canceller([&] {
    std::this_thread::sleep_for(100ms);
    flag->store(true);
  });
  auto started = std::chrono::steady_clock::now();
  auto run = run_command(sh("sleep 30"), options);
  canceller.join();
  EXPECT_EQ(run.end, RunEnd::Cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

TEST(Process, HeldTimeDoesNotCountAgainstTheLimit) {
  // The child needs 100 ms of running time and spends 1.5 s held; the limit is 1 s, so a slow start
  // of the shell on a busy machine still leaves it room.
  RunOptions options;
  options.time_limit = 1s;
  bool held = false;
  options.hold = [&](ChildProcess& child) -> std::chrono::nanoseconds {
    if (held) return 0ns;
    held = true;
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(child.pause());
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(child.resume());
    return std::chrono::steady_clock::now() - start;
  };
  auto run = run_command(sh("sleep 0.1; echo done"), options);
  EXPECT_TRUE(run.succeeded()) << static_cast<int>(run.end);
  EXPECT_EQ(run.out, "done\n");
}

TEST(Process, OutputLimitsAndReaderModes) {
  // 1 MiB of output: a draining limit keeps the first bytes and lets the child finish.
  RunOptions options;
  options.stdout_limit = 1000;
  auto run = run_command(sh("head -c 1048576 /dev/zero | tr '\\0' x; echo end >&2"), options);
  ASSERT_TRUE(run.succeeded()) << run.err;
  EXPECT_EQ(run.out, std::string(1000, 'x'));
  EXPECT_EQ(run.err, "end\n");

  // The capped reader closes the pipe at its limit: the writer then fails (SIGPIPE).
  Command c = sh("head -c 1048576 /dev/zero");
  auto started = spawn(c);
  ASSERT_TRUE(started);
  PipeReader capped = capped_pipe_reader(started->take_stdout(), 32768, true);
  PipeReader discarded = discarding_pipe_reader(started->take_stderr());
  auto text = capped.join();
  ASSERT_TRUE(text);
  EXPECT_EQ(text->size(), 32768u);
  auto status = started->wait();
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->success());
  EXPECT_TRUE(discarded.join());
}

TEST(Process, StdinFeederWritesAndCloses) {
  Command c("/bin/cat");
  c.stdout_mode = Stdio::Pipe;
  RunOptions options;
  options.stdin_bytes = std::string(200000, 'a') + "end";
  auto run = run_command(c, options);
  ASSERT_TRUE(run.succeeded());
  EXPECT_EQ(run.out.size(), 200003u);

  // A child that reads nothing: the feeder reports EPIPE instead of killing us.
  Command quiet("/bin/true");
  quiet.stdin_mode = Stdio::Pipe;
  auto started = spawn(quiet);
  ASSERT_TRUE(started);
  ASSERT_TRUE(started->wait());
  auto feeder = stdin_feeder(started->take_stdin(), std::string(1 << 20, 'b'));
  auto fed = feeder.join();
  ASSERT_FALSE(fed);
  EXPECT_EQ(fed.error_message(), "Broken pipe");
}

TEST(Process, ChildReaperReapsOffTheCallingThread) {
  auto started = spawn(sh("sleep 30"));
  ASSERT_TRUE(started);
  pid_t pid = started->pid();
  std::vector<PipeReader> readers;
  readers.push_back(draining_pipe_reader(started->take_stdout()));
  started->kill();
  child_reaper(std::move(started).value(), std::move(readers));
  for (int i = 0; i < 100 && process_listed(pid); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(process_listed(pid));
}

TEST(Process, NicedWrapsProgramAndArguments) {
  Command c("/usr/bin/ffmpeg");
  c.add_args({"-i", "a b.mov"});
  Command wrapped = niced(c, 15);
  EXPECT_EQ(wrapped.argv(),
            (std::vector<std::string>{"/usr/bin/nice", "-n", "15", "/usr/bin/ffmpeg", "-i", "a b.mov"}));
  Command probe = niced(sh("cut -d' ' -f19 /proc/self/stat"), 7);
  probe.stdout_mode = Stdio::Pipe;
  auto run = run_command(probe);
  ASSERT_TRUE(run.succeeded()) << run.err;
  EXPECT_EQ(run.out, std::to_string(7 + ::nice(0)) + "\n");
}

}  // namespace
}  // namespace lumora::platform
