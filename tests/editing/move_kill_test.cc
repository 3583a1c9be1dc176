// Batch moves of catalogued files killed at random moments: a child process of this test binary runs
// the move and is killed with SIGKILL; what the next start does (the recovery of initialize_app) must
// leave every file once on disk, every row naming its file, no copy of ours behind, and each row's
// rating and membership on it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "catalog/catalog_state.h"
#include "catalog/database.h"
#include "catalog/schema.h"
#include "editing/file_moves.h"
#include "editing/move_journal.h"
#include "testing/temp_dir.h"

namespace lumora::editing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kChildDb = "LUMORA_MOVE_KILL_DB";
constexpr const char* kChildTarget = "LUMORA_MOVE_KILL_TARGET";

// The child's whole work: every asset into the target folder.
TEST(MoveKillChild, MovesEveryAssetIntoTheTarget) {
  const char* db_path = std::getenv(kChildDb);
  const char* target = std::getenv(kChildTarget);
  if (!db_path || !target) GTEST_SKIP() << "runs only as the child of the kill test";
  CatalogState state;
  state.db_path = db_path;
  std::vector<std::int64_t> ids;
  {
    auto db = std::move(open_database(db_path)).value();
    db::Statement s(db, "SELECT id FROM assets ORDER BY id");
    while (s.step()) ids.push_back(s.int64(0));
  }
  auto moved = move_assets_to_folder(state, ids, target);
  std::_Exit(moved ? 0 : 3);
}

class MoveKill : public ::testing::Test {
 protected:
  // `count` files in `from`, catalogued under the roots `from` and `to`, each with a rating and a
  // place in one collection.
  void catalogue(const fs::path& from, const fs::path& to, int count) {
    db_path = (dir.path() / "data" / "catalog.sqlite3").string();
    fs::create_directories(dir.path() / "data");
    auto db = std::move(open_database(db_path)).value();
    ensure_catalog_schema(db);
    db::execute(db, "INSERT INTO roots(path, display_name, last_scan_at) VALUES(?1, 'von', 0)",
                from.string());
    db::execute(db, "INSERT INTO roots(path, display_name, last_scan_at) VALUES(?1, 'nach', 0)", to.string());
    const std::int64_t root = db::query_int(db, "SELECT id FROM roots WHERE path=?1", from.string()).value();
    db::execute(db, "INSERT INTO nodes(parent_id, name, position, created_at) VALUES(NULL, 'Mappe', 0, 0)");
    const std::int64_t node = db.last_insert_rowid();
    for (int i = 0; i < count; ++i) {
      std::string name = "bild-" + std::to_string(1000 + i) + ".jpg";
      std::string path = (from / name).string();
      std::ofstream(path, std::ios::binary) << std::string(20000 + i, static_cast<char>('a' + i % 26));
      db::execute(
          db,
          "INSERT INTO assets(asset_uuid, root_id, path, filename, extension, file_size, modified_at, "
          "imported_at, rating) VALUES(?1, ?2, ?3, ?4, 'jpg', ?5, 0, 0, ?6)",
          "uuid-" + std::to_string(i), root, path, name, static_cast<std::int64_t>(20000 + i),
          static_cast<std::int64_t>(1 + i % 5));
      db::execute(db, "INSERT INTO node_assets(node_id, asset_id, added_at, position) VALUES(?1, ?2, 0, ?3)",
                  node, db.last_insert_rowid(), static_cast<std::int64_t>(i));
    }
    total = count;
  }

  // The child started on the batch into `target`; its pid.
  pid_t start_child(const fs::path& target) {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::setenv(kChildDb, db_path.c_str(), 1);
      ::setenv(kChildTarget, target.c_str(), 1);
      ::execl("/proc/self/exe", "move_kill_child", "--gtest_filter=MoveKillChild.*",
              static_cast<char*>(nullptr));
      std::_Exit(127);
    }
    return pid;
  }
  int wait_for(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
  }

  // The next start settles what the killed batch left; then everything must add up.
  void expect_consistent_after_recovery(const std::vector<fs::path>& folders, const std::string& round) {
    auto db = std::move(open_database(db_path)).value();
    recover_killed_moves(db);
    std::map<std::string, int> on_disk;  // file name -> how many places
    for (const auto& folder : folders) {
      for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        EXPECT_FALSE(name.starts_with(".")) << round << ": left behind " << entry.path();
        ++on_disk[name];
      }
    }
    EXPECT_EQ(on_disk.size(), static_cast<std::size_t>(total)) << round;
    for (const auto& [name, places] : on_disk) EXPECT_EQ(places, 1) << round << ": " << name;
    EXPECT_EQ(db::query_int(db, "SELECT count(*) FROM assets").value(), total) << round;
    db::Statement rows(db,
                       "SELECT a.path, a.filename, a.rating, a.asset_uuid, a.root_id, r.path FROM assets a "
                       "JOIN roots r ON r.id=a.root_id");
    int checked = 0;
    while (rows.step()) {
      const std::string path = rows.text(0);
      EXPECT_TRUE(fs::is_regular_file(path)) << round << ": the row names no file: " << path;
      EXPECT_EQ(fs::path(path).filename().string(), rows.text(1)) << round;
      EXPECT_EQ(fs::path(path).parent_path().string(), rows.text(5)) << round << ": root of " << path;
      const int i = std::stoi(rows.text(3).substr(5));
      EXPECT_EQ(rows.int64(2), 1 + i % 5) << round << ": rating of " << path;
      ++checked;
    }
    EXPECT_EQ(checked, total) << round;
    EXPECT_EQ(db::query_int(db, "SELECT count(*) FROM node_assets").value(), total) << round;
    for (const auto& entry : fs::directory_iterator(dir.path() / "data"))
      EXPECT_FALSE(entry.path().filename().string().starts_with("move-journal-")) << round;
  }

  // `rounds` batches between the two folders, each killed after a random part of an unhurried run.
  void kill_rounds(const fs::path& a, const fs::path& b, int rounds) {
    auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(wait_for(start_child(b)), 0) << "an unkilled batch";
    auto whole =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    expect_consistent_after_recovery({a, b}, "unkilled");
    std::mt19937 random(20261218);
    std::uniform_int_distribution<std::int64_t> moment(0, whole.count());
    for (int round = 0; round < rounds; ++round) {
      const fs::path& target = round % 2 == 0 ? a : b;
      pid_t child = start_child(target);
      std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
      ::kill(child, SIGKILL);
      wait_for(child);
      if (journal_left()) ++interrupted;
      expect_consistent_after_recovery({a, b}, "round " + std::to_string(round));
      if (HasFailure()) return;
    }
    // Kills that came before the batch began or after it ended prove nothing; some must cut it short.
    std::printf("%d of %d kills cut a batch short\n", interrupted, rounds);
    EXPECT_GT(interrupted, 0);
  }
  bool journal_left() const {
    for (const auto& entry : fs::directory_iterator(dir.path() / "data"))
      if (entry.path().filename().string().starts_with("move-journal-")) return true;
    return false;
  }

  lumora::testing::TempDir dir;
  std::string db_path;
  int total = 0;
  int interrupted = 0;
};

TEST_F(MoveKill, ABatchOnOneFileSystemKilledAtRandomMomentsLeavesFilesAndRowsInStep) {
  const fs::path a = dir.path() / "Alt", b = dir.path() / "Neu";
  fs::create_directories(a);
  fs::create_directories(b);
  catalogue(a, b, 400);
  kill_rounds(a, b, 20);
}

TEST_F(MoveKill, ABatchAcrossFileSystemsKilledAtRandomMomentsLeavesNoCopyBehind) {
  std::string other = "/dev/shm/lumora-kill-XXXXXX";
  if (::mkdtemp(other.data()) == nullptr) GTEST_SKIP() << "/dev/shm is not writable";
  struct Cleanup {
    std::string path;
    ~Cleanup() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } cleanup{other};
  struct stat here {
  }, there{};
  ::stat(dir.path().c_str(), &here);
  ::stat(other.c_str(), &there);
  if (here.st_dev == there.st_dev) GTEST_SKIP() << "/dev/shm lies on the temp folder's own file system";
  const fs::path a = dir.path() / "Alt", b = fs::path(other) / "Neu";
  fs::create_directories(a);
  fs::create_directories(b);
  catalogue(a, b, 60);
  kill_rounds(a, b, 20);
}

}  // namespace
}  // namespace lumora::editing
