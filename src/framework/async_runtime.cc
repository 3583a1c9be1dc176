/*
 * Runs queued tasks on a pool that grows on demand and shrinks when idle. submit either wakes a
 * waiting thread or starts one, and each thread loops in run until it times out or the pool stops.
 * One mutex guards the queue, the counters and the thread list, and is released while a task runs.
 */
#include "framework/async_runtime.h"

#include <algorithm>

namespace lumora::framework {

TaskPool::TaskPool(std::size_t min_threads, std::size_t max_threads, std::chrono::milliseconds idle_timeout)
    : min_threads_(min_threads),
      max_threads_(std::max<std::size_t>(1, std::max(min_threads, max_threads))),
      idle_timeout_(idle_timeout) {
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < min_threads_; ++i) start_thread_locked();
}

TaskPool::~TaskPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
  }
  // Threads drain the queue before they see stopping_; joining every thread waits for that.
  for (auto& t : threads_list_) {
    if (t.joinable()) t.join();
  }
}

// idle_ still counts a notified thread that has not yet woken, hence the comparison with the queue
// length: with one idle thread, a second quick task gives 1 >= 2, false, and starts another
// thread.
void TaskPool::submit(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(task));
  // While stopping, the running threads drain the queue; no new ones are started.
  if (idle_ >= queue_.size() || threads_ >= max_threads_ || stopping_) {
    wake_.notify_one();
  } else {
    start_thread_locked();
  }
}

std::size_t TaskPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_;
}

void TaskPool::start_thread_locked() {
  // Joining under the mutex cannot deadlock: a thread retires itself while holding it and releases
  // it only as run returns.
  for (auto it : retired_) {
    it->join();
    threads_list_.erase(it);
  }
  retired_.clear();
  ++threads_;
  auto self = threads_list_.emplace(threads_list_.end());
  *self = std::thread([this, self] { run(self); });
}

void TaskPool::run(ThreadList::iterator self) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!queue_.empty()) {
      auto task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      try {
        task();
      } catch (...) {
        // A task answers its own caller; nothing here can report for it.
      }
      // Destroys the task's captures before relocking, so a destructor that calls submit does not
      // deadlock.
      task = nullptr;
      lock.lock();
      continue;
    }
    if (stopping_) break;
    ++idle_;
    bool woke = wake_.wait_for(lock, idle_timeout_, [&] { return !queue_.empty() || stopping_; });
    --idle_;
    if (!woke && threads_ > min_threads_) {
      retired_.push_back(self);
      break;
    }
  }
  --threads_;
}

namespace {
// hardware_concurrency may return 0, in which case 4 applies.
std::size_t worker_count(std::size_t wanted) {
  if (wanted > 0) return wanted;
  return std::max<std::size_t>(4, std::thread::hardware_concurrency());
}
}  // namespace

AsyncRuntime::AsyncRuntime(Options options)
    : blocking_(0, options.max_blocking),
      workers_(worker_count(options.workers), worker_count(options.workers)) {}

}  // namespace lumora::framework
