// Recording one file and finding its source root, on a real catalogue with real files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "catalog/asset_removal.h"
#include "core/paths.h"
#include "import/asset_upsert.h"
#include "import/source_roots.h"
#include "media/exif_fixtures.h"
#include "media/media_test_support.h"
#include "media/preview_cache.h"
#include "media/probes.h"

namespace lumora::import {
namespace {

namespace fs = std::filesystem;
using media::testing_support::LazyMedia;
using media::testing_support::TestCatalog;

// A function-local static, so the tests share one set of sound and video files, described here by
// their ffmpeg arguments.
LazyMedia& media_files() {
  static LazyMedia files({
      {"song.mp3",
       {"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-metadata", "title=Lied", "-metadata",
        "artist=Band"}},
      {"clip.mp4", {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=5:duration=1", "-pix_fmt", "yuv420p"}},
  });
  return files;
}

// Supplies a fresh catalogue with one source root. Tests record a file, play the thumbnail runner
// with finish_thumbnail, change one thing and record again to see whether a new job comes back.
class Upsert : public ::testing::Test {
 protected:
  Upsert() : db(catalog.connect()) {
    // Points the geocoder at the local machine, so recording a photo does not ask a public
    // service.
    setenv("LUMORA_GEOCODER_URL", "http://127.0.0.1:9", 1);
    root = upsert_root(db, (catalog.dir().path() / "src").string(), "src");
  }

  // Writes a small JPEG whose EXIF block holds a camera make, which gives the metadata reader
  // something to find. The folder is made on demand, so the root can be registered before it
  // exists.
  std::string photo(const std::string& name) {
    fs::create_directories(catalog.dir().path() / "src");
    std::string path = (catalog.dir().path() / "src" / name).string();
    lumora::testing::ExifBlockBuilder exif;
    exif.ascii(lumora::testing::ExifBlockBuilder::kIfd0, 0x010F, "Kamerawerk");
    lumora::testing::write_jpeg_with_block(path, exif.build());
    return path;
  }

  // An empty result means that no thumbnail is needed. A failure returns empty too but also fails
  // the test here, so callers may read an empty result as no job; expected errors have to call
  // upsert_asset_from_file directly.
  std::optional<media::ThumbnailJob> record(const std::string& path) {
    auto outcome = upsert_asset_from_file(db, catalog.state(), root, path);
    EXPECT_TRUE(outcome.ok()) << outcome.error_message();
    return outcome.ok() ? *outcome : std::nullopt;
  }

  // Stands in for the thumbnail runner: the job's file exists and the row says so.
  void finish_thumbnail(const media::ThumbnailJob& job) {
    // The content is no real picture: these tests need the file to exist and the row to carry its
    // path and the current version for this kind of source.
    std::ofstream(job.thumb_path) << "jpeg";
    db::execute(db, "UPDATE assets SET thumb_path=?1, thumbnail_version=?2 WHERE id=?3", job.thumb_path,
                media::thumbnail_version_for_source(job.source), job.asset_id);
  }

  // Declared before the connection, which is opened from it in the constructor; destruction runs
  // the other way round, so the connection closes first.
  TestCatalog catalog;
  db::Connection db;
  std::int64_t root = 0;
};

TEST_F(Upsert, ANewPhotoThenUnchangedThenThumbnailGoneThenTouched) {
  std::string path = photo("IMG_1.jpg");
  auto job = record(path);
  ASSERT_TRUE(job);
  EXPECT_TRUE(job->is_new);
  EXPECT_EQ(job->source, path);
  auto uuid = db::query_text(db, "SELECT asset_uuid FROM assets WHERE id=?1", job->asset_id);
  ASSERT_TRUE(uuid && uuid->size() == 36);
  auto dirs = catalog_cache_dirs(catalog.state(), db);
  ASSERT_TRUE(dirs.ok());
  // Thumbnails are named after the asset's UUID, not after its path or row id.
  EXPECT_EQ(job->thumb_path, dirs->thumbnails + "/" + *uuid + ".jpg");
  EXPECT_EQ(db::query_text(db, "SELECT camera_make || '|' || filename || '|' || extension FROM assets"),
            "Kamerawerk|IMG_1.jpg|jpg");
  EXPECT_EQ(db::query_int(db, "SELECT metadata_version FROM assets"), 3);
  EXPECT_EQ(db::query_int(db, "SELECT file_size FROM assets"),
            static_cast<std::int64_t>(fs::file_size(path)));

  finish_thumbnail(*job);
  // SQLite counts the rows changed through this connection, so an equal count afterwards proves
  // that recording an unchanged file wrote nothing, not even the same values.
  int before = db.total_changes();
  EXPECT_FALSE(record(path));
  EXPECT_EQ(db.total_changes(), before);

  // Only the thumbnail went: a job for the existing row, metadata not read again.
  db::execute(db, "UPDATE assets SET metadata_indexed_at=1");
  fs::remove(job->thumb_path);
  auto again = record(path);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->is_new);
  EXPECT_EQ(again->asset_id, job->asset_id);
  EXPECT_EQ(db::query_int(db, "SELECT metadata_indexed_at FROM assets"), 1);

  // Touched: metadata read again and a new job.
  finish_thumbnail(*again);
  // Two hours ahead, so the new time differs from the stored one even when times are compared in
  // whole seconds.
  fs::last_write_time(path, fs::file_time_type::clock::now() + std::chrono::hours(2));
  auto touched = record(path);
  ASSERT_TRUE(touched);
  EXPECT_FALSE(touched->is_new);
  EXPECT_GT(db::query_int(db, "SELECT metadata_indexed_at FROM assets"), 1);
  EXPECT_EQ(db::query_int(db, "SELECT COUNT(*) FROM assets"), 1);
}

TEST_F(Upsert, PathsAreStoredByteExactAndDotFilesNever) {
  // The name holds one backslash, an ordinary character in a Linux file name; turning it into a
  // slash would make the path point elsewhere.
  std::string with_backslash = photo("a\\b.jpg");
  ASSERT_TRUE(record(with_backslash));
  EXPECT_EQ(db::query_text(db, "SELECT path FROM assets"), with_backslash);
  // Differs from the first name in case alone and must become a second row.
  std::string upper = photo("A\\b.jpg");
  ASSERT_TRUE(record(upper));
  EXPECT_EQ(db::query_int(db, "SELECT COUNT(*) FROM assets"), 2);

  // A dot file is passed over without an error: no job and no row, unlike the missing file below,
  // which is reported as a failure.
  EXPECT_FALSE(record(photo(".hidden.jpg")));
  EXPECT_EQ(db::query_int(db, "SELECT COUNT(*) FROM assets"), 2);

  auto missing =
      upsert_asset_from_file(db, catalog.state(), root, (catalog.dir().path() / "nope.jpg").string());
  EXPECT_FALSE(missing.ok());
  EXPECT_EQ(missing.error_message(), "No such file or directory");
}

TEST_F(Upsert, AudioAndVideoGetTheirTagsAndFacts) {
  std::string song = media_files().file("song.mp3");
  auto job = record(song);
  ASSERT_TRUE(job);
  EXPECT_EQ(db::query_text(db, "SELECT title || '|' || artist || '|' || duration FROM audio_metadata"),
            "Lied|Band|0:01");
  EXPECT_EQ(db::query_int(db, "SELECT metadata_version FROM assets WHERE id=?1", job->asset_id), 3);
  // The column is NULL for sound, which query_int returns as an empty optional, not as 0.
  EXPECT_FALSE(db::query_int(db, "SELECT width FROM assets WHERE id=?1", job->asset_id));

  std::string clip = media_files().file("clip.mp4");
  auto video = record(clip);
  ASSERT_TRUE(video);
  EXPECT_EQ(db::query_text(db,
                           "SELECT width || 'x' || height || ' v' || video_dimensions_version FROM assets "
                           "WHERE id=?1",
                           video->asset_id),
            "64x48 v1");

  // Everything current except the dimension version: facts and size read again, no job.
  finish_thumbnail(*video);
  // Puts the row in the state of one whose dimensions are out of date. File and thumbnail still
  // match, so the width must be filled in again while no thumbnail job is returned.
  db::execute(db, "UPDATE assets SET width=NULL, height=NULL, video_dimensions_version=0 WHERE id=?1",
              video->asset_id);
  EXPECT_FALSE(record(clip));
  EXPECT_EQ(db::query_int(db, "SELECT width FROM assets WHERE id=?1", video->asset_id), 64);
}

// A new video is read by one ffprobe run instead of three; its row must be the one the three give.
TEST_F(Upsert, ANewVideoReadByOneProbeGetsTheRowOfTheThreeProbes) {
  static LazyMedia videos({
      // A title whose second line reads like the duration line of the tag reader's text.
      {"tagged.mov", {"-f",        "lavfi",
                      "-i",        "testsrc=size=160x90:rate=10:duration=1.5",
                      "-f",        "lavfi",
                      "-i",        "sine=duration=1.5",
                      "-metadata", "title=Eins\nduration=7200",
                      "-metadata", "artist=Band",
                      "-metadata", "comment=Kommentar",
                      "-c:v",      "libx264",
                      "-pix_fmt",  "yuv420p",
                      "-c:a",      "aac",
                      "-shortest"}},
      {"rotated.mp4",
       {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=5:duration=1", "-pix_fmt", "yuv420p", "-metadata:s:v:0",
        "rotate=90"}},
      {"sound-only.mp4", {"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "aac"}},
      // Not UTF-8 in a tag: ffprobe hands both readers the same replacement characters.
      {"latin1.mkv",
       {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=5:duration=1", "-metadata",
        "title=Gr\xFC\xDF"
        "e"}},
  });
  const std::string broken = (catalog.dir().path() / "kaputt.mp4").string();
  std::ofstream(broken) << "kein Video";

  // A second catalogue takes the rows built from the three probes, so that both ways can record
  // the same path without meeting in one table.
  media::testing_support::TestCatalog separate;
  auto other = separate.connect();
  const std::int64_t other_root = upsert_root(other, (separate.dir().path() / "src").string(), "src");
  auto row = [](db::Connection& c, const std::string& path) {
    return db::query_text(
        c,
        "SELECT quote(a.width)||'|'||quote(a.height)||'|'||quote(a.video_codec)||'|'||"
        "quote(a.video_container)||'|'||quote(a.video_codec_indexed_at IS NULL)||'|'||"
        "quote(a.metadata_version)||'|'||quote(a.video_dimensions_version)||'|'||quote(m.artist)||'|'||"
        "quote(m.album)||'|'||quote(m.title)||'|'||quote(m.comment)||'|'||quote(m.date)||'|'||"
        "quote(m.duration)||'|'||quote(m.metadata_version) "
        "FROM assets a LEFT JOIN audio_metadata m ON m.asset_id=a.id WHERE a.path=?1",
        normalize_catalog_path(path));
  };
  const struct {
    // The second field says whether the single probe is expected to succeed. It does for the
    // sound-only MP4 as well; just the text file posing as a video gives nothing.
    std::string path;
    bool one_run;
  } cases[] = {{media_files().file("clip.mp4"), true}, {videos.file("tagged.mov"), true},
               {videos.file("rotated.mp4"), true},     {videos.file("sound-only.mp4"), true},
               {videos.file("latin1.mkv"), true},      {broken, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(media::probe_video_catalog_facts(c.path).has_value(), c.one_run) << c.path;
    auto reading = read_file_for_catalog(db, c.path, false, false);
    ASSERT_TRUE(reading.ok() && *reading) << c.path;
    // A copy of the same reading with the three probed parts replaced, so a difference between the
    // rows can come from nothing but the probing.
    FileReading three = **reading;
    three.tags = media::read_media_metadata(c.path);
    three.video_search = media::probe_video_search_metadata(c.path);
    three.dimensions = media::video_dimensions(c.path);
    ASSERT_TRUE(record_file_reading(db, catalog.state(), root, **reading).ok());
    ASSERT_TRUE(record_file_reading(other, separate.state(), other_root, three).ok());
    auto ours = row(db, c.path);
    // Asserted first, because two missing rows would also compare as equal.
    ASSERT_TRUE(ours) << c.path;
    EXPECT_EQ(ours, row(other, c.path)) << c.path;
  }
  // The second line of the title decides the duration: 7200 seconds give 120:00, although the clip
  // lasts 1.5 seconds, and the title keeps its first line. The single probe has to arrive at the
  // same values as the tag reader.
  EXPECT_EQ(row(db, videos.file("tagged.mov")),
            "160|90|'h264'|'mov,mp4,m4a,3gp,3g2,mj2'|0|3|1|'Band'|NULL|'Eins'|'Kommentar'|NULL|'120:00'|3");
}

TEST_F(Upsert, ARowWithoutUuidGetsOneBeforeItsJob) {
  std::string path = photo("old.jpg");
  auto job = record(path);
  ASSERT_TRUE(job);
  // Clears the thumbnail path along with the UUID, so that a new job is due and its file name has
  // to come from a UUID made during this call.
  db::execute(db, "UPDATE assets SET asset_uuid=NULL, thumb_path=NULL");
  auto again = record(path);
  ASSERT_TRUE(again);
  auto uuid = db::query_text(db, "SELECT asset_uuid FROM assets");
  ASSERT_TRUE(uuid && !uuid->empty());
  EXPECT_TRUE(again->thumb_path.ends_with("/" + *uuid + ".jpg"));
}

TEST_F(Upsert, PsdPreviewJobs) {
  std::string psd = (catalog.dir().path() / "src" / "poster.PSD").string();
  fs::create_directories(fs::path(psd).parent_path());
  // Four bytes are enough, as no step here decodes the picture; the upper-case extension must
  // still count as PSD.
  std::ofstream(psd) << "8BPS";
  EXPECT_FALSE(psd_preview_job_for_path(db, catalog.state(), psd).value());  // not catalogued
  auto job = record(psd);
  ASSERT_TRUE(job);
  finish_thumbnail(*job);
  // Thumbnail present, viewer preview missing: a job.
  auto pending = psd_preview_job_for_path(db, catalog.state(), psd);
  ASSERT_TRUE(pending.ok() && *pending);
  EXPECT_FALSE((*pending)->is_new);
  EXPECT_EQ((*pending)->thumb_path, job->thumb_path);
  // Both present: nothing.
  auto preview = media::thumbnail_file_name(db, catalog.state(), job->asset_id);
  ASSERT_TRUE(preview.ok());
  std::ofstream(*preview) << "jpeg";
  EXPECT_FALSE(psd_preview_job_for_path(db, catalog.state(), psd).value());
  // Trashed: never.
  fs::remove(*preview);
  db::execute(db, "UPDATE assets SET trash_original_path='/x'");
  EXPECT_FALSE(psd_preview_job_for_path(db, catalog.state(), psd).value());
  // A JPEG gets no PSD preview job; this one was not recorded either.
  EXPECT_FALSE(psd_preview_job_for_path(db, catalog.state(), photo("a.jpg")).value());
}

TEST(SourceRoots, RefreshTakesTheOutermostRootAndOutputTheInnermost) {
  TestCatalog catalog;
  auto db = catalog.connect();
  std::int64_t a = upsert_root(db, "/data/A", "A");
  std::int64_t b = upsert_root(db, "/data/A/B", "B");
  // The path lies inside both roots. A refresh takes /data/A, the outer one, whereas a file
  // written to the same place belongs to /data/A/B, the inner one.
  EXPECT_EQ(root_id_for_refresh(db, "/data/A/B/C").value(), a);
  EXPECT_EQ(root_id_for_refresh(db, "/data/A").value(), a);
  EXPECT_EQ(root_id_for_output(db, "/data/A/B/C/out.jpg").value(), b);
  EXPECT_EQ(root_id_for_output(db, "/data/A/x.jpg").value(), a);
  // A sibling that merely starts with the same letters is not inside.
  EXPECT_EQ(root_id_for_refresh(db, "/data/A2/x").error_message(), "Ordner liegt nicht in einem Source-Root");
  // Where a refresh fails, an output makes its own root from the file's folder: /data/A2/x.jpg
  // gives the root /data/A2 with the display name A2.
  std::int64_t made = root_id_for_output(db, "/data/A2/x.jpg").value();
  EXPECT_NE(made, a);
  EXPECT_EQ(db::query_text(db, "SELECT path || '|' || display_name FROM roots WHERE id=?1", made),
            "/data/A2|A2");
  // The new root already has a scan time; the column is not NULL.
  EXPECT_TRUE(db::query_int(db, "SELECT last_scan_at FROM roots WHERE id=?1", made));
  // The root just made is found again, for a second file in the folder and for one in a subfolder,
  // instead of another being added.
  EXPECT_EQ(root_id_for_output(db, "/data/A2/y.jpg").value(), made);
  EXPECT_EQ(root_id_for_output(db, "/data/A2/sub/z.jpg").value(), made);
  // Case counts.
  EXPECT_FALSE(root_id_for_refresh(db, "/data/a/B").ok());
  // A bare file name has no folder part from which a root could be found or made.
  EXPECT_EQ(root_id_for_output(db, "x.jpg").error_message(), "Ausgabeordner konnte nicht bestimmt werden");

  TestCatalog empty;
  auto none = empty.connect();
  EXPECT_EQ(root_id_for_refresh(none, "/any").error_message(), "Ordner liegt nicht in einem Source-Root");
}

TEST(PreviewCache, ThumbnailVersionsAndCacheNames) {
  // The version depends on the extension, whatever its case; other names, including one without an
  // extension, get 2. Raising a version marks the thumbnails stored with the old one as out of
  // date.
  const std::pair<const char*, int> versions[] = {{"song.MP3", 5},  {"clip.mov", 4},  {"IMG_1.HEIC", 7},
                                                  {"poster.AF", 5}, {"photo.jpg", 2}, {"noext", 2}};
  for (auto [path, version] : versions) EXPECT_EQ(media::thumbnail_version_for_source(path), version) << path;

  TestCatalog catalog;
  auto db = catalog.connect();
  // Without a stored cache id the folders fall back to the name main.
  db::execute(db, "DELETE FROM catalog_meta WHERE key='cache_id'");
  auto dirs = catalog_cache_dirs(catalog.state(), db);
  ASSERT_TRUE(dirs.ok());
  EXPECT_EQ(dirs->thumbnails, catalog.state().catalog_caches_dir + "/main/thumbnails");
  // Asking for the folders also creates them, so callers can write into them directly.
  EXPECT_TRUE(fs::is_directory(dirs->previews));
  db::execute(
      db,
      "INSERT INTO assets(id, asset_uuid, path, filename, extension, file_size, modified_at, imported_at) "
      "VALUES(42, '', '/p.psd', 'p.psd', 'psd', 0, 1700000000, 0)");
  // The name joins row id and modification time, so a changed source gets a new preview file
  // instead of showing the old one.
  EXPECT_EQ(media::thumbnail_file_name(db, catalog.state(), 42).value(),
            dirs->previews + "/42-1700000000.jpg");
}

// Files swapped for FIFOs or devices between the scan and their recording: each fails alone, at once,
// and nothing of it is recorded.
TEST_F(Upsert, AFileThatIsNoLongerRegularFailsAtOnceAndIsNeverRecorded) {
  fs::create_directories(catalog.dir().path() / "src");
  const std::string dir = (catalog.dir().path() / "src").string();
  // Opening a FIFO for reading normally waits until someone writes to it. The limit of one second
  // below therefore shows that the file type is checked before any open that would block.
  auto started = std::chrono::steady_clock::now();
  // A photo, a video and a sound name, because these kinds are read by different means and none of
  // them may hang.
  for (const char* name : {"swapped.jpg", "swapped.mp4", "swapped.mp3"}) {
    std::string path = dir + "/" + name;
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    auto outcome = upsert_asset_from_file(db, catalog.state(), root, path);
    EXPECT_EQ(outcome.error_message(), "Keine reguläre Datei") << name;
  }
  // A folder with a picture's name is refused with the same message.
  fs::create_directories(dir + "/ordner.jpg");
  EXPECT_EQ(upsert_asset_from_file(db, catalog.state(), root, dir + "/ordner.jpg").error_message(),
            "Keine reguläre Datei");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  EXPECT_EQ(db::query_int(db, "SELECT COUNT(*) FROM assets"), 0);
  // A regular file is still recorded afterwards, so the failures left the connection and the
  // catalogue usable.
  EXPECT_TRUE(record(photo("echt.jpg")));
}

}  // namespace
}  // namespace lumora::import
