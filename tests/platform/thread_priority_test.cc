#include "platform/thread_priority.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/background_jobs.h"
#include "platform/process.h"
#include "testing/temp_dir.h"

namespace lumora::platform {
namespace {

constexpr const char* kOrderEnv = "LUMORA_PRIORITY_TEST_ORDER";

// What /usr/bin/nice prints when started from the calling thread: the priority the child runs at.
std::string childs_nice() {
  Command nice("/usr/bin/nice");
  nice.stdout_mode = Stdio::Pipe;
  return run_command(nice).out;
}

// The same from a background job's thread.
std::string job_childs_nice() {
  std::promise<std::string> seen;
  spawn_background_job([&seen] { seen.set_value(childs_nice()); });
  auto future = seen.get_future();
  if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return "no answer";
  std::string nice = future.get();
  EXPECT_TRUE(wait_for_background_jobs(std::chrono::seconds(30)));
  return nice;
}

struct Seen {
  int job = 0;
  int worker = 0;
  std::string child;
};

// A job's thread, a worker thread it starts and a child it starts all run at background priority;
// the thread that started the job keeps its own.
TEST(ThreadPriority, ABackgroundJobAndWhatItStartsRunNicerThanTheWindow) {
  const int before = this_thread_nice();
  if (before >= kBackgroundNice) GTEST_SKIP() << "the tests run at nice " << before << " already";
  std::promise<Seen> seen;
  spawn_background_job([&seen] {
    Seen s;
    s.job = this_thread_nice();
    std::thread([&s] { s.worker = this_thread_nice(); }).join();
    Command nice("/usr/bin/nice");
    nice.stdout_mode = Stdio::Pipe;
    s.child = run_command(nice).out;
    seen.set_value(s);
  });
  auto future = seen.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  Seen s = future.get();
  EXPECT_EQ(s.job, kBackgroundNice);
  EXPECT_EQ(s.worker, kBackgroundNice);
  EXPECT_EQ(s.child, std::to_string(kBackgroundNice) + "\n");
  EXPECT_EQ(this_thread_nice(), before);
  EXPECT_TRUE(wait_for_background_jobs(std::chrono::seconds(30)));
}

// Runs in a child process only: the first child of the process is started by the background job
// or by the window (this thread), as the environment says, and then one by the other.
TEST(ThreadPriorityInAFreshProcess, ChildrenOfTheWindowAndOfAJob) {
  const char* order = std::getenv(kOrderEnv);
  if (!order) GTEST_SKIP() << "runs only as the child of ThreadPriority.EveryChildRunsAtItsStartersPriority";
  const std::string window = std::to_string(this_thread_nice()) + "\n";
  const std::string job = std::to_string(kBackgroundNice) + "\n";
  if (std::string(order) == "job first") {
    EXPECT_EQ(job_childs_nice(), job);
    EXPECT_EQ(childs_nice(), window);
  } else {
    EXPECT_EQ(childs_nice(), window);
    EXPECT_EQ(job_childs_nice(), job);
  }
}

// One thread launches every child and is made by whichever thread starts the first; a child must
// still run at the priority of the thread that asked for it, in either order. Each order runs in a
// process of its own, where no child was started before.
TEST(ThreadPriority, EveryChildRunsAtItsStartersPriority) {
  if (this_thread_nice() >= kBackgroundNice) GTEST_SKIP() << "the tests run at nice " << this_thread_nice();
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  lumora::testing::TempDir dir;
  for (std::string order : {"job first", "window first"}) {
    const std::string log = dir.file("log");
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
    env_text.push_back(std::string(kOrderEnv) + "=" + order);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string filter = "--gtest_filter=ThreadPriorityInAFreshProcess.*";
    char* argv[] = {const_cast<char*>(self.c_str()), filter.data(), nullptr};
    // Started with fork and exec, not through the launcher under test.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // As for an ordinary user, whatever the tests run as: no thread may make itself less nice.
      const rlimit no_raise{0, 0};
      ::setrlimit(RLIMIT_NICE, &no_raise);
      ::prctl(PR_CAPBSET_DROP, CAP_SYS_NICE, 0, 0, 0);
      int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0 || ::dup2(fd, 1) < 0 || ::dup2(fd, 2) < 0) ::_exit(126);
      ::execve(self.c_str(), argv, envp.data());
      ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    std::stringstream output;
    output << std::ifstream(log).rdbuf();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << order << ":\n" << output.str();
    EXPECT_NE(output.str().find("[  PASSED  ] 1 test"), std::string::npos) << order << ":\n" << output.str();
  }
}

}  // namespace
}  // namespace lumora::platform
