/*
 * Checks against real SQLite files how connections are opened, how file names sort, how competing
 * writers wait, how a pool hands connections out again and how transactions end. Each test works
 * in a temporary folder of its own, so no rows pass between tests. Opening and leasing return a
 * result to be tested or unwrapped, while statements and transactions throw Error. Block scopes
 * carry much of the meaning: their end gives back a lease, rolls back an uncommitted transaction
 * or closes a connection, and the checks after them depend on that.
 */
#include "catalog/database.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "testing/temp_dir.h"

namespace lumora {
namespace {

using testing::TempDir;

TEST(OpenDatabase, CreatesMissingFileWithSettings) {
  TempDir dir;
  std::string path = dir.file("new.sqlite3");
  auto db = open_database(path);
  ASSERT_TRUE(db.ok()) << db.error_message();
  EXPECT_TRUE(std::filesystem::exists(path));
  // SQLite keeps these three settings per connection, not in the file, so they have to be applied
  // at every open.
  EXPECT_EQ(db::query_int(*db, "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(db::query_int(*db, "PRAGMA synchronous"), 1);  // NORMAL
  EXPECT_EQ(db::query_int(*db, "PRAGMA busy_timeout"), 5000);
  EXPECT_EQ(db::query_int(*db, "SELECT COUNT(*) FROM sqlite_master"), 0);
}

TEST(OpenDatabase, ReportsLibraryErrors) {
  TempDir dir;
  auto missing_folder = open_database(dir.file("no/such/folder/x.sqlite3"));
  ASSERT_FALSE(missing_folder.ok());
  EXPECT_EQ(missing_folder.error_message(), "unable to open database file");

  // The explicit length 3 keeps the nul inside the string; built from the literal alone it would
  // end after "a".
  auto with_nul = open_database(std::string("a\0b", 3));
  ASSERT_FALSE(with_nul.ok());
  EXPECT_NE(with_nul.error_message().find("nul byte"), std::string::npos);

  // The file must have content: SQLite takes an empty file for a new database, and the error would
  // never come.
  std::string not_db = dir.write("text.sqlite3", std::string(4096, 'x'));
  auto garbage = open_database(not_db);
  // Opening succeeds lazily or fails on the first statement with SQLite's text.
  if (garbage.ok()) {
    EXPECT_THROW(db::query_int(*garbage, "SELECT COUNT(*) FROM sqlite_master"), Error);
  } else {
    EXPECT_EQ(garbage.error_message(), "file is not a database");
  }
}

TEST(NaturalFilenameCollation, OrdersByInSqlIncludingInvalidUtf8) {
  TempDir dir;
  auto db = open_database(dir.file("c.sqlite3")).value();
  db.exec("CREATE TABLE t(name TEXT)");
  db::Statement insert(db, "INSERT INTO t(name) VALUES(?1)");
  // The literal is split because a hex escape takes in every hex digit that follows, so the 1
  // would become part of \xff.
  const std::vector<std::string> names = {"IMG_10.jpg",
                                          "img_2.JPG",
                                          "IMG_2.jpg",
                                          "Foto 10.jpg",
                                          "Foto 9.JPG",
                                          std::string("bad\xff"
                                                      "1.jpg"),
                                          "bad2.jpg",
                                          ""};
  for (const auto& n : names) {
    insert.bind(1, n);
    insert.run();
    // SQLite refuses new bindings on a statement that has been stepped and not reset.
    insert.reset();
  }
  db.exec("CREATE INDEX t_name ON t(name COLLATE NATURAL_FILENAME)");
  std::vector<std::string> sorted;
  db::Statement q(db, "SELECT name FROM t ORDER BY name COLLATE NATURAL_FILENAME");
  while (q.step()) sorted.push_back(q.text(0));
  // Digit runs compare by value, so 9 comes before 10 although the byte '9' is greater than '1'.
  // IMG_2.jpg and img_2.JPG differ only in case and still have a fixed order. The second was
  // inserted first, so the order here comes from the collation and not from the row ids.
  const std::vector<std::string> expected = {"",
                                             "bad2.jpg",
                                             std::string("bad\xff"
                                                         "1.jpg"),
                                             "Foto 9.JPG",
                                             "Foto 10.jpg",
                                             "IMG_2.jpg",
                                             "img_2.JPG",
                                             "IMG_10.jpg"};
  EXPECT_EQ(sorted, expected);
  // Names that differ only in case sort next to each other but must not count as equal, or a
  // comparison in SQL would merge two files.
  EXPECT_EQ(db::query_int(db, "SELECT 'Foto.jpg' = 'foto.jpg' COLLATE NATURAL_FILENAME"), 0);
  // The check walks the index with the collation and would report entries whose order disagrees
  // with it.
  EXPECT_EQ(db::query_text(db, "PRAGMA integrity_check"), "ok");
}

// A writer waits for another connection's immediate transaction for up to five seconds.
TEST(BusyTimeout, ArbitratesCompetingImmediateTransactions) {
  TempDir dir;
  std::string path = dir.file("busy.sqlite3");
  auto first = open_database(path).value();
  first.exec("PRAGMA journal_mode=WAL; CREATE TABLE t(v INTEGER)");

  {
    // The write lock is taken here, before the thread starts, so the second connection is sure to
    // meet it.
    auto holder = std::make_unique<db::Transaction>(first);
    db::execute(first, "INSERT INTO t VALUES(1)");
    std::thread release([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(600));
      holder->commit();
    });
    auto second = open_database(path).value();
    // The clock starts after the second open, which already uses up part of the 600 ms. If that
    // takes 40 ms, about 560 ms of waiting remain, still above the bound of 500; a begin that did
    // not wait would measure close to zero.
    auto start = std::chrono::steady_clock::now();
    db::Transaction tx(second);
    db::execute(second, "INSERT INTO t VALUES(2)");
    tx.commit();
    auto waited = std::chrono::steady_clock::now() - start;
    // The thread uses holder by reference, so it has to end before the block does.
    release.join();
    EXPECT_GE(waited, std::chrono::milliseconds(500));
    EXPECT_EQ(db::query_int(second, "SELECT COUNT(*) FROM t"), 2);
  }

  // Held longer than the timeout: the second writer fails with SQLite's busy error.
  db::Transaction long_holder(first);
  db::execute(first, "INSERT INTO t VALUES(3)");
  auto second = open_database(path).value();
  second.exec("PRAGMA busy_timeout=300");  // the same mechanism, shortened to keep the test quick
  try {
    // The error has to come from the begin itself. A deferred transaction would start without the
    // lock and reach the FAIL below.
    db::Transaction tx(second);
    FAIL() << "expected the busy error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "database is locked");
  }
}

// Many connections opened at once while others write: every open waits instead of failing.
TEST(BusyTimeout, ConcurrentOpensDuringWritesAllSucceed) {
  TempDir dir;
  std::string path = dir.file("race.sqlite3");
  {
    // Closing the last connection removes the write-ahead log, so the threads also compete to
    // create it again.
    auto db = open_database(path).value();
    db.exec("PRAGMA journal_mode=WAL; CREATE TABLE t(v INTEGER)");
  }
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 32; ++i) {
    // The counter is copied; by reference the threads would read it while the loop changes it.
    threads.emplace_back([&, i] {
      // An exception leaving a thread function ends the whole process, so errors are counted
      // instead.
      try {
        auto db = open_database(path).value();
        db::Transaction tx(db);
        db::execute(db, "INSERT INTO t VALUES(?1)", i);
        tx.commit();
      } catch (const Error&) {
        ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  auto db = open_database(path).value();
  EXPECT_EQ(db::query_int(db, "SELECT COUNT(*) FROM t"), 32);
}

// A catalogue with one value in table t, closed again.
void write_value_file(const std::string& path, int value) {
  auto db = open_database(path).value();
  // Works on an existing file too: the table is kept and emptied, so a second call with 2 leaves
  // the single row 2.
  db.exec("PRAGMA journal_mode=WAL; CREATE TABLE IF NOT EXISTS t(v INTEGER); DELETE FROM t");
  db::execute(db, "INSERT INTO t VALUES(?1)", value);
}

TEST(ConnectionPool, ReusesIdleConnectionsUpToItsCapacityAndSeesEveryCommit) {
  TempDir dir;
  std::string path = dir.file("pool.sqlite3");
  write_value_file(path, 1);
  ConnectionPool pool(2);
  sqlite3* first = nullptr;
  {
    auto lease = pool.lease(path).value();
    first = lease->handle();
    EXPECT_EQ(db::query_int(*lease, "SELECT v FROM t"), 1);
  }
  write_value_file(path, 2);  // committed by another connection between two commands
  {
    auto lease = pool.lease(path).value();
    EXPECT_EQ(lease->handle(), first);
    EXPECT_EQ(db::query_int(*lease, "SELECT v FROM t"), 2);
    EXPECT_EQ(db::query_int(*lease, "PRAGMA busy_timeout"), 5000);
    EXPECT_EQ(db::query_int(*lease, "PRAGMA foreign_keys"), 1);
    // Held at the same time: another connection, never the same one twice.
    auto second = pool.lease(path).value();
    // A third lease succeeds with a capacity of 2: the limit applies to connections kept idle, not
    // to those in use. Of the three given back below, one is closed.
    auto third = pool.lease(path).value();
    EXPECT_NE(second->handle(), first);
    EXPECT_NE(third->handle(), second->handle());
  }
  EXPECT_EQ(pool.idle_count(), 2u);
}

TEST(ConnectionPool, ConnectionsLeftInAnUnusualStateAreClosedNotReused) {
  TempDir dir;
  std::string path = dir.file("pool.sqlite3");
  write_value_file(path, 1);
  write_value_file(dir.file("other.sqlite3"), 9);
  ConnectionPool pool;
  const std::vector<std::pair<std::string, std::string>> leftovers = {
      {"open transaction", "BEGIN; SELECT * FROM t"},
      {"attached database", "ATTACH DATABASE '" + dir.file("other.sqlite3") + "' AS other"},
      {"foreign keys off", "PRAGMA foreign_keys=OFF"},
  };
  for (const auto& [label, sql] : leftovers) {
    {
      // From the second round on, this takes the clean connection that next gave back, and
      // spoiling it brings the idle count down to 0 again.
      auto lease = pool.lease(path).value();
      lease->exec(sql);
    }
    EXPECT_EQ(pool.idle_count(), 0u) << label;
    auto next = pool.lease(path).value();
    EXPECT_TRUE(sqlite3_get_autocommit(next->handle())) << label;
    EXPECT_EQ(db::query_int(*next, "PRAGMA foreign_keys"), 1) << label;
    // Index 0 is main and 1 is temp, so a name at 2 would mean a database is still attached.
    EXPECT_EQ(sqlite3_db_name(next->handle(), 2), nullptr) << label;
  }
}

// A catalogue replaced by renaming another file over it: the pooled connections still hold the old
// file, and none of them may serve the next command.
TEST(ConnectionPool, AFileReplacedUnderThePathOrAClearIsNeverReadThroughOldConnections) {
  TempDir dir;
  std::string path = dir.file("catalog.sqlite3");
  write_value_file(path, 1);
  ConnectionPool pool;
  { EXPECT_EQ(db::query_int(*pool.lease(path).value(), "SELECT v FROM t"), 1); }
  // Without an idle connection to the old file the replacement below would prove nothing.
  ASSERT_EQ(pool.idle_count(), 1u);

  std::string replacement = dir.file("replacement.sqlite3");
  // The helper closes its connection, which moves the row from the write-ahead log into the file;
  // the rename carries only that file.
  write_value_file(replacement, 2);
  std::filesystem::rename(replacement, path);
  {
    auto lease = pool.lease(path).value();
    EXPECT_EQ(db::query_int(*lease, "SELECT v FROM t"), 2);
    db::execute(*lease, "UPDATE t SET v=3");
  }
  auto check = open_database(path).value();
  EXPECT_EQ(db::query_int(check, "SELECT v FROM t"), 3) << "written to the new file";

  // A connection leased across a clear goes back closed.
  auto held = pool.lease(path).value();
  // The leased connection is not among the idle ones, so the count right after the clear says
  // nothing about it. The telling check is the later one, once held has been moved into a block
  // and given back.
  pool.clear();
  EXPECT_EQ(pool.idle_count(), 0u);
  { auto moved = std::move(held); }
  EXPECT_EQ(pool.idle_count(), 0u);

  // Another path, and a missing file (created by the open, as open_database does).
  std::string elsewhere = dir.file("woanders.sqlite3");
  // The values 5 and 3 tell the files apart, so a connection handed out for the wrong path would
  // show.
  write_value_file(elsewhere, 5);
  { EXPECT_EQ(db::query_int(*pool.lease(elsewhere).value(), "SELECT v FROM t"), 5); }
  { EXPECT_EQ(db::query_int(*pool.lease(path).value(), "SELECT v FROM t"), 3); }
  std::string fresh = dir.file("neu.sqlite3");
  { EXPECT_EQ(db::query_int(*pool.lease(fresh).value(), "SELECT COUNT(*) FROM sqlite_master"), 0); }
  EXPECT_TRUE(std::filesystem::exists(fresh));
  EXPECT_EQ(pool.lease(dir.file("no/such/folder/x.sqlite3")).error_message(), "unable to open database file");
}

// Pooled connections keep their prepared statements; what a command left in one (a half-read result,
// bound values, a schema it was prepared against) must never reach the next command.
TEST(ConnectionPool, ReusedStatementsCarryNothingFromOneCommandToTheNext) {
  TempDir dir;
  std::string path = dir.file("pool.sqlite3");
  write_value_file(path, 1);
  // With room for one idle connection, each lease below gets the same one back.
  ConnectionPool pool(1);
  const std::string at_least = "SELECT v FROM t WHERE v >= ?1";
  sqlite3_stmt* prepared = nullptr;
  {
    auto lease = pool.lease(path).value();
    // Declared after the lease, the statement is destroyed first and so is released before its
    // connection returns to the pool.
    db::Statement s(*lease, at_least);
    s.bind(1, 0);
    ASSERT_TRUE(s.step());  // left half-read: its read snapshot must end with it
    prepared = s.handle();
  }
  write_value_file(path, 2);
  {
    auto lease = pool.lease(path).value();
    {
      db::Statement s(*lease, at_least);
      EXPECT_EQ(s.handle(), prepared) << "prepared once";
      // An unbound parameter is NULL and v >= NULL matches no row, while a leftover 0 would match
      // the 2.
      EXPECT_FALSE(s.step()) << "the earlier bound value is gone";
    }
    db::Statement s(*lease, at_least);
    s.bind(1, 0);
    ASSERT_TRUE(s.step());
    EXPECT_EQ(s.int64(0), 2) << "the commit made between the commands is seen";
    // The same text twice at once: the second is a statement of its own.
    db::Statement nested(*lease, at_least);
    EXPECT_NE(nested.handle(), s.handle());
    // Leaves a statement prepared for one column, which the rounds after the ALTER TABLE then
    // meet.
    db::Statement all(*lease, "SELECT * FROM t");
    EXPECT_EQ(all.column_count(), 1);
  }
  {
    auto other = open_database(path).value();
    other.exec("ALTER TABLE t ADD COLUMN w INTEGER DEFAULT 7");
  }
  // The first round meets the outdated statement, the second the one the first round left behind.
  for (int round = 0; round < 2; ++round) {
    auto lease = pool.lease(path).value();
    db::Statement s(*lease, "SELECT * FROM t");
    ASSERT_TRUE(s.step());
    EXPECT_EQ(s.column_count(), 2) << "prepared again for the changed table, round " << round;
    EXPECT_EQ(s.int64(1), 7);
  }
  EXPECT_EQ(pool.idle_count(), 1u);

  // A connection of its own keeps nothing: each statement is prepared and finalized.
  auto own = open_database(path).value();
  { db::Statement s(own, at_least); }
  // Asked with null, SQLite returns the connection's first open statement; null back means there
  // is none.
  EXPECT_EQ(sqlite3_next_stmt(own.handle(), nullptr), nullptr);
}

TEST(Transaction, RollsBackUnlessCommitted) {
  TempDir dir;
  auto db = open_database(dir.file("tx.sqlite3")).value();
  db.exec("CREATE TABLE t(v INTEGER)");
  {
    db::Transaction tx(db);
    db::execute(db, "INSERT INTO t VALUES(1)");
  }
  // Counted on the same connection, which would see its own pending insert, so 0 means it was
  // rolled back.
  EXPECT_EQ(db::query_int(db, "SELECT COUNT(*) FROM t"), 0);
  {
    // Outside a transaction SQLite lets a savepoint start one of its own.
    db::Savepoint sp(db, "step");
    db::execute(db, "INSERT INTO t VALUES(1)");
  }
  EXPECT_EQ(db::query_int(db, "SELECT COUNT(*) FROM t"), 0);
  {
    // A begin fails inside an open transaction, so this also shows that the savepoint left none
    // behind.
    db::Transaction tx(db);
    db::execute(db, "INSERT INTO t VALUES(?1)", 7);
    tx.commit();
  }
  EXPECT_EQ(db::query_int(db, "SELECT v FROM t"), 7);
}

}  // namespace
}  // namespace lumora
