/*
 * Runs closures on worker threads and checks their order, the number of threads, and how values
 * and exceptions come back; then it does the same for events and main-thread work of a headless
 * app. Tasks write to locals of the test by reference, so each test waits for them through a
 * future, a join, polling or the end of an inner scope. The polling loops give up after about two
 * seconds, so work that never happens becomes a failed check.
 */
#include "framework/async_runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <stdexcept>

#include "framework/headless_runtime.h"

namespace lumora::framework {
namespace {

using namespace std::chrono_literals;

TEST(TaskPoolTest, OneThreadRunsTasksInSubmissionOrderOnItsOwnThread) {
  std::vector<int> order;
  std::set<std::thread::id> threads;
  {
    // The inner scope ends the pool before order and threads are read, which is why these reads
    // need no lock.
    TaskPool serial(1, 1);
    for (int i = 0; i < 100; ++i) {
      serial.submit([&, i] {
        order.push_back(i);  // unguarded on purpose: a second thread would be a data race
        threads.insert(std::this_thread::get_id());
      });
    }
  }  // the destructor runs what is queued
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_FALSE(threads.contains(std::this_thread::get_id()));
}

TEST(TaskPoolTest, ElasticPoolGrowsForBlockedTasksAndShrinksWhenIdle) {
  // The pool keeps no thread when idle, may grow to 16 and lets a thread go after 50 ms without
  // work. Ten blocked tasks stay below the cap, so none has to queue.
  TaskPool pool(0, 16, 50ms);
  std::promise<void> release;
  // A shared future lets all ten tasks wait for the same promise.
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> blocked{0};
  for (int i = 0; i < 10; ++i) {
    pool.submit([&] {
      ++blocked;
      released.wait();
    });
  }
  for (int i = 0; i < 400 && blocked < 10; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(blocked, 10) << "every blocked task needs a thread of its own";
  release.set_value();
  for (int i = 0; i < 400 && pool.thread_count() > 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(pool.thread_count(), 0u);
  // A retired pool starts again on demand.
  std::promise<int> later;
  pool.submit([&] { later.set_value(7); });
  EXPECT_EQ(later.get_future().get(), 7);
}

TEST(TaskPoolTest, TheCapQueuesTasksBeyondIt) {
  TaskPool pool(0, 2, 1s);
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::atomic<int> done{0};
  for (int i = 0; i < 8; ++i) {
    pool.submit([&] {
      // The count includes this task. The loop raises most to it unless another task has stored as
      // much already; a failed exchange reloads seen, so the comparison always uses the current
      // value.
      int now = ++inside;
      int seen = most;
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(5ms);
      --inside;
      ++done;
    });
  }
  for (int i = 0; i < 400 && done < 8; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(done, 8);
  // Not an equality, because the scheduler might happen to run the tasks one at a time.
  EXPECT_LE(most, 2);
}

TEST(AsyncRuntimeTest, RunBlockingHandsBackValuesAndExceptions) {
  AsyncRuntime runtime(AsyncRuntime::Options{2, 4});
  EXPECT_EQ(runtime.run_blocking([] { return 41 + 1; }).get(), 42);
  // The exception is kept in the future and thrown again by get. The return type is written out
  // because a body that only throws would be deduced as void.
  auto failing = runtime.run_blocking([]() -> int { throw std::runtime_error("kaputt"); });
  EXPECT_THROW(failing.get(), std::runtime_error);
  // A task thrown out of is not the end of its worker.
  runtime.spawn([] { throw std::runtime_error("ignored"); });
  std::promise<bool> after;
  runtime.spawn([&] { after.set_value(true); });
  EXPECT_TRUE(after.get_future().get());
}

TEST(HeadlessRuntimeTest, RecordsEventsInEmitOrderFromAnyThread) {
  HeadlessRuntime app({"/tmp/x", "/tmp/x", "/tmp/x", ""});
  std::thread other([&] {
    for (int i = 0; i < 5; ++i) app.emit("import-progress", Json{{"processed", i}});
  });
  // Waits while the other thread may still be emitting, so recording and waiting have to work at
  // the same time.
  ASSERT_TRUE(app.wait_for_events("import-progress", 5));
  other.join();
  // Sent after the join, so it is certain to be the sixth event.
  app.emit_to("viewer", "catalog-changed", nullptr);
  auto events = app.events();
  ASSERT_EQ(events.size(), 6u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(events[i].payload["processed"], i);
  EXPECT_EQ(events[5].window_label, "viewer");
  EXPECT_EQ(app.events_named("catalog-changed").size(), 1u);
  // Only one such event exists, so waiting for two has to end with false after 10 ms.
  EXPECT_FALSE(app.wait_for_events("catalog-changed", 2, 10ms));
}

TEST(HeadlessRuntimeTest, MainThreadWorkRunsInOrderOnItsOwnThreadOrInline) {
  std::thread::id caller = std::this_thread::get_id();
  std::vector<int> order;
  std::promise<std::thread::id> ran_on;
  {
    // Leaving this scope ends the app only after the posted work has run, so order can be read
    // without a lock.
    HeadlessRuntime app({"", "", "", ""});
    for (int i = 0; i < 10; ++i) app.post_to_main([&, i] { order.push_back(i); });
    app.post_to_main([&] { ran_on.set_value(std::this_thread::get_id()); });
  }
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_NE(ran_on.get_future().get(), caller);

  // Inline work runs inside post_to_main itself, so inline_on is set when the call returns and
  // needs no waiting.
  HeadlessRuntime inline_app({"", "", "", ""}, HeadlessRuntime::MainThread::Inline);
  std::thread::id inline_on;
  inline_app.post_to_main([&] { inline_on = std::this_thread::get_id(); });
  EXPECT_EQ(inline_on, caller);
}

}  // namespace
}  // namespace lumora::framework
