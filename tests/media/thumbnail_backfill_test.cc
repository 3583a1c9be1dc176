// The thumbnail backfill through its commands: what gets a job, the progress sequence, the memo across
// passes, the second pass, cancelling; and the regeneration of one asset's previews.
#include "media/thumbnail_backfill.h"

#include <utime.h>

#include <fstream>

#include "media/exif_fixtures.h"
#include "media/media_test_support.h"
#include "media/thumbnail_fixture.h"

namespace lumora::media {
namespace {

using namespace testing_support;
using std::chrono::milliseconds;

class ThumbnailBackfillTest : public ThumbnailFixture {
 protected:
  // Starts a backfill and waits for its task (and any second pass) to end. The time limits are
  // generous: a loaded test machine must not turn a slow video into a skipped one.
  Json backfill() {
    ThumbnailRunOptions patient;
    patient.time_limit = std::chrono::seconds(180);
    EXPECT_TRUE(spawn_thumbnail_backfill(app, state, patient).ok());
    EXPECT_TRUE(platform::wait_for_background_jobs(std::chrono::seconds(300)));
    return thumbnail_record();
  }
  std::size_t memo_rows() {
    auto db = connect();
    return static_cast<std::size_t>(db::query_int(db, "SELECT count(*) FROM thumbnail_failures").value_or(0));
  }
  // A fake ffmpeg that waits for `release` to appear and then fails; ffprobe answers a duration.
  std::string gated_tools() {
    std::string tools = (dir.path() / "tools").string();
    write_tool(tools, "ffmpeg", "while [ ! -e '" + release_file() + "' ]; do sleep 0.05; done\nexit 1");
    write_tool(tools, "ffprobe", "echo 5");
    return tools;
  }
  std::string release_file() const { return (dir.path() / "release").string(); }
  void release() { std::ofstream(release_file()) << "go"; }
};

TEST_F(ThumbnailBackfillTest, MixedCatalogueGetsThumbnailsForTheGoodFilesAndRemembersStableFailures) {
  std::string photo = picture("seed.jpg", 320, 240);
  std::string png = picture("seed.png", 200, 300);
  std::string clip = (source / "seed.mp4").string();
  ASSERT_NO_FATAL_FAILURE(
      generate({"-f", "lavfi", "-i", "testsrc=s=160x120:d=2:r=10", "-c:v", "mpeg4", clip}));
  std::string song = (source / "seed.mp3").string();
  ASSERT_NO_FATAL_FAILURE(generate({"-f", "lavfi", "-i", "sine=d=1", song}));
  std::vector<std::int64_t> good, broken;
  auto copy = [&](const std::string& from, const std::string& name) {
    std::string to = (source / name).string();
    fs::copy_file(from, to);
    return to;
  };
  for (int i = 0; i < 400; ++i) good.push_back(add_asset(copy(photo, "p" + std::to_string(i) + ".jpg")));
  for (int i = 0; i < 40; ++i) good.push_back(add_asset(copy(png, "g" + std::to_string(i) + ".png")));
  for (int i = 0; i < 10; ++i) good.push_back(add_asset(copy(clip, "v" + std::to_string(i) + ".mp4")));
  for (int i = 0; i < 20; ++i) broken.push_back(add_asset(text_file("b" + std::to_string(i) + ".jpg")));
  for (int i = 0; i < 20; ++i) add_asset((source / ("gone" + std::to_string(i) + ".jpg")).string());
  std::int64_t music = add_asset(copy(song, "s.mp3"));
  std::int64_t no_uuid = add_asset(copy(photo, "ohne-uuid.jpg"), false);
  good.push_back(no_uuid);
  for (int i = 0; i < 9; ++i) add_asset(copy(song, "s" + std::to_string(i) + ".mp3"));

  Json record = backfill();
  EXPECT_EQ(record["message"], "Vorschauprüfung abgeschlossen: 451 erzeugt, 20 Fehler");
  EXPECT_EQ(record["discovered"], 471);
  EXPECT_EQ(record["running"], false);
  auto messages = progress_messages();
  ASSERT_GE(messages.size(), 3u);
  EXPECT_EQ(messages[0], "Suche fehlende Vorschaubilder …");
  EXPECT_EQ(messages[1], "Erzeuge fehlende Vorschaubilder – 0 von 471");
  EXPECT_EQ(messages[messages.size() - 2], "Erzeuge fehlende Vorschaubilder – 471 von 471");
  EXPECT_EQ(messages.back(), record["message"]);

  for (std::int64_t id : good) {
    Row r = row(id);
    ASSERT_TRUE(r.thumb_path) << id << ": " << memo(id).value_or("");
    EXPECT_TRUE(fs::exists(*r.thumb_path));
  }
  EXPECT_EQ(row(good[445]).thumbnail_version, 4);  // a video
  EXPECT_EQ(row(good[445]).width, 160);
  // The asset without a uuid got one, and its thumbnail is named after it.
  EXPECT_EQ(uuid_of(no_uuid).size(), 36u);
  EXPECT_EQ(*row(no_uuid).thumb_path, cache.thumbnails + "/" + uuid_of(no_uuid) + ".jpg");
  EXPECT_FALSE(row(music).thumb_path);  // music is left to the import and to refreshes
  EXPECT_EQ(memo_rows(), 20u);

  // The next pass finds nothing: thumbnails are current and the failures are remembered.
  app.clear_events();
  record = backfill();
  EXPECT_EQ(record["message"], "Vorschauprüfung abgeschlossen – keine neuen Vorschaubilder erforderlich");
  EXPECT_TRUE(app.events_named("catalog-changed").empty());

  // A touched file, a deleted thumbnail and an outdated version each bring their asset back.
  struct utimbuf times {
    2'000'000'000, 2'000'000'000
  };
  auto db = connect();
  ASSERT_EQ(::utime(db::query_text(db, "SELECT path FROM assets WHERE id=?1", broken[0])->c_str(), &times),
            0);
  fs::remove(*row(good[0]).thumb_path);
  db::execute(db, "UPDATE assets SET thumbnail_version=2 WHERE id=?1", good[441]);
  record = backfill();
  EXPECT_EQ(record["message"], "Vorschauprüfung abgeschlossen: 2 erzeugt, 1 Fehler");
  EXPECT_EQ(row(good[441]).thumbnail_version, 4);
}

TEST_F(ThumbnailBackfillTest, AReplacedFfmpegRetriesARememberedVideoFailure) {
  std::int64_t clip = add_asset(text_file("kaputt.mp4", "kein Video"));
  Json record = backfill();
  EXPECT_EQ(record["message"], "Vorschauprüfung abgeschlossen: 0 erzeugt, 1 Fehler");
  ASSERT_TRUE(memo(clip));
  EXPECT_EQ(backfill()["message"], "Vorschauprüfung abgeschlossen – keine neuen Vorschaubilder erforderlich");

  std::string tools = (dir.path() / "tools").string();
  write_tool(tools, "ffmpeg", "exec /usr/bin/ffmpeg \"$@\"");
  write_tool(tools, "ffprobe", "exec /usr/bin/ffprobe \"$@\"");
  ScopedToolFolder folder(tools);
  EXPECT_EQ(backfill()["message"], "Vorschauprüfung abgeschlossen: 0 erzeugt, 1 Fehler");
}

// Files broken the way real ones break: the failure is remembered like any other, so the next pass
// does not render them again.
TEST_F(ThumbnailBackfillTest, BrokenPhotosAndFilmsAreRememberedAndNotTriedAgain) {
  std::string clip = (dir.path() / "ganz.mp4").string();
  ASSERT_NO_FATAL_FAILURE(
      generate({"-f", "lavfi", "-i", "testsrc=s=160x120:d=2:r=10", "-c:v", "mpeg4", clip}));
  std::string mov = (dir.path() / "ganz.mov").string();
  ASSERT_NO_FATAL_FAILURE(
      generate({"-f", "lavfi", "-i", "testsrc=s=160x120:d=2:r=10", "-c:v", "mpeg4", mov}));
  const std::string film = testing::read_file(clip), quicktime = testing::read_file(mov);
  std::string mangled = quicktime;
  for (std::size_t i = 16; i < mangled.size(); i += 7) mangled[i] = static_cast<char>(mangled[i] ^ 0x5A);
  const std::vector<std::pair<std::string, std::string>> broken = {
      {"leer.jpg", ""},
      {"abgeschnitten.mp4", film.substr(0, film.size() / 3)},
      {"verstuemmelt.mov", mangled},
      {"nur-kopf.jpg", std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11)},
  };
  std::vector<std::int64_t> ids;
  for (const auto& [name, bytes] : broken) ids.push_back(add_asset(text_file(name, bytes)));

  Json first = backfill();
  const std::string tried = first["message"].get<std::string>();
  EXPECT_EQ(backfill()["message"], "Vorschauprüfung abgeschlossen – keine neuen Vorschaubilder erforderlich")
      << "first pass: " << tried;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (broken[i].second.empty()) continue;  // an empty file is never rendered at all
    EXPECT_TRUE(memo(ids[i])) << broken[i].first;
  }
}

TEST_F(ThumbnailBackfillTest, StartsDuringAPassGiveOneSecondPassAndCancelKeepsFinishedWork) {
  ScopedToolFolder folder(gated_tools());
  std::int64_t photo = add_asset(picture("fertig.jpg"));
  std::int64_t clip = add_asset(text_file("wartet.mp4", "x"));

  ASSERT_TRUE(call("start_thumbnail_backfill").ok);
  ASSERT_TRUE(wait_for_record([](const Json& r) { return r["imported"] == 1; }));
  // Two more starts during the pass: one second pass.
  ASSERT_TRUE(call("start_thumbnail_backfill").ok);
  ASSERT_TRUE(call("start_thumbnail_backfill").ok);
  release();
  ASSERT_TRUE(platform::wait_for_background_jobs(std::chrono::seconds(60)));
  auto messages = progress_messages();
  EXPECT_EQ(std::count(messages.begin(), messages.end(),
                       "Prüfe während des Aktualisierens hinzugekommene Vorschaubilder …"),
            1);
  EXPECT_EQ(messages.back(), "Vorschauprüfung abgeschlossen – keine neuen Vorschaubilder erforderlich");
  EXPECT_TRUE(memo(clip));

  // Cancel during a pass: the notice at once, the end message, and no second pass although asked for.
  fs::remove(release_file());
  fs::remove(*row(photo).thumb_path);
  std::int64_t other = add_asset(text_file("noch eins.mp4", "y"));
  app.clear_events();
  ASSERT_TRUE(call("start_thumbnail_backfill").ok);
  ASSERT_TRUE(wait_for_record([](const Json& r) { return r["imported"] == 1; }));
  ASSERT_TRUE(call("start_thumbnail_backfill").ok);
  auto cancelled = call("cancel_thumbnail_backfill");
  ASSERT_TRUE(cancelled.ok);
  EXPECT_EQ(thumbnail_record()["message"], "Vorschauerzeugung wird beendet …");
  ASSERT_TRUE(platform::wait_for_background_jobs(std::chrono::seconds(60)));
  Json record = thumbnail_record();
  EXPECT_EQ(record["message"], "Thumbnail-Erzeugung abgebrochen – bisherige Ergebnisse wurden gespeichert");
  EXPECT_EQ(record["cancelled"], true);
  messages = progress_messages();
  EXPECT_EQ(std::count(messages.begin(), messages.end(),
                       "Prüfe während des Aktualisierens hinzugekommene Vorschaubilder …"),
            0);
  EXPECT_TRUE(fs::exists(*row(photo).thumb_path));
  EXPECT_FALSE(memo(other));

  // Cancelling while nothing runs changes no message but still reports.
  app.clear_events();
  ASSERT_TRUE(call("cancel_thumbnail_backfill").ok);
  EXPECT_EQ(thumbnail_record()["message"], record["message"]);
  EXPECT_EQ(app.events_named("thumbnail-progress").size(), 1u);
}

TEST_F(ThumbnailBackfillTest, PsdViewerPreviewsHeicSizesAndForeignThumbnailsDecideTheJobs) {
  auto db = connect();
  // A PSD whose thumbnail is current but whose viewer preview is missing gets a job; in the Trash none.
  std::string psd = (source / "ebene.psd").string();
  save_with_magick(photo_like_image(300, 200), psd, "psd");
  std::int64_t current_psd = add_asset(psd);
  std::string thumb = cache.thumbnails + "/" + uuid_of(current_psd) + ".jpg";
  save(flat_image(30, 20, {1, 2, 3}), thumb);
  db::execute(db, "UPDATE assets SET thumb_path=?1, thumbnail_version=2 WHERE id=?2", thumb, current_psd);
  std::string trashed_psd = (source / "papierkorb.psd").string();
  fs::copy_file(psd, trashed_psd);
  std::int64_t trashed = add_asset(trashed_psd);
  db::execute(db, "UPDATE assets SET trash_original_path=path WHERE id=?1", trashed);
  // A thumb_path into another catalogue's cache counts as missing.
  std::string foreign = (dir.path() / "fremd.jpg").string();
  save(flat_image(30, 20, {9, 9, 9}), foreign);
  std::int64_t photo = add_asset(picture("foto.jpg", 500, 400));
  db::execute(db, "UPDATE assets SET thumb_path=?1, thumbnail_version=2 WHERE id=?2", foreign, photo);
  // A HEIC with an old version and an existing thumbnail: its size comes from the file first.
  std::string heic = (source / "bild.heic").string();
  std::string heic_jpeg = picture("heic-quelle.jpg", 640, 480);
  ASSERT_NO_FATAL_FAILURE(run_tool("/usr/bin/heif-enc", {"-q", "60", "-o", heic, heic_jpeg}));
  fs::remove(heic_jpeg);
  std::int64_t photo_heic = add_asset(heic);
  std::string heic_thumb = cache.thumbnails + "/" + uuid_of(photo_heic) + ".jpg";
  save(flat_image(30, 20, {1, 2, 3}), heic_thumb);
  db::execute(db, "UPDATE assets SET thumb_path=?1, thumbnail_version=3, width=1, height=1 WHERE id=?2",
              heic_thumb, photo_heic);

  Json record = backfill();
  EXPECT_EQ(record["message"], "Vorschauprüfung abgeschlossen: 3 erzeugt, 0 Fehler");
  EXPECT_TRUE(fs::exists(thumbnail_file_name(db, *state, current_psd).value()));
  EXPECT_FALSE(row(trashed).thumb_path);
  EXPECT_EQ(*row(photo).thumb_path, cache.thumbnails + "/" + uuid_of(photo) + ".jpg");
  EXPECT_TRUE(fs::exists(foreign));  // not ours: never deleted
  Row h = row(photo_heic);
  EXPECT_EQ(h.width, 640);
  EXPECT_EQ(h.height, 480);
  EXPECT_EQ(h.thumbnail_version, 7);
}

TEST_F(ThumbnailBackfillTest, RefreshReplacesThePreviewsOnlyWhenTheNewOneRendered) {
  std::string path = picture("neu.jpg", 3000, 2000);
  std::int64_t id = add_asset(path);
  ASSERT_EQ(backfill()["imported"], 1);
  auto preview = call("preview_data", {{"id", id}});
  ASSERT_TRUE(preview.ok) << preview.error();
  vips::VImage viewer = image_of_data_url(preview.value);
  EXPECT_EQ(viewer.width(), 2400);
  EXPECT_EQ(viewer.height(), 1600);
  std::string uuid = uuid_of(id);
  EXPECT_EQ(names_in(cache.previews), std::vector<std::string>{uuid + "-1700000000.jpg"});

  // A source that no longer decodes: the renderer's message, old files untouched.
  fs::copy_file(path, path + ".bak");
  std::ofstream(path, std::ios::trunc) << "kaputt";
  auto failed = call("refresh_asset_preview", {{"id", id}});
  EXPECT_FALSE(failed.ok);
  EXPECT_FALSE(failed.error().empty());
  EXPECT_EQ(names_in(cache.previews).size(), 1u);
  EXPECT_TRUE(fs::exists(*row(id).thumb_path));

  fs::rename(path + ".bak", path);
  auto refreshed = call("refresh_asset_preview", {{"id", id}});
  ASSERT_TRUE(refreshed.ok) << refreshed.error();
  EXPECT_EQ(refreshed.value, nullptr);
  EXPECT_TRUE(names_in(cache.previews).empty());
  EXPECT_EQ(names_in(cache.thumbnails), std::vector<std::string>{uuid + ".jpg"});
  EXPECT_EQ(row(id).width, 3000);

  EXPECT_EQ(call("refresh_asset_preview", {{"id", 999}}).error(), "Bild nicht im Katalog gefunden");
  // A song without a cover is no failure to remember.
  std::string song = (source / "lied.mp3").string();
  ASSERT_NO_FATAL_FAILURE(generate({"-f", "lavfi", "-i", "sine=d=1", song}));
  std::int64_t music = add_asset(song);
  {
    auto db = connect();
    db::execute(db, "INSERT INTO thumbnail_failures(asset_id, fingerprint, error) VALUES(?1, 'f', 'e')",
                music);
  }
  EXPECT_EQ(call("refresh_asset_preview", {{"id", music}}).value, nullptr);
  EXPECT_FALSE(memo(music));
}

TEST_F(ThumbnailBackfillTest, DataCommandsServeOnlyOurOwnCacheFiles) {
  std::int64_t id = add_asset(picture("bild.jpg", 1000, 500));
  std::int64_t plain = add_asset(picture("ohne.jpg", 100, 80), false);
  EXPECT_EQ(call("thumbnail_data", {{"id", id}}).value, nullptr);  // never rendered here
  ASSERT_EQ(backfill()["imported"], 2);
  auto thumb = call("thumbnail_data", {{"id", id}});
  ASSERT_TRUE(thumb.ok) << thumb.error();
  EXPECT_EQ(image_of_data_url(thumb.value).width(), 640);
  EXPECT_EQ(image_of_data_url(thumb.value).height(), 320);

  // Two requests at once for the same new preview leave one whole file.
  auto first = lumora::testing::send(dispatcher, app, "preview_data", {{"id", id}});
  auto second = lumora::testing::send(dispatcher, app, "preview_data", {{"id", id}});
  Json a = first.get().value, b = second.get().value;
  EXPECT_EQ(a, b);
  EXPECT_EQ(image_of_data_url(a).width(), 1000);
  EXPECT_EQ(names_in(cache.previews).size(), 1u);

  auto db = connect();
  // A stored path outside our thumbnails folder is not served, however readable.
  std::string elsewhere = (dir.path() / "fremd.jpg").string();
  save(flat_image(20, 20, {0, 0, 0}), elsewhere);
  db::execute(db, "UPDATE assets SET thumb_path=?1 WHERE id=?2", elsewhere, plain);
  EXPECT_EQ(call("thumbnail_data", {{"id", plain}}).value, nullptr);
  fs::remove(*row(id).thumb_path);
  EXPECT_EQ(call("thumbnail_data", {{"id", id}}).value, nullptr);
  EXPECT_EQ(call("thumbnail_data", {{"id", 4242}}).value, nullptr);
  EXPECT_EQ(call("preview_data", {{"id", 4242}}).value, nullptr);

  // Without a uuid the preview is named by the id; a modified source gets a new one beside it.
  db::execute(db, "UPDATE assets SET asset_uuid=NULL WHERE id=?1", plain);
  ASSERT_TRUE(call("preview_data", {{"id", plain}}).ok);
  db::execute(db, "UPDATE assets SET modified_at=1700000001 WHERE id=?1", plain);
  ASSERT_TRUE(call("preview_data", {{"id", plain}}).ok);
  std::string key = std::to_string(plain);
  EXPECT_TRUE(fs::exists(cache.previews + "/" + key + "-1700000000.jpg"));
  EXPECT_TRUE(fs::exists(cache.previews + "/" + key + "-1700000001.jpg"));
  // Deleting them leaves the previews of an asset whose key merely starts the same.
  std::string neighbour = cache.previews + "/" + key + "1-1700000000.jpg";
  std::ofstream(neighbour) << "x";
  delete_asset_preview_files(cache, plain, "", std::nullopt);
  EXPECT_FALSE(fs::exists(cache.previews + "/" + key + "-1700000000.jpg"));
  EXPECT_TRUE(fs::exists(neighbour));

  // A broken source: the renderer's message.
  std::int64_t broken = add_asset(text_file("kaputt.jpg"));
  auto failed = call("preview_data", {{"id", broken}});
  EXPECT_FALSE(failed.ok);
}

TEST_F(ThumbnailBackfillTest, HeicViewerPreviewIsFullSizeUnderItsOwnName) {
  std::string heic = (source / "gross.heic").string();
  std::string jpeg = picture("quelle.jpg", 2600, 1200);
  ASSERT_NO_FATAL_FAILURE(run_tool("/usr/bin/heif-enc", {"-q", "60", "-o", heic, jpeg}));
  std::int64_t id = add_asset(heic);
  auto preview = call("preview_data", {{"id", id}});
  ASSERT_TRUE(preview.ok) << preview.error();
  EXPECT_EQ(image_of_data_url(preview.value).width(), 2600);
  EXPECT_EQ(names_in(cache.previews), std::vector<std::string>{uuid_of(id) + "-1700000000-heic-sdr-v7.jpg"});
}

}  // namespace
}  // namespace lumora::media
