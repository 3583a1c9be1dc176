// Background jobs give way while a command writes; once the command's statements have ended, a job's
// next statement must not wait for it any more.
#include "catalog/write_lock_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "catalog/database.h"
#include "testing/temp_dir.h"

namespace lumora {
namespace {

// How long a job's autocommit statement on its own connection waits before it runs.
double job_statement_seconds(const std::string& path) {
  double seconds = 0;
  std::thread job([&] {
    db::BackgroundWork work("test job");
    auto db = std::move(open_database(path)).value();
    auto start = std::chrono::steady_clock::now();
    db.exec("SELECT 1");
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  });
  job.join();
  return seconds;
}

// A foreign-key cascade runs inside the command's statement and is reported by SQLite as that
// statement beginning again; the statement still ends once.
TEST(WriteLockWatch, ACommandWhoseDeleteCascadedHoldsNoJobBackAfterwards) {
  testing::TempDir dir;
  std::string path = dir.file("catalog.sqlite3");
  auto db = std::move(open_database(path)).value();
  db.exec(
      "CREATE TABLE parent(id INTEGER PRIMARY KEY);"
      "CREATE TABLE child(parent_id INTEGER REFERENCES parent(id) ON DELETE CASCADE);"
      "CREATE TABLE other(parent_id INTEGER REFERENCES parent(id) ON DELETE SET NULL);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50)"
      "  INSERT INTO parent SELECT i FROM n;"
      "INSERT INTO child SELECT id FROM parent; INSERT INTO other SELECT id FROM parent;");
  db::execute(db, "DELETE FROM parent WHERE id <= ?1", 40);
  db.exec("BEGIN IMMEDIATE; DELETE FROM parent; COMMIT");
  EXPECT_EQ(db::query_int(db, "SELECT COUNT(*) FROM child").value(), 0);
  EXPECT_LT(job_statement_seconds(path), 0.5);
}

}  // namespace
}  // namespace lumora
