/*
 * Runs SQL through SQLite and turns its result codes into thrown Errors or plain values. A
 * Statement takes a prepared statement from its connection's cache, or compiles one, and hands it
 * back when destroyed, so the Connection has to outlive it. Transaction and Savepoint undo their
 * work in the destructor unless commit() succeeded. StopScope and Deadline share the connection's
 * single progress handler, through which SQLite asks during a long statement whether to go on.
 */
#include "catalog/sqlite.h"

#include <algorithm>
#include <utility>

namespace lumora::db {

// Finished statements by SQL text, most recently finished first. The same text may be there twice
// when a caller ran it nested.
class StatementCache {
 public:
  explicit StatementCache(std::size_t capacity) : capacity_(capacity) {}
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;
  ~StatementCache() {
    for (auto& entry : entries_) sqlite3_finalize(entry.second);
  }

  // Removes the entry it returns, so a statement in use is never in the cache and a nested use of
  // the same text compiles its own.
  sqlite3_stmt* take(std::string_view sql) {
    auto found =
        std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.first == sql; });
    if (found == entries_.end()) return nullptr;
    sqlite3_stmt* stmt = found->second;
    entries_.erase(found);
    return stmt;
  }

  void put(std::string sql, sqlite3_stmt* stmt) {
    // A statement stopped half-way would keep its read snapshot and its bound values.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    // The front is the newest. With capacity 2 and entries B, A, putting C gives C, B, A, and A is
    // finalized.
    entries_.insert(entries_.begin(), {std::move(sql), stmt});
    if (entries_.size() > capacity_) {
      sqlite3_finalize(entries_.back().second);
      entries_.pop_back();
    }
  }

  std::size_t size() const { return entries_.size(); }

 private:
  std::size_t capacity_;
  std::vector<std::pair<std::string, sqlite3_stmt*>> entries_;
};

Connection::Connection() = default;
Connection::Connection(sqlite3* handle) : handle_(handle) {}
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&&) noexcept = default;
Connection::~Connection() = default;

void Connection::enable_statement_cache(std::size_t capacity) {
  // A second call keeps the existing cache and its first capacity. Statements made before the
  // first call hold no cache pointer and are finalized as usual.
  if (!cache_) cache_ = std::make_unique<StatementCache>(capacity);
}

int Connection::statements_in_use() const {
  int count = 0;
  for (sqlite3_stmt* s = sqlite3_next_stmt(handle(), nullptr); s; s = sqlite3_next_stmt(handle(), s)) ++count;
  // SQLite's list also holds the idle cached statements: 5 listed with 3 cached means 2 in use.
  return count - static_cast<int>(cache_ ? cache_->size() : 0);
}

void Connection::exec(std::string_view sql) {
  // sqlite3_exec needs a terminating NUL, which a string_view doesn't promise.
  std::string text(sql);
  char* err = nullptr;
  int rc = sqlite3_exec(handle(), text.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string message = err ? err : sqlite3_errmsg(handle());
    sqlite3_free(err);
    throw Error(message);
  }
}

Statement::Statement(Connection& db, std::string_view sql) : db_(db.handle()), cache_(db.cache_.get()) {
  if (cache_) {
    if (sqlite3_stmt* kept = cache_->take(sql)) {
      stmt_.reset(kept);
      cache_key_ = sql;
      return;
    }
  }
  sqlite3_stmt* raw = nullptr;
  // Only the first statement in the text is compiled, as no tail pointer is passed; exec() is the
  // way to run several.
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                              cache_ ? SQLITE_PREPARE_PERSISTENT : 0, &raw, nullptr);
  stmt_.reset(raw);
  if (rc != SQLITE_OK) throw Error(sqlite3_errmsg(db_));
  if (cache_) cache_key_ = sql;
}

// Clearing the other's cache pointer leaves the put to the new owner alone.
Statement::Statement(Statement&& other) noexcept
    : db_(other.db_),
      stmt_(std::move(other.stmt_)),
      cache_(std::exchange(other.cache_, nullptr)),
      cache_key_(std::move(other.cache_key_)) {}

Statement::~Statement() {
  if (cache_ && stmt_) cache_->put(std::move(cache_key_), stmt_.release());
}

void Statement::check(int rc) {
  if (rc != SQLITE_OK) throw Error(sqlite3_errmsg(db_));
}

Statement& Statement::bind(int index, std::nullptr_t) {
  check(sqlite3_bind_null(stmt_.get(), index));
  return *this;
}
Statement& Statement::bind(int index, std::int64_t value) {
  check(sqlite3_bind_int64(stmt_.get(), index, value));
  return *this;
}
Statement& Statement::bind(int index, double value) {
  check(sqlite3_bind_double(stmt_.get(), index, value));
  return *this;
}
Statement& Statement::bind(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's buffer may go
  // before step().
  check(sqlite3_bind_text64(stmt_.get(), index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}
Statement& Statement::bind(int index, const Blob& value) {
  check(sqlite3_bind_blob64(stmt_.get(), index, value.data(), value.size(), SQLITE_TRANSIENT));
  return *this;
}

bool Statement::step() {
  int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Copied before the reset, which is itself a call on this connection.
  std::string message = sqlite3_errmsg(db_);
  sqlite3_reset(stmt_.get());
  throw Error(message);
}

void Statement::run() {
  while (step()) {
  }
}

void Statement::reset() {
  sqlite3_reset(stmt_.get());
  sqlite3_clear_bindings(stmt_.get());
}

std::string Statement::text(int col) const {
  const unsigned char* p = sqlite3_column_text(stmt_.get(), col);
  if (!p) return {};
  // The length is asked after sqlite3_column_text, which may convert the value to UTF-8; using it
  // keeps embedded NULs.
  return std::string(reinterpret_cast<const char*>(p), sqlite3_column_bytes(stmt_.get(), col));
}

Blob Statement::blob(int col) const {
  const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_.get(), col));
  int n = sqlite3_column_bytes(stmt_.get(), col);
  return p ? Blob(p, p + n) : Blob();
}

std::optional<std::int64_t> Statement::opt_int64(int col) const {
  // Checked first because SQLite reads NULL as 0, which would look like a stored zero.
  if (is_null(col)) return std::nullopt;
  return int64(col);
}
std::optional<double> Statement::opt_real(int col) const {
  if (is_null(col)) return std::nullopt;
  return real(col);
}
std::optional<std::string> Statement::opt_text(int col) const {
  if (is_null(col)) return std::nullopt;
  return text(col);
}

namespace {
thread_local StopScope* current_scope = nullptr;
// Asked every few thousand virtual-machine steps: often enough to stop within milliseconds, rarely
// enough to cost nothing measurable.
constexpr int kProgressSteps = 4096;
// Looks at the scope of the thread running the statement, not of the one that opened the
// connection: a connection may outlive its scope (a pooled reader) and is then stopped by nothing.
int stop_when_scope_says(void*) { return current_scope && current_scope->stopped() ? 1 : 0; }
}  // namespace

StopScope::StopScope(std::function<bool()> stop, int value_limit)
    : stop_(std::move(stop)), value_limit_(value_limit) {
  current_scope = this;
}

StopScope::~StopScope() { current_scope = nullptr; }

StopScope* StopScope::current() { return current_scope; }

void StopScope::watch(sqlite3* handle) {
  sqlite3_progress_handler(handle, kProgressSteps, stop_when_scope_says, nullptr);
  // The cap belongs to the connection and stays on it after the scope ends.
  if (current_scope && current_scope->value_limit_ > 0)
    sqlite3_limit(handle, SQLITE_LIMIT_LENGTH, current_scope->value_limit_);
}

Deadline::Deadline(Connection& db, std::chrono::steady_clock::time_point until)
    : handle_(db.handle()), until_(until) {
  sqlite3_progress_handler(
      handle_, kProgressSteps,
      [](void* self) -> int {
        // This handler displaced the scope's, so it has to ask the scope too.
        return static_cast<Deadline*>(self)->passed() || stop_when_scope_says(nullptr);
      },
      this);
}

Deadline::~Deadline() {
  // The handler holds a pointer to this object and must be replaced before it goes.
  if (current_scope) {
    StopScope::watch(handle_);
  } else {
    sqlite3_progress_handler(handle_, 0, nullptr, nullptr);
  }
}

Transaction::Transaction(Connection& db, Kind kind) : db_(db) {
  db_.exec(kind == Kind::Immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
}

Transaction::~Transaction() {
  // Calls SQLite directly because exec() would throw from a destructor.
  if (open_) sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit() {
  db_.exec("COMMIT");
  // Reached only if COMMIT succeeded; after a throw the destructor still rolls back.
  open_ = false;
}

Savepoint::Savepoint(Connection& db, std::string name) : db_(db), name_(std::move(name)) {
  db_.exec("SAVEPOINT \"" + name_ + "\"");
}

Savepoint::~Savepoint() {
  if (!open_) return;
  // ROLLBACK TO undoes the changes but leaves the savepoint open, hence the RELEASE.
  std::string sql = "ROLLBACK TO \"" + name_ + "\"; RELEASE \"" + name_ + "\"";
  sqlite3_exec(db_.handle(), sql.c_str(), nullptr, nullptr, nullptr);
}

void Savepoint::commit() {
  db_.exec("RELEASE \"" + name_ + "\"");
  open_ = false;
}

bool table_exists(Connection& db, std::string_view table) {
  // The name is compared case-sensitively, and sqlite_master doesn't list temporary tables.
  return query_int(db, "SELECT 1 FROM sqlite_master WHERE type IN ('table','view') AND name=?1", table)
      .has_value();
}

bool column_exists(Connection& db, std::string_view table, std::string_view column) {
  return query_int(db, "SELECT 1 FROM pragma_table_info(?1) WHERE name=?2", table, column).has_value();
}

}  // namespace lumora::db
