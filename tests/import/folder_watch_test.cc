// Manual folder watches on real folders: the three commands, what a running watch records once its
// files have settled, what it leaves alone, and how it ends. Waits are deadlines on the events, never
// fixed sleeps, so a loaded machine only makes the tests slower.
#include "import/folder_watch.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "catalog/catalog_meta.h"
#include "import/import_support.h"
#include "platform/files.h"

namespace lumora::import {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;
namespace fw = folder_watch;

constexpr const char* kUnreachable =
    "Bitte einen erreichbaren Source-Ordner ohne symbolische Verknüpfung wählen";

// A second of 8 kHz mono silence as WAV.
std::string wav_bytes() {
  // The header is 44 bytes and the data 8000 samples of 2 bytes, 16,044 bytes together. The RIFF
  // size leaves out its own first 8 bytes, hence 36 + 16,000 = 16,036.
  const std::uint32_t samples = 8000;
  std::string out = "RIFF";
  // Both helpers append the value in the machine's own byte order, which is the order WAV wants on
  // a little-endian machine.
  auto u32 = [&](std::uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.append(reinterpret_cast<const char*>(&v), 2); };
  u32(36 + samples * 2);
  out += "WAVEfmt ";
  u32(16);
  // PCM, one channel, then the rates: 8000 samples a second at 2 bytes a sample make 16,000 bytes
  // a second, with 2 bytes a frame and 16 bits a sample.
  u16(1);
  u16(1);
  u32(8000);
  u32(16000);
  u16(2);
  u16(16);
  out += "data";
  u32(samples * 2);
  out.append(samples * 2, '\0');
  return out;
}

class FolderWatchTest : public ImportFixture {
 protected:
  void SetUp() override {
    ImportFixture::SetUp();
    if (HasFatalFailure()) return;
    root = source.string();
  }
  void TearDown() override {
    // The watches must have ended before the base class takes down the fixture they work on.
    EXPECT_TRUE(fw::stop_folder_watches());
    ImportFixture::TearDown();
  }

  lumora::testing::Answer set(const std::string& path, bool enabled, bool recursive) {
    return lumora::testing::call(dispatcher, app, "manual_folder_watch_set",
                                 {{"path", path}, {"enabled", enabled}, {"recursive", recursive}});
  }
  void watch(bool recursive = true) {
    auto answer = set(root, true, recursive);
    ASSERT_TRUE(answer.ok) << answer.error();
  }
  Json listed() {
    auto answer = lumora::testing::call(dispatcher, app, "manual_folder_watches");
    EXPECT_TRUE(answer.ok) << answer.error();
    return answer.value;
  }

  // The next "folder-watch-updated" after the ones already taken; null when none came in time.
  Json next_update(std::chrono::milliseconds deadline = 20s) {
    // updates_taken is raised only when an update is handed out, so updates are returned once and
    // in order. Waiting for the count updates_taken + 1 also finds an update that arrived before
    // the call.
    if (!app.wait_for_events("folder-watch-updated", updates_taken + 1, deadline)) return nullptr;
    return app.events_named("folder-watch-updated").at(updates_taken++).payload;
  }
  // True when no further update came within `span`.
  bool quiet_for(std::chrono::milliseconds span) {
    // An update that nobody has taken makes this false at once, so expected ones must go through
    // next_update first.
    return !app.wait_for_events("folder-watch-updated", updates_taken + 1, span);
  }

  std::int64_t asset_id(const std::string& path) {
    auto db = connect();
    return db::query_int(db, "SELECT id FROM assets WHERE path=?1", path).value_or(0);
  }

  std::string root;
  std::size_t updates_taken = 0;
};

// The link points to the root itself, which may be watched, so only its being a link can refuse
// it; elsewhere exists but lies under no root. inner has no exclusion row of its own and is
// refused through its parent ex.
TEST_F(FolderWatchTest, RefusesFoldersThatCannotBeWatched) {
  import_folder(root);
  fs::create_directories(source / "ex" / "inner");
  fs::create_directories(dir.path() / "elsewhere");
  fs::create_directory_symlink(source, dir.path() / "link");
  put("file.jpg", jpeg_bytes(8, 8));
  {
    auto db = connect();
    db::execute(db, "INSERT INTO excluded_folders(path, asset_count, excluded_at) VALUES (?1, 0, 0)",
                (source / "ex").string());
  }
  const std::pair<std::string, std::string> cases[] = {
      {"relative/folder", kUnreachable},
      {(source / "file.jpg").string(), kUnreachable},
      {(source / "none").string(), kUnreachable},
      {(dir.path() / "link").string(), kUnreachable},
      {(dir.path() / "elsewhere").string(), "Ordner liegt nicht in einem Source-Root"},
      {(source / "ex").string(), "Ausgeschlossene Ordner können nicht überwacht werden"},
      {(source / "ex" / "inner").string(), "Ausgeschlossene Ordner können nicht überwacht werden"},
  };
  for (const auto& [path, message] : cases) {
    auto answer = set(path, true, true);
    EXPECT_FALSE(answer.ok) << path;
    EXPECT_EQ(answer.error(), message) << path;
  }
  EXPECT_EQ(listed(), Json::array());
}

TEST_F(FolderWatchTest, SettingAgainChangesOnlyTheScopeAndSwitchingOffEndsTheWorker) {
  import_folder(root);
  fs::create_directories(source / "other");
  // The trailing slash is dropped: the list shows the plain root, and the next call without the
  // slash finds the same watch instead of adding a second.
  auto first = set(root + "/", true, false);
  ASSERT_TRUE(first.ok) << first.error();
  EXPECT_EQ(first.value, Json::parse(R"([{"path":")" + root + R"(","recursive":false}])"));

  auto again = set(root, true, true);
  ASSERT_TRUE(again.ok);
  EXPECT_EQ(again.value, Json::parse(R"([{"path":")" + root + R"(","recursive":true}])"));
  // Switching off a folder that has no watch is no error and changes nothing.
  auto untouched = set((source / "other").string(), false, true);
  ASSERT_TRUE(untouched.ok);
  EXPECT_EQ(untouched.value, again.value);

  auto scoped = lumora::testing::call(dispatcher, app, "manual_folder_watch_scope", {{"recursive", false}});
  ASSERT_TRUE(scoped.ok);
  EXPECT_EQ(scoped.value[0]["recursive"], false);
  EXPECT_EQ(listed(), scoped.value);

  auto off = set(root, false, false);
  ASSERT_TRUE(off.ok);
  EXPECT_EQ(off.value, Json::array());
  // One worker was started, and it has ended.
  EXPECT_TRUE(app.wait_for_events("folder-watch-state-changed", 1));
  // A restart for the new scope would have ended the first worker and raised a second event, so
  // the count of one shows that the scope changed in the running worker.
  EXPECT_EQ(app.events_named("folder-watch-state-changed").size(), 1u);
  EXPECT_EQ(app.events_named("folder-watch-state-changed")[0].payload, nullptr);
}

TEST_F(FolderWatchTest, RecordsNewAndChangedFilesOnceTheyHaveSettled) {
  // .hidden exists before the import, and x.jpg in it must be passed over by the import as well:
  // the set of paths checked below holds photo alone.
  put("sub/.hidden/x.jpg", jpeg_bytes(8, 8));
  fs::create_directories(source / "ausgeschlossen");
  import_folder(root);
  {
    auto db = connect();
    db::execute(db, "INSERT INTO excluded_folders(path, asset_count, excluded_at) VALUES (?1, 0, 0)",
                (source / "ausgeschlossen").string());
  }
  watch();

  // An empty file waits for content; hidden and excluded files are never recorded.
  std::string empty = put("leer.jpg", "");
  put(".versteckt.jpg", jpeg_bytes(8, 8));
  put("sub/.hidden/y.jpg", jpeg_bytes(8, 8));
  put("ausgeschlossen/z.jpg", jpeg_bytes(8, 8));
  std::string photo = put("sub/neu.jpg", jpeg_bytes(64, 48));
  Json update = next_update();
  ASSERT_FALSE(update.is_null());
  std::int64_t id = asset_id(photo);
  ASSERT_NE(id, 0);
  // Five files were written together, yet the update names one. previews is false here, and the
  // thumbnail of the image already exists when the update has arrived.
  EXPECT_EQ(update, Json::parse(R"({"folder":")" + root + R"(","ids":[)" + std::to_string(id) +
                                R"(],"missing":false,"previews":false})"));
  EXPECT_TRUE(quiet_for(2500ms));
  EXPECT_EQ(asset_paths(), (std::set<std::string>{photo}));
  auto thumb = [&] {
    auto db = connect();
    return db::query_text(db, "SELECT thumb_path FROM assets WHERE id=?1", id).value_or("");
  };
  std::string first_thumb = thumb();
  ASSERT_TRUE(fs::exists(first_thumb));
  auto thumb_bytes = [](const std::string& p) { return std::move(platform::read_file(p)).value(); };
  std::string first_thumb_bytes = thumb_bytes(first_thumb);

  // An image that changes gets its thumbnail rendered again at once.
  put("sub/neu.jpg", jpeg_bytes(96, 48, 20));
  update = next_update();
  ASSERT_FALSE(update.is_null());
  EXPECT_EQ(update["ids"], Json::array({id}));
  EXPECT_EQ(update["previews"], false);
  EXPECT_EQ(count("SELECT width FROM assets WHERE id=" + std::to_string(id)), 96);
  // The path is read again, since a new rendering may be stored under another name; the bytes
  // decide whether the picture is new.
  ASSERT_TRUE(fs::exists(thumb()));
  EXPECT_NE(thumb_bytes(thumb()), first_thumb_bytes);

  // Written again with the same size and time: the event alone makes it count.
  struct stat before {};
  // The times are taken before the rewrite and put back after it. The bytes are identical too, so
  // a comparison with the recorded size and time would find nothing to do.
  ASSERT_EQ(::lstat(photo.c_str(), &before), 0);
  put("sub/neu.jpg", jpeg_bytes(96, 48, 20));
  timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, photo.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  update = next_update();
  ASSERT_FALSE(update.is_null());
  EXPECT_EQ(update["ids"], Json::array({id}));

  // The empty file is recorded once it has content.
  put("leer.jpg", jpeg_bytes(8, 8));
  update = next_update();
  ASSERT_FALSE(update.is_null());
  EXPECT_EQ(update["ids"], Json::array({asset_id(empty)}));
  EXPECT_EQ(asset_paths().size(), 2u);
}

TEST_F(FolderWatchTest, AudioAndVideoLeaveTheirPreviewsToTheBackfill) {
  import_folder(root);
  watch();
  std::string song = put("lied.wav", wav_bytes());
  Json update = next_update();
  ASSERT_FALSE(update.is_null());
  std::int64_t id = asset_id(song);
  EXPECT_EQ(update["ids"], Json::array({id}));
  EXPECT_EQ(update["previews"], true);
  // The row is there with the update but has no thumbnail and version 0; previews being true in
  // the event goes with that state.
  EXPECT_EQ(count("SELECT count(*) FROM assets WHERE thumb_path IS NULL AND thumbnail_version=0 AND id=" +
                  std::to_string(id)),
            1);
}

TEST_F(FolderWatchTest, LargeFileWrittenSlowlyIsRecordedOnceAfterTheLastWrite) {
  import_folder(root);
  watch();
  // A valid picture followed by padding, 50 MB in 25 chunks over about three seconds.
  std::string head = jpeg_bytes(32, 32);
  // 50 MB are 52,428,800 bytes and divide evenly into 25 chunks of 2,097,152. Counting starts at
  // the size of head, so the last chunk is shorter by that much and the file ends at exactly
  // total.
  const std::size_t total = 50 * 1024 * 1024;
  const std::size_t chunk = total / 25;
  std::string path = (source / "gross.jpg").string();
  {
    std::ofstream out(path, std::ios::binary);
    out << head;
    std::string zeros(chunk, '\0');
    std::size_t written = head.size();
    while (written < total) {
      std::size_t n = std::min(chunk, total - written);
      out.write(zeros.data(), static_cast<std::streamsize>(n));
      // Each flush passes the growth on at once, and the pause of 120 ms is far shorter than the
      // 1500 ms of quiet expected below, so the file should not count as settled between two
      // chunks.
      out.flush();
      written += n;
      std::this_thread::sleep_for(120ms);
      EXPECT_EQ(app.events_named("folder-watch-updated").size(), 0u) << "recorded while it grows";
    }
  }
  auto last_write = std::chrono::steady_clock::now();
  Json update = next_update();
  ASSERT_FALSE(update.is_null());
  EXPECT_GE(std::chrono::steady_clock::now() - last_write, 1500ms);
  EXPECT_EQ(update["ids"], Json::array({asset_id(path)}));
  EXPECT_EQ(count("SELECT file_size FROM assets"), static_cast<std::int64_t>(total));
  EXPECT_TRUE(quiet_for(2500ms));
}

TEST_F(FolderWatchTest, DeletedSubfolderIsReportedMissingAndKeepsItsRows) {
  put("alt/a.jpg", jpeg_bytes(8, 8));
  put("alt/b.jpg", jpeg_bytes(8, 8));
  import_folder(root);
  ASSERT_EQ(asset_paths().size(), 2u);
  watch();
  fs::remove_all(source / "alt");
  Json update = next_update();
  ASSERT_FALSE(update.is_null());
  // A deletion names no ids; missing alone tells that something went, and the two rows stay in the
  // catalogue.
  EXPECT_EQ(update["ids"], Json::array());
  EXPECT_EQ(update["missing"], true);
  EXPECT_EQ(asset_paths().size(), 2u);
}

TEST_F(FolderWatchTest, FileRemovedFromTheCatalogueIsNotImportedAgainButNewFilesAre) {
  std::string old = put("alt.jpg", jpeg_bytes(8, 8));
  import_folder(root);
  {
    auto db = connect();
    // Only the row is deleted; the file stays on disk. Its rewrite below changes a path without a
    // row, just as a new file would, and still must not bring it back.
    db::execute(db, "DELETE FROM assets");
  }
  watch();
  put("alt.jpg", jpeg_bytes(16, 16));
  std::string fresh = put("neu.jpg", jpeg_bytes(8, 8));
  Json update = next_update();
  ASSERT_FALSE(update.is_null());
  EXPECT_EQ(update["ids"], Json::array({asset_id(fresh)}));
  EXPECT_TRUE(quiet_for(2500ms));
  EXPECT_EQ(asset_paths(), (std::set<std::string>{fresh}));
}

TEST_F(FolderWatchTest, PlainScopeIgnoresSubfoldersUntilTheScopeWidens) {
  fs::create_directories(source / "sub");
  import_folder(root);
  watch(false);
  // The deep file is written first, so it has had at least as long to settle as oben.jpg when the
  // update for that one arrives.
  std::string deep = put("sub/tief.jpg", jpeg_bytes(8, 8));
  std::string top = put("oben.jpg", jpeg_bytes(8, 8));
  Json update = next_update();
  ASSERT_FALSE(update.is_null());
  EXPECT_EQ(update["ids"], Json::array({asset_id(top)}));
  EXPECT_TRUE(quiet_for(2000ms));
  EXPECT_EQ(asset_id(deep), 0);

  auto scoped = lumora::testing::call(dispatcher, app, "manual_folder_watch_scope", {{"recursive", true}});
  ASSERT_TRUE(scoped.ok);
  std::ofstream(deep, std::ios::app) << "mehr";
  update = next_update();
  ASSERT_FALSE(update.is_null());
  EXPECT_EQ(update["ids"], Json::array({asset_id(deep)}));
}

TEST_F(FolderWatchTest, RenamedRootEndsTheWatchWithAnError) {
  import_folder(root);
  watch();
  // The clock starts before the rename. The wait allows 10 s but the limit is 3 s, so a slow end
  // fails as too slow and not as missing.
  auto renamed = std::chrono::steady_clock::now();
  fs::rename(source, dir.path() / "umbenannt");
  ASSERT_TRUE(app.wait_for_events("folder-watch-state-changed", 1, 10s));
  EXPECT_LT(std::chrono::steady_clock::now() - renamed, 3s);
  auto errors = app.events_named("folder-watch-error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].payload,
            Json::parse(R"({"folder":")" + root + R"(","message":")" + fw::kRootLostMessage + R"("})"));
  EXPECT_EQ(listed(), Json::array());
  // Set again, the ended entry makes way for a new watch (here refused: the folder is gone).
  EXPECT_EQ(set(root, true, true).error(), kUnreachable);
}

TEST_F(FolderWatchTest, NothingIsRecordedWhileAnImportRuns) {
  import_folder(root);
  watch();
  // Setting the flag is enough to hold the recording back; no import has to run.
  state->import_progress.update([](ImportProgress& p) { p.running = true; });
  std::string photo = put("waehrend.jpg", jpeg_bytes(8, 8));
  EXPECT_TRUE(quiet_for(3500ms));
  EXPECT_EQ(asset_id(photo), 0);
  state->import_progress.update([](ImportProgress& p) { p.running = false; });
  // No file is touched after the flag is cleared, so this update proves that the waiting file was
  // kept in mind and not dropped.
  Json update = next_update();
  ASSERT_FALSE(update.is_null());
  EXPECT_EQ(update["ids"], Json::array({asset_id(photo)}));
}

TEST_F(FolderWatchTest, CatalogueSwitchStopsEveryWatchFirst) {
  import_folder(root);
  fs::create_directories(source / "zweiter");
  watch();
  // The second watch lies inside the first, which already covers it recursively; both still get an
  // entry of their own, and two end events are expected below.
  ASSERT_TRUE(set((source / "zweiter").string(), true, true).ok);
  ASSERT_EQ(listed().size(), 2u);
  ASSERT_TRUE(stop_import_for_catalog_switch(app, *state));
  EXPECT_EQ(listed(), Json::array());
  EXPECT_TRUE(app.wait_for_events("folder-watch-state-changed", 2));
}

TEST_F(FolderWatchTest, WorkerMeetingAnotherCatalogueEndsSilently) {
  import_folder(root);
  watch();
  {
    auto db = connect();
    // The id is changed under the running watch before the new file appears, so that file can only
    // be met with the other id in place. Unlike a lost root, this ends the watch without
    // folder-watch-error.
    set_catalog_meta(db, "cache_id", std::string("catalog-anderer"));
  }
  std::string photo = put("neu.jpg", jpeg_bytes(8, 8));
  ASSERT_TRUE(app.wait_for_events("folder-watch-state-changed", 1, 20s));
  EXPECT_TRUE(app.events_named("folder-watch-updated").empty());
  EXPECT_TRUE(app.events_named("folder-watch-error").empty());
  EXPECT_EQ(asset_id(photo), 0);
  EXPECT_EQ(listed(), Json::array());
}

TEST_F(FolderWatchTest, NewFileOfAnEditorWatchJoinsTheEndOfItsCollection) {
  std::string old = put("alt.jpg", jpeg_bytes(8, 8));
  import_folder(root);
  std::string fresh = put("neu.jpg", jpeg_bytes(8, 8));
  std::int64_t old_id = asset_id(old);
  {
    auto db = connect();
    db::execute(db, "INSERT INTO nodes(id, name, created_at) VALUES (7, 'Sammlung', 0)");
    // The one entry sits at position 4, so the new file must get 5: the highest position plus one,
    // not the number of entries.
    db::execute(db, "INSERT INTO node_assets(node_id, asset_id, added_at, position) VALUES (7, ?1, 0, 4)",
                old_id);
  }
  std::atomic<bool> stop{false};
  auto db = connect();
  auto outcome =
      fw::update_file_in_collection(*state, catalog_cache_id(db), fresh, fw::stamp(fresh), stop, 7);
  ASSERT_EQ(outcome.kind, fw::UpdateOutcome::Kind::recorded) << outcome.message;
  EXPECT_EQ(outcome.asset_id, asset_id(fresh));
  EXPECT_EQ(count("SELECT position FROM node_assets WHERE node_id=7 AND asset_id=" +
                  std::to_string(outcome.asset_id)),
            5);

  // A file that changed after its stamp was taken rolls everything back.
  std::string moving = put("wird_geschrieben.jpg", jpeg_bytes(8, 8));
  auto stale = fw::stamp(moving);
  // A stamp one byte larger than the file looks the same as a file whose size changed after the
  // stamp was taken. The call has to notice the difference and leave no asset row behind.
  stale->size += 1;
  outcome = fw::update_file_in_collection(*state, catalog_cache_id(db), moving, stale, stop, 7);
  EXPECT_EQ(outcome.kind, fw::UpdateOutcome::Kind::failed);
  EXPECT_EQ(outcome.message, "Datei wird noch geschrieben");
  EXPECT_EQ(asset_id(moving), 0);
}

}  // namespace
}  // namespace lumora::import
