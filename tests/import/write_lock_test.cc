// The background jobs share the catalogue with the page's commands: each job writes in short
// transactions, with its slow work (decoding, rendering, probing) outside them, and a command that
// finds the write lock taken gets it soon after.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>

#include "catalog/catalog_meta.h"
#include "catalog/write_lock_watch.h"
#include "import/folder_watch.h"
#include "import/import_support.h"

namespace lumora::import {
namespace {

using testing_support::ImportFixture;
using testing_support::jpeg_bytes;
namespace fw = folder_watch;
namespace fs = std::filesystem;

// Longer than any job may keep the write lock.
constexpr std::int64_t kLongestHoldUs = 250'000;

class WriteLockTest : public ImportFixture {
 protected:
  WriteLockTest() {
    db::set_write_lock_watch(true);
    db::reset_write_lock_holds();
  }
  ~WriteLockTest() override { db::set_write_lock_watch(false); }

  void put_photos(int count) {
    for (int i = 0; i < count; ++i) {
      put("Ordner" + std::to_string(i % 4) + "/bild" + std::to_string(i) + ".jpg",
          jpeg_bytes(160, 120, 40 + (i * 7) % 180));
    }
  }
  lumora::testing::Answer run(const std::string& command, Json args) {
    return lumora::testing::call(dispatcher, app, command, std::move(args));
  }
  bool running(const char* progress_command) {
    auto answer = run(progress_command, Json::object());
    return answer.ok && answer.value.value("running", false);
  }
};

TEST_F(WriteLockTest, EveryJobHoldsTheWriteLockBriefly) {
  put_photos(300);
  import_folder(source.string());  // the recording and its thumbnail phase
  ASSERT_EQ(count("SELECT COUNT(*) FROM assets WHERE thumb_path IS NOT NULL"), 300);

  // Every file stale, every thumbnail gone: the backfills have the whole catalogue to do.
  {
    auto db = connect();
    db.exec("UPDATE assets SET metadata_version=0; DELETE FROM asset_analysis");
  }
  ASSERT_TRUE(run("start_metadata_backfill", Json::object()).ok);
  ASSERT_TRUE(run("start_analysis_backfill", Json::object()).ok);
  ASSERT_TRUE(platform::wait_for_background_jobs(std::chrono::seconds(120)));
  {
    auto db = connect();
    db.exec("UPDATE assets SET thumbnail_version=0");
  }
  ASSERT_TRUE(run("start_thumbnail_backfill", Json::object()).ok);
  ASSERT_TRUE(platform::wait_for_background_jobs(std::chrono::seconds(120)));

  // A watched folder records new and changed files one at a time.
  {
    db::BackgroundWork work("folder watch");
    auto db = connect();
    std::atomic<bool> stop{false};
    for (int i = 0; i < 6; ++i) {
      std::string path = put("Ordner0/neu" + std::to_string(i) + ".jpg", jpeg_bytes(1600, 1200, 20.0 * i));
      auto outcome = fw::update_file_in_collection(*state, catalog_cache_id(db), path, fw::stamp(path), stop,
                                                   std::nullopt);
      EXPECT_EQ(outcome.kind, fw::UpdateOutcome::Kind::recorded) << outcome.message;
    }
  }

  std::map<std::string, db::WriteLockHold> holds;
  for (auto& hold : db::write_lock_holds()) holds[hold.job] = hold;
  for (const char* job : {"import", "import thumbnails", "metadata backfill", "analysis backfill",
                          "thumbnail backfill", "folder watch"}) {
    SCOPED_TRACE(job);
    ASSERT_TRUE(holds.count(job));
    EXPECT_GT(holds[job].holds, 0);
    EXPECT_LT(holds[job].longest_us, kLongestHoldUs) << holds[job].holds << " holds";
  }
}

TEST_F(WriteLockTest, FolderCommandsSucceedWhileTheJobsRun) {
  put_photos(300);
  auto started = start(source.string());
  ASSERT_TRUE(started.ok) << started.error();
  // The commands need the source folder in the catalogue: the import records it first.
  for (int i = 0; i < 500 && count("SELECT COUNT(*) FROM roots") == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  fs::create_directories(source / "Ziel");
  ASSERT_TRUE(run("create_source_subfolder", {{"parentPath", source.string()}, {"name", "Sammelstelle"}}).ok);
  bool backfills_started = false;
  int rounds = 0;
  std::vector<std::string> failures;
  std::chrono::steady_clock::duration longest_round{};
  for (; rounds < 50 || running("import_progress") || running("thumbnail_progress"); ++rounds) {
    if (rounds > 400) break;
    if (!backfills_started && !running("import_progress")) {
      // The recording is over: the front end starts its backfills next to the thumbnail phase.
      backfills_started = true;
      EXPECT_TRUE(run("start_metadata_backfill", Json::object()).ok);
      EXPECT_TRUE(run("start_analysis_backfill", Json::object()).ok);
    }
    const auto round_began = std::chrono::steady_clock::now();
    std::string name = "Neu" + std::to_string(rounds), renamed = "Umbenannt" + std::to_string(rounds);
    auto created = run("create_source_subfolder", {{"parentPath", source.string()}, {"name", name}});
    auto was_renamed = run("rename_source_folder", {{"path", (source / name).string()}, {"name", renamed}});
    auto moved = run("move_source_folder", {{"path", (source / renamed).string()},
                                            {"targetParent", (source / "Sammelstelle").string()}});
    for (const auto* answer : {&created, &was_renamed, &moved}) {
      if (!answer->ok) failures.push_back(std::to_string(rounds) + ": " + answer->error());
    }
    longest_round = std::max(longest_round, std::chrono::steady_clock::now() - round_began);
  }
  EXPECT_GE(rounds, 50);
  // The three commands of a round together wait a small part of one busy timeout (five seconds).
  EXPECT_LT(longest_round, std::chrono::milliseconds(2500));
  EXPECT_TRUE(failures.empty()) << failures.size() << " failed, first " << failures.front();
  ASSERT_TRUE(platform::wait_for_background_jobs(std::chrono::seconds(120)));
  EXPECT_EQ(count("SELECT COUNT(*) FROM assets"), 300);
  EXPECT_EQ(count("SELECT COUNT(*) FROM catalog_folders WHERE path LIKE '%/Sammelstelle/Umbenannt%'"),
            rounds);
}

}  // namespace
}  // namespace lumora::import
