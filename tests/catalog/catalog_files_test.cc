/*
 * Checks copying, installing, checkpointing and removing SQLite catalogue files, along with the
 * file names made for them and the test for whether a path means the active file. Much of it turns
 * on the write-ahead log: committed rows may exist only in the "-wal" file beside the database, so
 * tests hold connections open or switch automatic checkpoints off to keep them there. The crash
 * tests repeat a save or an install in a forked child that kills itself at a named step, and the
 * parent then opens what is left on disk.
 */
#include "catalog/catalog_files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "catalog/catalog_save.h"
#include "catalog/catalog_state.h"
#include "catalog/schema.h"
#include "catalog_files_support.h"
#include "framework/headless_runtime.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using lumora::testing::CatalogFixture;
using lumora::testing::count_rows;
using lumora::testing::exists;
using lumora::testing::insert_asset;
using lumora::testing::integrity;
using lumora::testing::meta_of;

// GoogleTest builds a new fixture object for each test, so every test starts with its own empty
// active catalogue. The path from `file` need not exist yet.
class CatalogFilesTest : public ::testing::Test {
 protected:
  CatalogFixture f;
  std::string active() const { return f.state->db_path; }
  std::string file(const std::string& name) const { return f.dir.file(name); }
};

TEST_F(CatalogFilesTest, CopyTakesWhatIsStillOnlyInTheLogAndLeavesNoLogBeside) {
  auto writer = f.open();
  // Without automatic checkpoints, commits stay in the log until something folds it in explicitly
  // or the last connection closes.
  writer.exec("PRAGMA wal_autocheckpoint=0");
  insert_asset(writer, {{"path", "/media/a.jpg"}});
  insert_asset(writer, {{"path", "/media/b.jpg"}});
  // The writer stays open, so both rows live only in the active file's log.
  ASSERT_GT(fs::file_size(active() + "-wal"), 0u);

  std::string target = file("Kopie.sqlite3");
  ASSERT_TRUE(copy_catalog_into(active(), target));
  EXPECT_EQ(count_rows(target, "SELECT COUNT(*) FROM assets"), 2);
  // Passes when the log is absent and also when it is there but empty, since an empty log holds no
  // rows the main file lacks.
  EXPECT_FALSE(exists(target + "-wal") && fs::file_size(target + "-wal") > 0);
  EXPECT_EQ(integrity(target), "ok");

  // A later copy replaces the earlier one whole.
  insert_asset(writer, {{"path", "/media/c.jpg"}});
  // The writer is still open, so the third row too is only in the log, and the target now exists
  // already.
  ASSERT_TRUE(copy_catalog_into(active(), target));
  EXPECT_EQ(count_rows(target, "SELECT COUNT(*) FROM assets"), 3);
  // Nothing but the copy is left in the folder: the temporary file went with the rename.
  for (const auto& name : lumora::testing::names_in(f.dir.path().string())) {
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
  }
}

TEST_F(CatalogFilesTest, FailedCopyLeavesTheTargetAsItWas) {
  std::string broken = lumora::testing::TempDir().file("none");  // a folder that no longer exists
  std::string target = f.dir.write("Alt.sqlite3", "previous content");
  // The text has no SQLite header, so the failure comes from the source while the target's folder
  // is in order.
  std::string not_a_catalogue = f.dir.write("text.sqlite3", "this is not a database file at all, just text");
  auto failed = copy_catalog_into(not_a_catalogue, target);
  EXPECT_FALSE(failed);
  EXPECT_EQ(lumora::testing::read_bytes(target), "previous content");
  // The reverse case: a good source, but a target folder that is gone.
  EXPECT_FALSE(copy_catalog_into(active(), broken + "/x.sqlite3"));
  for (const auto& name : lumora::testing::names_in(f.dir.path().string())) {
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
  }
}

TEST_F(CatalogFilesTest, CopyOfAnOlderCatalogueCarriesTheCurrentSchema) {
  std::string old_file = file("old.sqlite3");
  {
    // The inner scope closes the connection before the bytes are read, so `before` is the file at
    // rest.
    auto db = open_database(old_file).value();
    db.exec(
        "CREATE TABLE assets(id INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE, filename TEXT NOT NULL, "
        "extension TEXT NOT NULL, file_size INTEGER NOT NULL, modified_at INTEGER NOT NULL, width INTEGER, "
        "height INTEGER, thumb_path TEXT, imported_at INTEGER NOT NULL);"
        "INSERT INTO assets VALUES(1, '/m/a.jpg', 'a.jpg', 'jpg', 5, 1, NULL, NULL, NULL, 1);");
  }
  std::string before = lumora::testing::read_bytes(old_file);
  std::string target = file("new.sqlite3");
  ASSERT_TRUE(copy_catalog_into(old_file, target));
  // The schema is brought up to date in the copy; the source keeps its bytes.
  EXPECT_EQ(lumora::testing::read_bytes(old_file), before);
  // The old table has no asset_uuid column. A count of 1 therefore shows both that the column was
  // added and that the existing row was given a value.
  EXPECT_EQ(count_rows(target, "SELECT COUNT(*) FROM assets WHERE asset_uuid IS NOT NULL"), 1);
  EXPECT_TRUE(meta_of(target, "cache_id").has_value());
}

TEST_F(CatalogFilesTest, BlockedCheckpointIsAnErrorAndInstallThenTouchesNothing) {
  auto writer = f.open();
  writer.exec("PRAGMA wal_autocheckpoint=0");
  insert_asset(writer, {{"path", "/media/a.jpg"}});
  auto reader = f.open();
  // BEGIN alone takes no snapshot in SQLite; the first read does, so the SELECT is needed for the
  // block.
  reader.exec("BEGIN; SELECT COUNT(*) FROM assets;");  // holds a snapshot: the log cannot be folded
  // This row is committed after the reader's snapshot. Its log frames lie beyond what the reader
  // may see, so a checkpoint cannot finish while the reader's transaction is open.
  insert_asset(writer, {{"path", "/media/b.jpg"}});
  EXPECT_FALSE(checkpoint_catalog_wal(active()));

  std::string source = file("source.sqlite3");
  lumora::testing::new_catalog(source);
  // Taken after the failed checkpoint, so that a difference could come only from the install
  // attempt.
  std::string wal_before = lumora::testing::read_bytes(active() + "-wal");
  EXPECT_FALSE(install_catalog_file(active(), source));
  EXPECT_EQ(lumora::testing::read_bytes(active() + "-wal"), wal_before);
  // Ending the read transaction gives up the snapshot, and the same checkpoint call now succeeds.
  reader.exec("COMMIT");
  EXPECT_TRUE(checkpoint_catalog_wal(active()));
  // The log is cut to zero length but still exists, because connections to the file are still
  // open.
  EXPECT_EQ(fs::file_size(active() + "-wal"), 0u);
}

TEST_F(CatalogFilesTest, InstallReplacesTheContentAndLeavesNoStaleLog) {
  std::string source = file("catalog-new.tmp.sqlite3");
  {
    // Closed at the end of the scope, so the name is in the source file before the install reads
    // it.
    auto db = lumora::testing::new_catalog(source);
    set_catalog_meta(db, "name", "Neu");
  }
  // A stale log from elsewhere beside the target must not be replayed into the new content.
  std::string stale = file("stale.sqlite3");
  {
    auto db = lumora::testing::new_catalog(stale);
    db.exec("PRAGMA wal_autocheckpoint=0");
    insert_asset(db, {{"path", "/x.jpg"}});
    // The log has to be copied while `db` is open: closing the last connection would fold it into
    // stale.sqlite3 and delete it.
    fs::copy_file(stale + "-wal", active() + "-wal", fs::copy_options::overwrite_existing);
  }
  ASSERT_TRUE(install_catalog_file(active(), source));
  EXPECT_EQ(meta_of(active(), "name"), "Neu");
  // The stale log carries one inserted asset, so a count of 1 here would mean that it had been
  // replayed.
  EXPECT_EQ(count_rows(active(), "SELECT COUNT(*) FROM assets"), 0);
  EXPECT_EQ(integrity(active()), "ok");
  // Installing copies the source and does not move it; removing it is left to the caller.
  EXPECT_TRUE(exists(source));
}

TEST_F(CatalogFilesTest, RemoveTreatsAMissingFileAsDone) {
  EXPECT_TRUE(remove_catalog_file(file("none.sqlite3")));
  std::string sidecar = f.dir.write("x.sqlite3-wal", "w");
  std::string main = f.dir.write("x.sqlite3", "m");
  // Only the named path is deleted. A "-wal" file beside it stays, so a caller that wants it gone
  // must remove it separately.
  EXPECT_TRUE(remove_catalog_file(main));
  EXPECT_FALSE(exists(main));
  EXPECT_TRUE(exists(sidecar));
}

// Each character outside the plain set becomes one underscore, even when it takes several bytes in
// UTF-8, as with "ü". Dots, dashes and underscores are then cut from both ends, and a name with
// nothing left becomes "Katalog": "日本" turns into "__", then into nothing. Outer spaces go before
// that cut, so "Ä Urlaub" becomes "_ Urlaub" and then " Urlaub", keeping the space that the
// underscore had covered.
TEST(CatalogFileNameTest, KeepsOnlyPlainCharacters) {
  struct Case {
    const char* name;
    const char* expected;
  } cases[] = {
      {"Müller & Söhne", "M_ller _ S_hne"},
      {"-_.x._-", "x"},
      {"Fotos/Archiv: 2024", "Fotos_Archiv_ 2024"},
      {"...", "Katalog"},
      {"", "Katalog"},
      {"  Reise 2024  ", "Reise 2024"},
      {"Ä Urlaub", " Urlaub"},
      {"Urlaub?", "Urlaub"},
      {"a\tb", "a_b"},
      {"日本", "Katalog"},
  };
  for (const auto& c : cases) EXPECT_EQ(catalog_file_name(c.name), c.expected) << c.name;
}

TEST_F(CatalogFilesTest, ActiveFileIsRecognisedUnderEveryAlias) {
  std::string dir = f.dir.path().string();
  fs::create_symlink(active(), file("link.sqlite3"));
  // A hard link has a path of its own that resolves to nothing else, so comparing resolved paths
  // would miss it; the file's identity has to be compared.
  fs::create_hard_link(active(), file("hard.sqlite3"));
  fs::create_directory(file("sub"));
  // Leads from the subfolder back to its parent, so the active file and its sidecars can also be
  // reached through "sub/up".
  fs::create_directory_symlink(dir, file("sub/up"));
  for (const std::string& alias :
       {active(), dir + "//catalog.sqlite3", dir + "/./catalog.sqlite3/", file("link.sqlite3"),
        file("hard.sqlite3"), file("sub/../catalog.sqlite3"), file("sub/up/catalog.sqlite3"),
        active() + "-wal", file("sub/up/catalog.sqlite3-shm")}) {
    EXPECT_TRUE(is_active_catalog_file(active(), alias)) << alias;
  }
  // Near misses: another letter case, a shortened name, and the same file name in another folder.
  for (const std::string& other :
       {file("Catalog.sqlite3"), file("catalog.sqlite"), file("sub/catalog.sqlite3")}) {
    EXPECT_FALSE(is_active_catalog_file(active(), other)) << other;
  }
}

// The process is killed at each step of a save and of an install; what it leaves behind is checked
// from outside, as after a power cut.
class CatalogFileCrashTest : public CatalogFilesTest {
 protected:
  // Runs `work` in a child that stops itself with SIGKILL at `step`; true when it died there.
  template <class Work>
  bool killed_at(const std::string& step, Work&& work) {
    // The child inherits the fixture's paths but has its own memory, so the hook set there does
    // not reach the parent or later tests.
    pid_t pid = ::fork();
    if (pid == 0) {
      // SIGKILL cannot be caught and runs no destructors, so open connections and temporary files
      // stay exactly as they were at that step.
      set_catalog_file_step_hook([step](std::string_view reached) {
        if (reached == step) ::raise(SIGKILL);
      });
      // When the step is not reached, the child leaves through _exit. A normal return would run
      // the rest of the test and the fixture's cleanup a second time, in the folder it shares with
      // the parent.
      work();
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child that ran to its end gives false, so a step name that the code no longer reports
    // fails the test and does not pass unnoticed.
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }
};

TEST_F(CatalogFileCrashTest, SaveKilledAtAnyStepLeavesTheActiveCatalogueWhole) {
  for (const std::string step : {"copy-written", "copy-ready", "copy-placed"}) {
    SCOPED_TRACE(step);
    std::string target = file("Gesichert-" + step + ".sqlite3");
    // Counted anew in each round, since the row added by the previous child stays in the
    // catalogue.
    std::int64_t before = count_rows(active(), "SELECT COUNT(*) FROM assets");
    ASSERT_TRUE(killed_at(step, [&] {
      // Opened inside the child, because an SQLite connection must not be carried across a fork.
      auto db = open_database(active()).value();
      db.exec("PRAGMA wal_autocheckpoint=0");
      insert_asset(db, {{"path", "/media/" + step + ".jpg"}});
      (void)save_catalog_copy(active(), target);
    }));
    EXPECT_EQ(integrity(active()), "ok");
    // The child's row was committed before the save began, so it has to survive the kill; opening
    // the file recovers it from the log.
    EXPECT_EQ(count_rows(active(), "SELECT COUNT(*) FROM assets"), before + 1);
    // The target is either absent or a whole copy.
    if (exists(target)) {
      EXPECT_EQ(integrity(target), "ok");
    }
  }
}

TEST_F(CatalogFileCrashTest, ASaveAsKilledHalfWayLeavesNothingHiddenAfterTheNextStart) {
  const std::string data = file("daten");
  // The folder lies outside the app-data folder, so a start that looked only through its own data
  // would miss the remains.
  const fs::path chosen = f.dir.path() / "Dokumente";
  fs::create_directories(chosen);
  // A user's file that is also hidden and ends in .tmp; clearing by that pattern alone would
  // delete it.
  std::ofstream(chosen / ".eigene.tmp") << "des Benutzers";
  // Plays one app start: the runtime lives only for the duration of the call.
  auto start = [&] {
    framework::HeadlessRuntime app({data, data, data, data});
    ASSERT_TRUE(initialize_catalog_state(app));
  };
  auto hidden = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(chosen)) {
      std::string name = entry.path().filename().string();
      if (name.starts_with(".") && name != ".eigene.tmp") names.push_back(name);
    }
    return names;
  };
  start();
  const std::string active_path = data + "/catalog.sqlite3";
  for (const std::string step : {"copy-written", "copy-ready"}) {
    SCOPED_TRACE(step);
    ASSERT_TRUE(killed_at(
        step, [&] { (void)save_catalog_copy(active_path, (chosen / "Katalog.sqlite3").string()); }));
    // Shows that the kill did leave something behind; otherwise the empty list after the next
    // start would prove nothing.
    EXPECT_FALSE(hidden().empty());
    start();
    EXPECT_EQ(hidden(), std::vector<std::string>{});
  }
  // Only the copies' own files go.
  EXPECT_TRUE(fs::exists(chosen / ".eigene.tmp"));
  EXPECT_EQ(integrity(active_path), "ok");
}

TEST_F(CatalogFileCrashTest, InstallKilledAtAnyStepLeavesOldOrNewContentWhole) {
  std::string source = file("catalog-new.tmp.sqlite3");
  {
    auto db = lumora::testing::new_catalog(source);
    set_catalog_meta(db, "name", "Neu");
  }
  for (const std::string step : {"install-copied", "install-sidecars-removed", "install-placed"}) {
    SCOPED_TRACE(step);
    {
      // A new old catalogue for each step, since the previous round may have ended with the new
      // content in place.
      auto db = lumora::testing::new_catalog(file("old-" + step + ".sqlite3"));
      set_catalog_meta(db, "name", "Alt");
    }
    // Puts the active file back to "Alt" without assets, so the same three paths can be inserted
    // again in each round.
    ASSERT_TRUE(install_catalog_file(active(), file("old-" + step + ".sqlite3")));
    ASSERT_TRUE(killed_at(step, [&] {
      // Committed rows that are only in the log when the install starts.
      auto db = open_database(active()).value();
      db.exec("PRAGMA wal_autocheckpoint=0");
      for (int i = 0; i < 3; ++i) insert_asset(db, {{"path", "/media/" + std::to_string(i) + ".jpg"}});
      (void)install_catalog_file(active(), source);
    }));
    EXPECT_EQ(integrity(active()), "ok");
    auto name = meta_of(active(), "name");
    // Name and row count must belong together: "Alt" with 3 rows or "Neu" with 0. "Alt" with fewer
    // rows would mean that the log was dropped before its rows had reached the main file.
    if (name == "Alt") {
      EXPECT_EQ(count_rows(active(), "SELECT COUNT(*) FROM assets"), 3);
    } else {
      EXPECT_EQ(name, "Neu");
      EXPECT_EQ(count_rows(active(), "SELECT COUNT(*) FROM assets"), 0);
    }
  }
}

}  // namespace
}  // namespace lumora
