// The missing-file search: one listing per folder, exact names, volumes that are not mounted and
// folders that cannot be read counted apart, the event cadence and cancelling.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <random>

#include "import/missing_search.h"
#include "import_support.h"

namespace lumora::import {
namespace {

using testing_support::ImportFixture;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Checks which catalogued files the missing-file search reports as gone, through the dispatcher
// and, where volumes or cancelling matter, by calling search_missing_files directly. Tests make
// rows with catalogue(), which does not need the files to exist, and ask with find(). The answer
// lists the missing ids; events count processed, missing and unavailable files. Files on an absent
// volume or in an unreadable folder belong to the unavailable ones and are left out of the answer.
class MissingSearch : public ImportFixture {
 protected:
  // Catalogue rows for paths, without reading the files; returns their ids in order.
  std::vector<std::int64_t> catalogue(const std::vector<std::string>& paths) {
    auto db = connect();
    // One transaction for all rows: the large test inserts 10,000, and a commit for each would be
    // slow.
    db::Transaction tx(db);
    std::vector<std::int64_t> ids;
    db::Statement s(db,
                    "INSERT INTO assets(path, filename, extension, file_size, modified_at, imported_at) "
                    "VALUES(?1, ?2, 'jpg', 1, 0, 0)");
    for (const auto& p : paths) {
      s.reset();
      s.bind_all(p, fs::path(p).filename().string());
      s.run();
      ids.push_back(db.last_insert_rowid());
    }
    tx.commit();
    return ids;
  }
  lumora::testing::Answer find(Json ids, bool progress) {
    return lumora::testing::call(dispatcher, app, "find_missing_assets",
                                 {{"assetIds", std::move(ids)}, {"reportProgress", progress}});
  }
  std::vector<Json> events() const {
    std::vector<Json> out;
    for (const auto& e : app.events_named("missing-search-progress")) out.push_back(e.payload);
    return out;
  }
};

TEST_F(MissingSearch, EmptyRequestsUnknownAndRepeatedIds) {
  auto quiet = find(Json::array(), false);
  ASSERT_TRUE(quiet.ok) << quiet.error();
  EXPECT_EQ(quiet.value, Json::array());
  EXPECT_TRUE(events().empty());
  auto loud = find(Json::array(), true);
  EXPECT_EQ(loud.value, Json::array());
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0].dump(), R"({"processed":0,"total":0,"missing":0,"unavailable":0})");

  auto ids = catalogue({put("a/da.jpg"), (source / "a/weg.jpg").string()});
  // Four ids are asked for, but 999 has no row and ids[1] comes twice, so the total is 2 and
  // ids[1] is reported once.
  auto answer = find({ids[1], 999, ids[0], ids[1]}, true);
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(answer.value, Json::array({ids[1]}));
  EXPECT_EQ(events().back().dump(), R"({"processed":2,"total":2,"missing":1,"unavailable":0})");
}

TEST_F(MissingSearch, WhatCountsAsPresentAloneAndInAList) {
  put("b/datei.jpg");
  // A folder with a picture's name is not a file and counts as missing. Of the links, the one to a
  // file is present and the one to nothing is missing.
  fs::create_directories(source / "b/ordner.jpg");
  fs::create_symlink(source / "b/datei.jpg", source / "b/link.jpg");
  fs::create_symlink(source / "b/nichts", source / "b/kaputt.jpg");
  put("b/Gross.jpg");
  auto ids = catalogue({(source / "b/ordner.jpg").string(), (source / "b/link.jpg").string(),
                        (source / "b/kaputt.jpg").string(), (source / "b/gross.jpg").string(),
                        (source / "fehlt/x.jpg").string(), (source / "b/datei.jpg").string()});
  struct Case {
    std::int64_t id;
    bool missing;
  };
  // Alone (no progress): checked directly.
  for (auto [id, missing] :
       {Case{ids[0], true}, Case{ids[1], false}, Case{ids[2], true}, Case{ids[4], true}}) {
    auto answer = find({id}, false);
    ASSERT_TRUE(answer.ok) << answer.error();
    EXPECT_EQ(answer.value.size(), missing ? 1u : 0u) << id;
  }
  // In a list: one listing per folder, names compared as bytes.
  auto listed = find(ids, false);
  ASSERT_TRUE(listed.ok) << listed.error();
  // ids[3] asks for `gross.jpg` while the folder holds `Gross.jpg`: compared as bytes, these
  // differ. ids[4] lies in a folder that does not exist, which counts as missing and not as
  // unavailable.
  EXPECT_EQ(listed.value, Json::array({ids[0], ids[2], ids[3], ids[4]}));
}

TEST_F(MissingSearch, TenThousandAssetsInFiveHundredFolders) {
  std::vector<std::string> paths;
  for (int f = 0; f < 500; ++f) {
    fs::create_directories(source / ("f" + std::to_string(f)));
    for (int i = 0; i < 20; ++i)
      paths.push_back((source / ("f" + std::to_string(f)) / (std::to_string(i) + ".jpg")).string());
  }
  for (const auto& p : paths) std::ofstream(p) << "x";
  auto ids = catalogue(paths);
  std::vector<std::size_t> order(paths.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  std::set<std::int64_t> expected;
  for (int k = 0; k < 300; ++k) {
    std::size_t i = order[k];
    // Every other one moved away to a folder the search is not asked about, the rest deleted.
    if (k % 2)
      fs::rename(paths[i], (dir.path() / ("moved-" + std::to_string(k))).string());
    else
      fs::remove(paths[i]);
    expected.insert(ids[i]);
  }

  auto started = Clock::now();
  auto answer = find(ids, true);
  auto elapsed = Clock::now() - started;
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(std::set<std::int64_t>(answer.value.begin(), answer.value.end()), expected);
  EXPECT_TRUE(std::is_sorted(answer.value.begin(), answer.value.end()));
  auto all = events();
  ASSERT_GE(all.size(), 2u);
  // One event at the start, one at the end and at most one per 200 ms between them: a run of 1000
  // ms may send 7.
  EXPECT_LE(all.size(), 2 + std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() / 200);
  EXPECT_EQ(all.back().dump(), R"({"processed":10000,"total":10000,"missing":300,"unavailable":0})");
}

TEST_F(MissingSearch, UnmountedVolumesAndUnreadableFoldersAreUnavailable) {
  // A volume folder left behind without its volume, beside a real mount point (/dev/shm).
  fs::path volumes_base = dir.path() / "media";
  // A plain folder where a volume would be mounted. a.jpg really exists in it, yet entry 1 has to
  // count as unavailable, because the volume itself is absent.
  fs::create_directories(volumes_base / "usb");
  std::ofstream(volumes_base / "usb" / "a.jpg") << "x";
  platform::VolumeCheck volumes({{volumes_base.string(), 1}, {"/dev", 1}});
  std::string shm_file = "/dev/shm/lumora-missing-" + std::to_string(::getpid()) + ".jpg";
  std::ofstream(shm_file) << "x";
  fs::path locked = dir.path() / "gesperrt";
  fs::create_directories(locked);
  fs::permissions(locked, fs::perms::none);
  // Lets the child, which may run as another user, pass through the test folder; otherwise
  // everything below it would be out of reach and not just `gesperrt`.
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
  std::vector<MissingSearchEntry> entries = {{1, (volumes_base / "usb/a.jpg").string()},
                                             {2, (volumes_base / "usb/b.jpg").string()},
                                             {3, shm_file},
                                             {4, "/dev/shm/lumora-not-there.jpg"},
                                             {5, (locked / "x.jpg").string()}};
  std::atomic<bool> cancel{false};
  MissingSearchProgress last;
  auto report = [&](const MissingSearchProgress& p) { last = p; };

  // Permissions do not stop root, so the search runs as nobody in a child process.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first, since after setuid the process no longer has the right to change it. A
    // test not started as root keeps its user, whom the permissions already stop.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    auto result = search_missing_files(entries, cancel, report, volumes);
    // `last` is set in the child's copy of memory, where the parent cannot read it, so result and
    // progress travel through the pipe as text.
    std::string out = result.ok() ? Json(*result).dump() + " " + Json(last).dump() : result.error_message();
    (void)!::write(pipe_fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string out;
  char buffer[512];
  // read() returns 0 only once all write ends are closed, which is why the parent closes its own
  // before this loop.
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  fs::remove(shm_file);
  // Restored before the check so that the fixture can remove the folder again.
  fs::permissions(locked, fs::perms::owner_all);
  // Entries 1, 2 and 5 are unavailable, 3 is present, and 4 is missing because /dev/shm is mounted
  // but has no such file.
  EXPECT_EQ(out, R"([4] {"processed":5,"total":5,"missing":1,"unavailable":3})");
}

TEST_F(MissingSearch, ACancelledSearchAnswersWithoutAResult) {
  auto ids = catalogue({put("c/1.jpg"), put("d/2.jpg")});
  std::atomic<bool> cancel{true};
  platform::VolumeCheck volumes;
  std::vector<MissingSearchEntry> entries = {{ids[0], (source / "c/1.jpg").string()},
                                             {ids[1], (source / "d/2.jpg").string()}};
  // No callback is given, which search_missing_files accepts. The flag is set from the start, so
  // the answer is an error and not a partial list.
  auto result = search_missing_files(entries, cancel, nullptr, volumes);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error_message(), "Suche abgebrochen");
  // The command's own search clears a cancel left from before; a single check cannot be cancelled.
  state->missing_search_cancel = true;
  auto fresh = find(ids, true);
  ASSERT_TRUE(fresh.ok) << fresh.error();
  EXPECT_EQ(fresh.value, Json::array());
  ASSERT_TRUE(lumora::testing::call(dispatcher, app, "cancel_missing_search").ok);
  EXPECT_TRUE(find({ids[0]}, false).ok);
}

}  // namespace
}  // namespace lumora::import
