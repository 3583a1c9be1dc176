// Threads for commands that must not wait for each other: a small pool of workers for asynchronous
// commands and an elastic pool for blocking work (files, child processes, network).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <list>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace lumora::framework {

// A FIFO task queue served by between `min_threads` and `max_threads` threads. Threads above the minimum
// are started when a task finds no idle thread and end after `idle_timeout` without work. With one
// thread it is a serial queue: tasks run one at a time, in submission order.
class TaskPool {
 public:
  TaskPool(std::size_t min_threads, std::size_t max_threads,
           std::chrono::milliseconds idle_timeout = std::chrono::seconds(10));
  // Runs every task already queued, then joins the threads.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void submit(std::function<void()> task);
  std::size_t thread_count() const;

 private:
  using ThreadList = std::list<std::thread>;
  void start_thread_locked();
  void run(ThreadList::iterator self);

  const std::size_t min_threads_;
  const std::size_t max_threads_;
  const std::chrono::milliseconds idle_timeout_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
  ThreadList threads_list_;
  std::vector<ThreadList::iterator> retired_;  // ended for lack of work; joined by the next start
};

class AsyncRuntime {
 public:
  struct Options {
    std::size_t workers = 0;  // 0: one per core, at least 4
    std::size_t max_blocking = 512;
  };
  AsyncRuntime() : AsyncRuntime(Options{}) {}
  explicit AsyncRuntime(Options options);

  // Runs `task` on a worker; the caller does not wait.
  void spawn(std::function<void()> task) { workers_.submit(std::move(task)); }
  // Runs `task` on the blocking pool; the caller does not wait.
  void spawn_blocking(std::function<void()> task) { blocking_.submit(std::move(task)); }
  // Runs `fn` on the blocking pool and hands its result (or exception) back through the future.
  template <class Fn>
  auto run_blocking(Fn fn) -> std::future<std::invoke_result_t<Fn&>> {
    auto task = std::make_shared<std::packaged_task<std::invoke_result_t<Fn&>()>>(std::move(fn));
    auto future = task->get_future();
    blocking_.submit([task] { (*task)(); });
    return future;
  }

 private:
  // Declared in this order so the workers, which may hand work to the blocking pool, stop first.
  TaskPool blocking_;
  TaskPool workers_;
};

}  // namespace lumora::framework
