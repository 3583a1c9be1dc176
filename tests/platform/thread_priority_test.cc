#include "platform/thread_priority.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "platform/background_jobs.h"
#include "platform/process.h"

namespace lumora::platform {
namespace {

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

}  // namespace
}  // namespace lumora::platform
