#include "catalog/database.h"

#include <filesystem>

#include <string>

#include "catalog/write_lock_watch.h"
#include "core/natural_order.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/utf8.h"
#include "platform/files.h"

namespace lumora {
namespace {

constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
static_assert(kOpenFlags == 0x8046);
constexpr int kReadOnlyFlags = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

// Enough for every statement the reading commands make for one scope and order at a time.
constexpr std::size_t kCachedStatements = 32;

// Pooled readers map the catalogue file instead of copying each page into their own cache: a first
// page's rows lie scattered over the file, and a count or the statistics walk a whole index, so the
// copies and their system calls were most of the time. Writers keep reading through their cache.
constexpr const char* kReaderMapSize = "PRAGMA mmap_size=2147418112";

int natural_filename_collation(void*, int len_a, const void* a, int len_b, const void* b) {
  return natural_filename_collate(
      std::string_view(static_cast<const char*>(a), static_cast<std::size_t>(len_a)),
      std::string_view(static_cast<const char*>(b), static_cast<std::size_t>(len_b)));
}

// folder_of(path): the folder that holds the item at `path` (see folder_of_item), or NULL when it lies
// in none. The folder counts' triggers of files made before they were written in plain SQL call it,
// until the file's upgrade makes them again.
void folder_of_function(sqlite3_context* context, int, sqlite3_value** argv) {
  auto raw = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  if (!raw) return sqlite3_result_null(context);
  auto folder = folder_of_item(std::string_view(raw, static_cast<std::size_t>(sqlite3_value_bytes(argv[0]))));
  if (!folder) return sqlite3_result_null(context);
  sqlite3_result_text(context, folder->data(), static_cast<int>(folder->size()), SQLITE_TRANSIENT);
}

// The one way a catalogue file is opened: `name` (the path or a file: URI for it) with `flags`, then
// the busy timeout and our collation. The error is SQLite's own text.
Result<db::Connection> open_connection(std::string_view path, const std::string& name, int flags) {
  if (path.find('\0') != std::string_view::npos) {
    return Result<db::Connection>::failure("nul byte found in provided data at position: " +
                                           std::to_string(path.find('\0')));
  }
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(name.c_str(), &raw, flags, nullptr);
  db::Connection conn(raw);
  if (rc != SQLITE_OK) {
    std::string message = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    return Result<db::Connection>::failure(message);
  }
  // The pragma batch of a writer already reads the file; without the timeout in force before it,
  // openers racing a writer fail at once with "database is locked" instead of waiting their turn.
  sqlite3_busy_timeout(raw, 5000);
  if (register_natural_filename_collation(raw) != SQLITE_OK || register_folder_function(raw) != SQLITE_OK) {
    return Result<db::Connection>::failure(sqlite3_errmsg(raw));
  }
  if (db::StopScope::current()) db::StopScope::watch(raw);
  return conn;
}

}  // namespace

int natural_filename_collate(std::string_view a, std::string_view b) {
  // Valid text is compared in place; only broken bytes pay for a repaired copy.
  if (is_valid_utf8(a) && is_valid_utf8(b)) return natural_filename_cmp(a, b);
  std::string ra = to_utf8_lossy(a), rb = to_utf8_lossy(b);
  return natural_filename_cmp(ra, rb);
}

int register_natural_filename_collation(sqlite3* handle) {
  return sqlite3_create_collation_v2(handle, "NATURAL_FILENAME", SQLITE_UTF8, nullptr,
                                     natural_filename_collation, nullptr);
}

int register_folder_function(sqlite3* handle) {
  return sqlite3_create_function_v2(handle, "folder_of", 1,
                                    SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                    folder_of_function, nullptr, nullptr, nullptr);
}

Result<db::Connection> open_database(std::string_view path) {
  auto conn = open_connection(path, std::string(path), kOpenFlags);
  if (!conn) return conn;
  try {
    conn->exec("PRAGMA foreign_keys=ON; PRAGMA synchronous=NORMAL; PRAGMA busy_timeout=5000;");
  } catch (const Error& e) {
    return e;
  }
  // Background jobs make way for the commands' writes.
  db::install_write_lock_hooks(conn->handle());
  return conn;
}

std::string sqlite_read_only_uri(std::string_view path) {
  std::string absolute(path);
  if (!absolute.starts_with('/')) {
    std::error_code ec;
    auto made = std::filesystem::absolute(std::filesystem::path(absolute), ec);
    if (!ec) absolute = made.string();
  }
  return "file:" +
         percent_encode(absolute,
                        [](unsigned char c) { return c != '%' && c != '?' && c != '#' && c >= 0x20; }) +
         "?mode=ro";
}

Result<db::Connection> open_database_read_only(std::string_view path) {
  return open_connection(path, sqlite_read_only_uri(path), kReadOnlyFlags);
}

Result<db::Connection> open_database_untouched(std::string_view path) {
  std::string uri = sqlite_read_only_uri(path);
  // Without a "-wal" file the main file holds every page, and "immutable" keeps SQLite from
  // creating "-wal" and "-shm" files beside it.
  if (path.find('\0') == std::string_view::npos && !platform::exists(std::string(path) + "-wal")) {
    uri += "&immutable=1";
  }
  return open_connection(path, uri, kReadOnlyFlags);
}

PooledConnection::PooledConnection(PooledConnection&& other) noexcept
    : pool_(other.pool_), connection_(std::move(other.connection_)), generation_(other.generation_) {
  other.pool_ = nullptr;
}

PooledConnection::~PooledConnection() {
  if (pool_ && connection_) pool_->give_back(std::move(connection_), generation_);
}

Result<PooledConnection> ConnectionPool::lease(std::string_view path) {
  std::uint64_t generation = 0;
  std::vector<db::Connection> stale;  // closed after the lock is released
  {
    std::lock_guard lock(mutex_);
    std::string c_path(path);
    std::optional<platform::FileStatus> info;
    if (path.find('\0') == std::string_view::npos) info = platform::file_status(c_path);
    bool present = info.has_value();
    if (!present || c_path != path_ || info->device != device_ || info->inode != inode_) {
      // Another file than the one the idle connections belong to.
      stale.swap(idle_);
      ++generation_;
      path_ = present ? c_path : std::string();
      device_ = present ? info->device : 0;
      inode_ = present ? info->inode : 0;
    }
    generation = generation_;
    if (!idle_.empty()) {
      db::Connection connection = std::move(idle_.back());
      idle_.pop_back();
      return PooledConnection(this, std::move(connection), generation);
    }
  }
  auto opened = open_database(path);
  if (!opened) return opened.error();
  // A pooled connection serves the same few queries again and again: each is prepared once.
  opened->enable_statement_cache(kCachedStatements);
  try {
    opened->exec(kReaderMapSize);
  } catch (const Error& e) {
    return e;
  }
  return PooledConnection(this, std::move(*opened), generation);
}

void ConnectionPool::give_back(db::Connection connection, std::uint64_t generation) {
  // A connection left inside a transaction or with another database attached is not what the next
  // command expects: it is closed, not kept.
  sqlite3* handle = connection.handle();
  int foreign_keys = 0;
  sqlite3_db_config(handle, SQLITE_DBCONFIG_ENABLE_FKEY, -1, &foreign_keys);
  bool clean = sqlite3_get_autocommit(handle) && sqlite3_db_name(handle, 2) == nullptr && foreign_keys == 1 &&
               connection.statements_in_use() == 0;
  std::lock_guard lock(mutex_);
  if (clean && generation == generation_ && !path_.empty() && idle_.size() < capacity_) {
    idle_.push_back(std::move(connection));
  }
  // Otherwise `connection` closes here, outside any other thread's use.
}

void ConnectionPool::clear() {
  std::vector<db::Connection> dropped;
  std::lock_guard lock(mutex_);
  dropped.swap(idle_);
  ++generation_;
  path_.clear();
}

std::size_t ConnectionPool::idle_count() const {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

}  // namespace lumora
