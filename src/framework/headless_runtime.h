// A runtime without a window, for tests and tools: events are recorded instead of shown, and work for
// the main thread runs on a thread of its own (or at once, on the caller's thread).
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/async_runtime.h"
#include "runtime/runtime.h"

namespace lumora::framework {

struct RecordedEvent {
  std::string window_label;  // empty for an event to every window
  std::string event;
  Json payload;
};

class HeadlessRuntime : public runtime::Runtime {
 public:
  enum class MainThread { Own, Inline };
  explicit HeadlessRuntime(runtime::AppPaths paths, MainThread main = MainThread::Own);
  ~HeadlessRuntime() override;

  void emit(std::string_view event, const Json& payload) override;
  void emit_to(std::string_view window_label, std::string_view event, const Json& payload) override;
  void post_to_main(std::function<void()> work) override;
  const runtime::AppPaths& paths() const override { return paths_; }

  // Every event so far, in emit order.
  std::vector<RecordedEvent> events() const;
  std::vector<RecordedEvent> events_named(std::string_view event) const;
  // Waits until `count` events named `event` have been emitted; false on time-out.
  bool wait_for_events(std::string_view event, std::size_t count,
                       std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  void clear_events();

 private:
  void record(std::string window_label, std::string_view event, const Json& payload);

  runtime::AppPaths paths_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<RecordedEvent> events_;
  std::unique_ptr<TaskPool> main_;  // null when main-thread work runs inline
};

}  // namespace lumora::framework
