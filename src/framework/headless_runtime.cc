/*
 * Records events in a list under one mutex and runs posted work on the pool or directly on the
 * caller. Both emit functions end in record, which appends and wakes waiting threads; the readers
 * return copies, so their results do not change with later events.
 */
#include "framework/headless_runtime.h"

#include <algorithm>

namespace lumora::framework {

HeadlessRuntime::HeadlessRuntime(runtime::AppPaths paths, MainThread main) : paths_(std::move(paths)) {
  if (main == MainThread::Own) main_ = std::make_unique<TaskPool>(1, 1);
}

// The pool goes first, while the mutex and the event list, which posted work may use through emit,
// still exist.
HeadlessRuntime::~HeadlessRuntime() { main_.reset(); }

void HeadlessRuntime::emit(std::string_view event, const Json& payload) { record({}, event, payload); }

void HeadlessRuntime::emit_to(std::string_view window_label, std::string_view event, const Json& payload) {
  record(std::string(window_label), event, payload);
}

void HeadlessRuntime::post_to_main(std::function<void()> work) {
  if (main_) {
    main_->submit(std::move(work));
  } else {
    // Inline work is finished before post_to_main returns, so the caller must not hold a lock that
    // the work takes.
    work();
  }
}

void HeadlessRuntime::record(std::string window_label, std::string_view event, const Json& payload) {
  std::lock_guard lock(mutex_);
  events_.push_back(RecordedEvent{std::move(window_label), std::string(event), payload});
  changed_.notify_all();
}

std::vector<RecordedEvent> HeadlessRuntime::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<RecordedEvent> HeadlessRuntime::events_named(std::string_view event) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedEvent> out;
  for (const auto& e : events_) {
    if (e.event == event) out.push_back(e);
  }
  return out;
}

bool HeadlessRuntime::wait_for_events(std::string_view event, std::size_t count,
                                      std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The whole list is counted, including events from before the call: with two matching events
  // recorded, a count of 2 returns at once.
  return changed_.wait_for(lock, timeout, [&] {
    return static_cast<std::size_t>(std::count_if(events_.begin(), events_.end(),
                                                  [&](const auto& e) { return e.event == event; })) >= count;
  });
}

void HeadlessRuntime::clear_events() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

}  // namespace lumora::framework
