// Who holds the catalogue's write lock, and for how long. Background jobs name themselves on their
// thread; while a command from the page is writing (or waiting to), the jobs start no new statement
// outside a transaction, so a user's write never queues behind a job's stream of commits.
// The watch itself (the longest hold per job) is for tests and benchmarks and costs nothing when off.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

namespace lumora::db {

// Marks the current thread as running the named background job until the guard ends.
class BackgroundWork {
 public:
  explicit BackgroundWork(std::string job);
  ~BackgroundWork();
  BackgroundWork(const BackgroundWork&) = delete;
  BackgroundWork& operator=(const BackgroundWork&) = delete;

 private:
  std::string previous_;
};

// The job named on this thread, empty for a command.
const std::string& current_background_work();

// Installs the hooks that make the jobs give way to commands and, when the watch is on, measure the
// holds (the watch then waits for a busy lock by SQLite's own schedule in a handler of its own, so the
// wait is not counted as holding). Called by open_database on every catalogue connection.
void install_write_lock_hooks(sqlite3* handle);

struct WriteLockHold {
  std::string job;              // "" for commands
  std::int64_t longest_us = 0;  // longest single hold
  std::int64_t total_us = 0;
  std::int64_t holds = 0;
};

// Turns the watch on or off for connections opened from now on. Also on when the environment
// variable LUMORA_WRITE_LOCK_WATCH is set to 1 at the first open.
void set_write_lock_watch(bool on);
// The holds recorded since the last reset, one entry per job name, in name order.
std::vector<WriteLockHold> write_lock_holds();
void reset_write_lock_holds();

}  // namespace lumora::db
