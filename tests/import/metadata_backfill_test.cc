// The metadata backfill through the dispatcher: candidates, labels, event cadence, skipped files,
// database errors and the shared progress record.
#include <gtest/gtest.h>

#include "import_support.h"
#include "media/exif_fixtures.h"

namespace lumora::import {
namespace {

using testing_support::ImportFixture;

// Runs the metadata backfill over rows made for each case and judges it by the database, the
// events and the shared progress record. A test puts files in the source folder, adds rows that
// look finished or outdated, then calls backfill(), which starts the job and waits for the
// background work before it reads the progress. The rows decide what is picked: version 3 with a
// stamp is finished, while a lower version or missing video data makes a candidate.
class MetadataBackfill : public ImportFixture {
 protected:
  // An asset row for `path` with the given metadata version and no metadata stamp.
  std::int64_t add_asset(const std::string& path, int metadata_version = 0, bool indexed = false) {
    auto db = connect();
    // The two video columns are filled in, so a row is a candidate through its metadata version or
    // stamp alone; a test that wants missing video data clears a column afterwards.
    db::execute(db,
                "INSERT INTO assets(path, filename, extension, file_size, modified_at, imported_at, "
                "metadata_version, metadata_indexed_at, video_dimensions_version, video_codec_indexed_at) "
                "VALUES(?1, 'f', ?2, 0, 0, 0, ?3, ?4, 1, 1)",
                path, extension_of(path), metadata_version,
                indexed ? std::optional<std::int64_t>(1) : std::nullopt);
    return db.last_insert_rowid();
  }
  static std::string extension_of(const std::string& path) { return path.substr(path.rfind('.') + 1); }

  std::string photo(const std::string& name) {
    std::string path = (source / name).string();
    lumora::testing::ExifBlockBuilder exif;
    exif.ascii(lumora::testing::ExifBlockBuilder::kIfd0, 0x010F, "Kamerawerk");
    lumora::testing::write_jpeg_with_block(path, exif.build());
    return path;
  }

  Json backfill() {
    auto answer = lumora::testing::call(dispatcher, app, "start_metadata_backfill");
    EXPECT_TRUE(answer.ok) << answer.error();
    EXPECT_EQ(answer.value, nullptr);
    // The command answers null and leaves the work to a background job, so without this wait
    // progress() could return a state from the middle of the run.
    EXPECT_TRUE(platform::wait_for_background_jobs(std::chrono::seconds(60)));
    return progress();
  }
};

TEST_F(MetadataBackfill, NothingToDoOrAnImportRunningChangesNothing) {
  add_asset(put("done.jpg"), 3, true);
  Json done = backfill();
  EXPECT_EQ(done["message"], "Bereit");
  EXPECT_TRUE(progress_events().empty());

  add_asset(put("stale.jpg"));
  // Makes the shared progress record look like a running import. The backfill must then leave the
  // record alone and not touch the stale row, which stays at version 0.
  state->import_progress.update([](ImportProgress& p) {
    p.running = true;
    p.message = "läuft";
  });
  EXPECT_EQ(backfill()["message"], "läuft");
  EXPECT_TRUE(progress_events().empty());
  EXPECT_EQ(count("SELECT metadata_version FROM assets WHERE path LIKE '%stale.jpg'"), 0);
}

TEST_F(MetadataBackfill, FortyFiveFilesReportAtTwentyAndFortyAndTheEnd) {
  std::vector<std::int64_t> ids;
  std::string first = photo("p0.jpg");
  for (int i = 0; i < 45; ++i) {
    std::string path = (source / ("p" + std::to_string(i) + ".jpg")).string();
    // `first` already is the file for i = 0, and copying a file onto itself fails.
    if (i > 0) std::filesystem::copy_file(first, path);
    ids.push_back(add_asset(path));
  }
  Json done = backfill();
  EXPECT_EQ(done["message"], "Fehlende Angaben für 45 Medien geprüft");
  EXPECT_EQ(done["running"], false);
  EXPECT_EQ(done["current_file"], nullptr);
  std::vector<std::string> messages;
  for (const auto& e : progress_events()) messages.push_back(e["message"]);
  // 45 files give events at 0, 20 and 40; the closing message stands in for the last five.
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "Lese fehlende Metadaten – 0 von 45", "Lese fehlende Metadaten – 20 von 45",
                          "Lese fehlende Metadaten – 40 von 45", "Fehlende Angaben für 45 Medien geprüft"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM assets WHERE camera_make='Kamerawerk' AND metadata_version=3"), 45);
  EXPECT_EQ(app.events_named("catalog-changed").size(), 1u);
}

TEST_F(MetadataBackfill, MissingFilesAreSkippedAndAnMp3GetsEmptyExifOnly) {
  // Version 2 is below 3, so the song is picked in spite of its stamp.
  std::int64_t song = add_asset(put("song.mp3"), 2, true);
  {
    auto db = connect();
    db::execute(db,
                "INSERT INTO audio_metadata(asset_id, title, duration, indexed_at, metadata_version) "
                "VALUES(?1, 'Alt', '3:00', 1, 2)",
                song);
  }
  add_asset((source / "gone.jpg").string());
  Json done = backfill();
  // The last candidate is missing: the count ends at the last existing file.
  EXPECT_EQ(done["message"], "Fehlende Angaben für 1 Medien geprüft");
  EXPECT_EQ(count("SELECT metadata_version FROM assets WHERE id=" + std::to_string(song)), 3);
  EXPECT_EQ(count("SELECT metadata_version FROM audio_metadata WHERE title='Alt'"), 2);
}

TEST_F(MetadataBackfill, VideosMissingOnlyVideoDataAreCheckedOnce) {
  std::int64_t clip = add_asset(put("broken.mp4"), 3, true);
  {
    auto db = connect();
    db::execute(db, "UPDATE assets SET video_codec_indexed_at=NULL WHERE id=?1", clip);
  }
  Json done = backfill();
  EXPECT_EQ(progress_events().front()["message"], "Ergänze fehlende Videodaten – 0 von 1");
  EXPECT_EQ(done["message"], "Fehlende Angaben für 1 Medien geprüft");
  // The check leaves this stamp behind, and the second backfill() below finds nothing to do.
  EXPECT_EQ(count("SELECT COUNT(*) FROM assets WHERE video_metadata_checked_at IS NOT NULL"), 1);
  EXPECT_EQ(app.events_named("search-metadata-changed").size(), 1u);
  app.clear_events();
  backfill();
  EXPECT_TRUE(progress_events().empty());  // not selected again
}

TEST_F(MetadataBackfill, ADatabaseErrorEndsTheJobAndKeepsEarlierWork) {
  std::string first = photo("p0.jpg");
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 9; ++i) {
    std::string path = (source / ("p" + std::to_string(i) + ".jpg")).string();
    if (i > 0) std::filesystem::copy_file(first, path);
    ids.push_back(add_asset(path));
  }
  {
    auto db = connect();
    // ids[6] is the seventh of nine rows: rows 0 to 5 are updated, the seventh aborts with
    // `kaputt`, which ends up in the message, and the six finished ones are not rolled back.
    db.exec("CREATE TRIGGER refuse BEFORE UPDATE ON assets WHEN NEW.id=" + std::to_string(ids[6]) +
            " BEGIN SELECT RAISE(ABORT, 'kaputt'); END");
  }
  Json done = backfill();
  EXPECT_EQ(done["message"], "Metadatenfehler: kaputt");
  EXPECT_EQ(done["running"], false);
  EXPECT_EQ(count("SELECT COUNT(*) FROM assets WHERE metadata_version=3"), 6);
  EXPECT_EQ(app.events_named("catalog-changed").size(), 1u);
}

}  // namespace
}  // namespace lumora::import
