#include "catalog/database.h"

#include <string>

#include "core/natural_order.h"
#include "core/utf8.h"

namespace lumora {
namespace {

constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
static_assert(kOpenFlags == 0x8046);

int natural_filename_collation(void*, int len_a, const void* a, int len_b, const void* b) {
  std::string_view va(static_cast<const char*>(a), static_cast<std::size_t>(len_a));
  std::string_view vb(static_cast<const char*>(b), static_cast<std::size_t>(len_b));
  // Valid text is compared in place; only broken bytes pay for a repaired copy.
  if (is_valid_utf8(va) && is_valid_utf8(vb)) return natural_filename_cmp(va, vb);
  std::string ra = to_utf8_lossy(va), rb = to_utf8_lossy(vb);
  return natural_filename_cmp(ra, rb);
}

}  // namespace

int register_natural_filename_collation(sqlite3* handle) {
  return sqlite3_create_collation_v2(handle, "NATURAL_FILENAME", SQLITE_UTF8, nullptr,
                                     natural_filename_collation, nullptr);
}

Result<db::Connection> open_database(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) {
    return Result<db::Connection>::failure("nul byte found in provided data at position: " +
                                           std::to_string(path.find('\0')));
  }
  std::string c_path(path);
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(c_path.c_str(), &raw, kOpenFlags, nullptr);
  db::Connection conn(raw);
  if (rc != SQLITE_OK) {
    std::string message = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    return Result<db::Connection>::failure(message);
  }
  // The pragma batch below already reads the file; without the timeout in force before it, openers
  // racing a writer fail at once with "database is locked" instead of waiting their turn.
  sqlite3_busy_timeout(raw, 5000);
  if (register_natural_filename_collation(raw) != SQLITE_OK) {
    return Result<db::Connection>::failure(sqlite3_errmsg(raw));
  }
  try {
    conn.exec("PRAGMA foreign_keys=ON; PRAGMA synchronous=NORMAL; PRAGMA busy_timeout=5000;");
  } catch (const Error& e) {
    return e;
  }
  return conn;
}

}  // namespace lumora
