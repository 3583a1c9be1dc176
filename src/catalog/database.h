// Catalogue connections. Jobs and writing commands open their own with open_database and drop it when
// done; reading commands lease one from the catalogue's ConnectionPool, which keeps a few open between
// commands so a page of the grid does not pay for opening the file and parsing its schema each time.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/sqlite.h"
#include "core/result.h"

namespace lumora {

// Opens (creating if missing) a catalogue file with our settings: read-write, URI names, no
// per-connection mutex, the NATURAL_FILENAME collation, foreign keys on, synchronous NORMAL and a
// five-second busy timeout. The error is SQLite's own text.
Result<db::Connection> open_database(std::string_view path);

// A file: URI naming `path` for read-only use ("file:…?mode=ro"), with "%", "?" and "#" escaped so that
// no part of the path is read as URI syntax. For files that are not ours: a read-only connection never
// rolls back a journal, checkpoints a log or writes anything else into them.
std::string sqlite_read_only_uri(std::string_view path);

// Opens a catalogue file of someone else's read-only through that URI, with our collation and busy
// timeout. The error is SQLite's own text.
Result<db::Connection> open_database_read_only(std::string_view path);

// The same for a look that changes nothing on disk (a catalogue shown before it is chosen): without a
// "-wal" file beside it the file is opened as immutable, so SQLite creates no "-wal" or "-shm" file.
Result<db::Connection> open_database_untouched(std::string_view path);

// The comparison NATURAL_FILENAME makes for SQLite: natural_filename_cmp of the two values, each read
// with invalid UTF-8 replaced by U+FFFD.
int natural_filename_collate(std::string_view a, std::string_view b);

// Registers NATURAL_FILENAME on a connection opened elsewhere (such as a raw benchmark connection).
int register_natural_filename_collation(sqlite3* handle);

// Registers folder_of(path), which the folder counts' triggers call, on a connection opened elsewhere.
int register_folder_function(sqlite3* handle);

class ConnectionPool;

// A connection of a pool, used by one thread at a time; goes back to its pool when dropped. Each
// command still runs its own statements and transactions on it: between leases it holds no
// transaction and no lock, so every lease reads the catalogue as last committed.
class PooledConnection {
 public:
  PooledConnection(PooledConnection&& other) noexcept;
  PooledConnection& operator=(PooledConnection&&) = delete;
  PooledConnection(const PooledConnection&) = delete;
  ~PooledConnection();

  db::Connection& operator*() { return connection_; }
  db::Connection* operator->() { return &connection_; }

 private:
  friend class ConnectionPool;
  PooledConnection(ConnectionPool* pool, db::Connection connection, std::uint64_t generation)
      : pool_(pool), connection_(std::move(connection)), generation_(generation) {}
  ConnectionPool* pool_;
  db::Connection connection_;
  std::uint64_t generation_;
};

// Read connections to one catalogue file, opened by open_database (same flags, collation and pragmas)
// when none is idle and kept up to `capacity` idle ones. Never blocks: a lease beyond the idle ones
// opens another connection. The file is recognised by device and inode: once the path names another
// file (a catalogue replaced by a rename) or another path is asked for, the connections of the old
// file are dropped instead of reused, so nothing reads or writes a file that is no longer the catalogue.
class ConnectionPool {
 public:
  explicit ConnectionPool(std::size_t capacity = 4) : capacity_(capacity) {}
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // A connection to the catalogue at `path`; the error is open_database's text.
  Result<PooledConnection> lease(std::string_view path);

  // Drops every idle connection; those leased now are closed when they come back. For a catalogue
  // switch.
  void clear();

  std::size_t idle_count() const;

 private:
  friend class PooledConnection;
  void give_back(db::Connection connection, std::uint64_t generation);

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::string path_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  std::uint64_t generation_ = 0;
  std::vector<db::Connection> idle_;
};

}  // namespace lumora
