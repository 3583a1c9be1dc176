#include "catalog/write_lock_watch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace lumora::db {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBusyTimeoutMs = 5000;
// A job never waits longer than this for commands before its next statement.
constexpr std::int64_t kLongestGiveWayNs = 2'000'000'000;

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

thread_local std::string t_job;

std::atomic<bool> g_watch{false};
std::once_flag g_watch_from_environment;

// Per connection on the thread that runs it: when its current statement began and, once it holds
// the write lock, when it took it.
struct Hold {
  std::int64_t statement_began = 0;
  std::int64_t write_since = 0;
};
thread_local std::unordered_map<sqlite3*, Hold> t_holds;

std::mutex g_mutex;
std::map<std::string, WriteLockHold> g_holds;

void record(sqlite3* db, bool committed) {
  auto it = t_holds.find(db);
  if (it == t_holds.end()) return;
  Hold& h = it->second;
  // An autocommit statement commits before its end is traced: its hold began with the statement.
  std::int64_t began = h.write_since ? h.write_since : (committed ? h.statement_began : 0);
  h.write_since = 0;
  if (!began) return;
  std::int64_t us = (now_ns() - began) / 1000;
  std::lock_guard lock(g_mutex);
  WriteLockHold& total = g_holds[t_job];
  total.job = t_job;
  total.longest_us = std::max(total.longest_us, us);
  total.total_us += us;
  ++total.holds;
}

int on_commit(void* db) {
  record(static_cast<sqlite3*>(db), true);
  return 0;
}

void on_rollback(void* db) { record(static_cast<sqlite3*>(db), false); }

// Writing statements of commands that have begun and not ended yet, on any thread.
std::atomic<int> g_command_writes{0};
thread_local std::vector<sqlite3_stmt*> t_command_writes;

bool may_write(sqlite3_stmt* stmt, const char* sql) {
  if (!sqlite3_stmt_readonly(stmt)) return true;
  // BEGIN counts as read-only, but an immediate one takes the write lock.
  return sql && (sqlite3_strnicmp(sql, "BEGIN IMMEDIATE", 15) == 0 ||
                 sqlite3_strnicmp(sql, "BEGIN EXCLUSIVE", 15) == 0);
}

void give_way_to_commands() {
  if (t_job.empty() || g_command_writes.load() == 0) return;
  const std::int64_t deadline = now_ns() + kLongestGiveWayNs;
  while (g_command_writes.load() > 0 && now_ns() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

int on_trace(unsigned type, void*, void* p, void* x) {
  auto* stmt = static_cast<sqlite3_stmt*>(p);
  sqlite3* db = sqlite3_db_handle(stmt);
  if (type == SQLITE_TRACE_STMT) {
    // Statements of a trigger are traced too, as comments; they belong to the statement around them.
    const char* sql = static_cast<const char*>(x);
    if (sql && std::strncmp(sql, "--", 2) == 0) return 0;
    // A foreign-key action (a cascade) runs inside the statement around it, and SQLite reports it as
    // that statement beginning again, while its end comes once: counted each time, a command that
    // deleted rows with cascades would seem to write for ever and every job would wait for it.
    if (std::find(t_command_writes.begin(), t_command_writes.end(), stmt) != t_command_writes.end()) return 0;
    const bool idle = sqlite3_txn_state(db, nullptr) == SQLITE_TXN_NONE;
    if (t_job.empty()) {
      // A command about to write: the jobs start nothing new until it is through.
      if (may_write(stmt, sql)) {
        t_command_writes.push_back(stmt);
        ++g_command_writes;
      }
    } else if (idle) {
      // Inside a transaction a job finishes first; it never waits while holding a lock.
      give_way_to_commands();
    }
    if (g_watch.load(std::memory_order_relaxed)) {
      Hold& h = t_holds[db];
      if (idle) h.write_since = 0;
      if (!h.write_since) h.statement_began = now_ns();
    }
  } else if (type == SQLITE_TRACE_PROFILE) {
    if (auto it = std::find(t_command_writes.begin(), t_command_writes.end(), stmt);
        it != t_command_writes.end()) {
      t_command_writes.erase(it);
      --g_command_writes;
    }
    auto it = t_holds.find(db);
    if (it != t_holds.end() && !it->second.write_since && sqlite3_txn_state(db, nullptr) == SQLITE_TXN_WRITE)
      it->second.write_since = it->second.statement_began;
  }
  return 0;
}

// SQLite's own schedule of waits for a busy lock, within the same five seconds; used while the watch
// is on so that the time spent waiting is not counted as holding.
int on_busy_watched(void* handle, int count) {
  static constexpr int kDelaysMs[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
  static constexpr int kSteps = sizeof kDelaysMs / sizeof kDelaysMs[0];
  int waited = 0;
  for (int i = 0; i < std::min(count, kSteps); ++i) waited += kDelaysMs[i];
  if (count >= kSteps) waited += (count - kSteps) * kDelaysMs[kSteps - 1];
  int delay = kDelaysMs[std::min(count, kSteps - 1)];
  if (waited + delay > kBusyTimeoutMs) delay = kBusyTimeoutMs - waited;
  if (delay <= 0) return 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  if (auto it = t_holds.find(static_cast<sqlite3*>(handle)); it != t_holds.end() && !it->second.write_since)
    it->second.statement_began = now_ns();
  return 1;
}

}  // namespace

BackgroundWork::BackgroundWork(std::string job) : previous_(std::move(t_job)) { t_job = std::move(job); }

BackgroundWork::~BackgroundWork() { t_job = std::move(previous_); }

const std::string& current_background_work() { return t_job; }

void install_write_lock_hooks(sqlite3* handle) {
  std::call_once(g_watch_from_environment, [] {
    const char* value = std::getenv("LUMORA_WRITE_LOCK_WATCH");
    if (value && std::strcmp(value, "1") == 0) g_watch.store(true);
  });
  sqlite3_trace_v2(handle, SQLITE_TRACE_STMT | SQLITE_TRACE_PROFILE, on_trace, nullptr);
  if (g_watch.load()) {
    sqlite3_busy_handler(handle, on_busy_watched, handle);
    sqlite3_commit_hook(handle, on_commit, handle);
    sqlite3_rollback_hook(handle, on_rollback, handle);
  }
}

void set_write_lock_watch(bool on) {
  std::call_once(g_watch_from_environment, [] {});
  g_watch.store(on);
}

std::vector<WriteLockHold> write_lock_holds() {
  std::lock_guard lock(g_mutex);
  std::vector<WriteLockHold> out;
  for (const auto& [job, hold] : g_holds) out.push_back(hold);
  return out;
}

void reset_write_lock_holds() {
  std::lock_guard lock(g_mutex);
  g_holds.clear();
}

}  // namespace lumora::db
