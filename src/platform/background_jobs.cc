#include "platform/background_jobs.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/thread_priority.h"

namespace lumora::platform {
namespace {

std::mutex& jobs_mutex() {
  static std::mutex m;
  return m;
}
std::condition_variable& jobs_changed() {
  static std::condition_variable c;
  return c;
}
int running_jobs = 0;

}  // namespace

void spawn_background_job(std::function<void()> job) {
  {
    std::lock_guard lock(jobs_mutex());
    ++running_jobs;
  }
  // Detached: the application may quit while a job runs, and the job's state is shared, not borrowed.
  std::thread([job = std::move(job)]() mutable {
    // Imports, backfills and analyses never take processor time from the window; their workers and
    // children inherit this.
    lower_this_thread_priority();
    try {
      job();
    } catch (...) {
    }
    // The job's captures go before it counts as ended, so a waiter may drop what they refer to.
    job = nullptr;
    std::lock_guard lock(jobs_mutex());
    --running_jobs;
    jobs_changed().notify_all();
  }).detach();
}

bool wait_for_background_jobs(std::chrono::milliseconds timeout) {
  std::unique_lock lock(jobs_mutex());
  return jobs_changed().wait_for(lock, timeout, [] { return running_jobs == 0; });
}

}  // namespace lumora::platform
