// A thin RAII layer over SQLite: a connection, prepared statements with bound values, and
// transactions that roll back unless committed. Failures throw lumora::Error with SQLite's own text.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace lumora::db {

class StatementCache;

class Connection {
 public:
  Connection();
  explicit Connection(sqlite3* handle);
  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;
  ~Connection();

  sqlite3* handle() const { return handle_.get(); }
  explicit operator bool() const { return handle_ != nullptr; }

  // Runs one or more statements without results.
  void exec(std::string_view sql);

  std::int64_t last_insert_rowid() const { return sqlite3_last_insert_rowid(handle()); }
  int changes() const { return sqlite3_changes(handle()); }
  int total_changes() const { return sqlite3_total_changes(handle()); }
  std::string error_message() const { return sqlite3_errmsg(handle()); }

  // From now on a Statement of the same SQL text reuses one prepared earlier on this connection and
  // finished since (reset, bindings cleared), keeping the `capacity` most recently finished. For a
  // connection that lives across many commands, where preparing is most of a small query's cost.
  void enable_statement_cache(std::size_t capacity);
  // Statements prepared on this connection and not kept by its cache: those still in use.
  int statements_in_use() const;

 private:
  friend class Statement;
  struct Closer {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  std::unique_ptr<sqlite3, Closer> handle_;
  // Declared after the handle so its statements are finalized before the handle closes.
  std::unique_ptr<StatementCache> cache_;
};

using Blob = std::vector<std::uint8_t>;

class Statement {
 public:
  Statement(Connection& db, std::string_view sql);
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&&) = delete;
  ~Statement();

  // Binding by 1-based parameter index. Chainable.
  Statement& bind(int index, std::nullptr_t);
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Statement& bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value)); }
  Statement& bind(int index, double value);
  Statement& bind(int index, std::string_view value);
  Statement& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  Statement& bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
  Statement& bind(int index, const Blob& value);
  template <class T>
  Statement& bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bind(index, nullptr);
  }
  // Binds all values in order starting at parameter 1.
  template <class... A>
  Statement& bind_all(const A&... values) {
    int i = 0;
    (bind(++i, values), ...);
    return *this;
  }

  // Advances to the next row: true while a row is available, false when done.
  bool step();
  // Runs a statement that yields no rows (or ignores them).
  void run();
  void reset();

  int column_count() const { return sqlite3_column_count(stmt_.get()); }
  bool is_null(int col) const { return sqlite3_column_type(stmt_.get(), col) == SQLITE_NULL; }
  std::int64_t int64(int col) const { return sqlite3_column_int64(stmt_.get(), col); }
  double real(int col) const { return sqlite3_column_double(stmt_.get(), col); }
  std::string text(int col) const;
  Blob blob(int col) const;
  std::optional<std::int64_t> opt_int64(int col) const;
  std::optional<double> opt_real(int col) const;
  std::optional<std::string> opt_text(int col) const;

  sqlite3_stmt* handle() const { return stmt_.get(); }

 private:
  void check(int rc);
  struct Finalizer {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
  };
  sqlite3* db_;
  std::unique_ptr<sqlite3_stmt, Finalizer> stmt_;
  StatementCache* cache_ = nullptr;  // where the statement goes when done, if its connection keeps one
  std::string cache_key_;
};

// BEGIN IMMEDIATE (or DEFERRED) on construction; ROLLBACK on destruction unless committed.
class Transaction {
 public:
  enum class Kind { Deferred, Immediate };
  explicit Transaction(Connection& db, Kind kind = Kind::Immediate);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit();

 private:
  Connection& db_;
  bool open_ = true;
};

// A named savepoint, released on commit and rolled back to (and released) otherwise.
class Savepoint {
 public:
  Savepoint(Connection& db, std::string name);
  ~Savepoint();
  Savepoint(const Savepoint&) = delete;
  Savepoint& operator=(const Savepoint&) = delete;
  void commit();

 private:
  Connection& db_;
  std::string name_;
  bool open_ = true;
};

// Convenience: run one statement with bound values.
template <class... A>
void execute(Connection& db, std::string_view sql, const A&... values) {
  Statement s(db, sql);
  s.bind_all(values...);
  s.run();
}

// First column of the first row as an integer, absent when there is no row or it is NULL.
template <class... A>
std::optional<std::int64_t> query_int(Connection& db, std::string_view sql, const A&... values) {
  Statement s(db, sql);
  s.bind_all(values...);
  if (!s.step()) return std::nullopt;
  return s.opt_int64(0);
}

template <class... A>
std::optional<std::string> query_text(Connection& db, std::string_view sql, const A&... values) {
  Statement s(db, sql);
  s.bind_all(values...);
  if (!s.step()) return std::nullopt;
  return s.opt_text(0);
}

// While it lives, the statements this thread runs on connections opened meanwhile (open_database
// watches every new one) are interrupted once `stop` answers true: for long work on a file not of
// ours that the user may call off. A statement stopped by it fails with SQLite's "interrupted".
// Scopes do not nest; `stop` is asked on this thread only. A `value_limit` above 0 also caps every
// string and blob those connections make or read at that many bytes: one function call that builds a
// huge value is never interrupted by `stop`, but fails at once over the cap ("string or blob too big").
class StopScope {
 public:
  explicit StopScope(std::function<bool()> stop, int value_limit = 0);
  ~StopScope();
  StopScope(const StopScope&) = delete;
  StopScope& operator=(const StopScope&) = delete;
  bool stopped() const { return stop_(); }

  // The scope of this thread, or null.
  static StopScope* current();
  // Lets the scope of whichever thread runs a statement on `handle` stop it.
  static void watch(sqlite3* handle);

 private:
  std::function<bool()> stop_;
  int value_limit_;
};

// Interrupts every statement of the connection once `until` has passed, for as long as it lives: for
// SQL of files that are not ours, which may loop or take without end. A statement stopped by it fails
// with SQLite's "interrupted"; passed() tells the caller why. The stop scope of the thread, if any,
// keeps stopping the connection meanwhile and afterwards.
class Deadline {
 public:
  Deadline(Connection& db, std::chrono::steady_clock::time_point until);
  ~Deadline();
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
  bool passed() const { return std::chrono::steady_clock::now() >= until_; }

 private:
  sqlite3* handle_;
  std::chrono::steady_clock::time_point until_;
};

bool table_exists(Connection& db, std::string_view table);
bool column_exists(Connection& db, std::string_view table, std::string_view column);

}  // namespace lumora::db
