// Threads for background jobs that outlive the command that started them (an import, a backfill).
// Each job gets a thread of its own; nothing waits for the jobs at exit, but tests and a catalogue
// switch can wait until every job started so far has ended.
#pragma once

#include <chrono>
#include <functional>

namespace lumora::platform {

// Starts `job` on a new thread at background priority (see thread_priority.h) and returns at once. An
// exception escaping the job is swallowed: a job reports its own failures in its progress record.
void spawn_background_job(std::function<void()> job);

// Waits until no job started by spawn_background_job is running; false when `timeout` passed first.
bool wait_for_background_jobs(std::chrono::milliseconds timeout);

}  // namespace lumora::platform
