// The thumbnail runner: commits, counts and the failure memo, time limits that abandon a job safely,
// cancelling, and the PSD pair with its transaction.
#include "media/thumbnail_jobs.h"

#include <signal.h>
#include <sys/stat.h>
#include <utime.h>

#include <fstream>

#include "media/media_test_support.h"
#include "media/thumbnail_fixture.h"
#include "media/visual_hash.h"

namespace lumora::media {
namespace {

using namespace testing_support;
using std::chrono::milliseconds;

// Runs the thumbnail runner to its end on the test's own thread and then compares the traces it
// leaves: the progress record, the events, the asset rows with their failure memos, and the files
// in the cache folders. run passes the catalogue's shared progress record and cancel flag, so
// consecutive runs in one test build on the same record and memos. Hanging tools are played by
// small shell scripts put in place of ffmpeg and ffprobe. Tests that depend on the order of jobs
// allow a single worker.
class ThumbnailJobsTest : public ThumbnailFixture {
 protected:
  Status run(std::vector<ThumbnailJob> jobs, ThumbnailRunOptions options = {},
             const char* label = kImportThumbnailLabel,
             const char* final_label = kImportThumbnailFinalLabel) {
    auto db = connect();
    // Set beforehand so that a later running value of false can only come from the runner.
    state->thumbnail_progress.update([](ImportProgress& p) { p.running = true; });
    return run_thumbnail_jobs(app, db, *state, state->thumbnail_progress, state->thumbnail_cancel,
                              std::move(jobs), label, final_label, options);
  }
  // Temporary names of the runner left in either cache folder.
  std::vector<std::string> temporaries() {
    std::vector<std::string> out;
    for (const auto& folder : {cache.thumbnails, cache.previews})
      for (const auto& name : names_in(folder))
        if (name.rfind(".automatic-", 0) == 0) out.push_back(name);
    return out;
  }
};

TEST_F(ThumbnailJobsTest, GoodFilesCommitFailuresCountAndOnlyStableFailuresAreRemembered) {
  std::int64_t photo = add_asset(picture("photo.jpg", 800, 600));
  std::int64_t broken = add_asset(text_file("broken.jpg"));
  std::string song_path = (source / "song.mp3").string();
  ASSERT_NO_FATAL_FAILURE(generate({"-f", "lavfi", "-i", "sine=d=1", song_path}));
  std::int64_t song = add_asset(song_path);
  std::int64_t missing = add_asset((source / "gone.jpg").string());
  std::int64_t dotted = add_asset(picture(".hidden.jpg"));
  {
    // A stale memo of the song: rendered again, then cleared as a song without a cover.
    auto db = connect();
    // The fingerprint cannot match the real one, so this memo does not block the song.
    db::execute(db, "INSERT INTO thumbnail_failures(asset_id, fingerprint, error) VALUES(?1, 'alt', 'x')",
                song);
  }

  ASSERT_TRUE(run({job_for(photo), job_for(broken), job_for(song), job_for(missing), job_for(dotted)}).ok());

  Json record = thumbnail_record();
  EXPECT_EQ(record["message"], "Vorschaubilder fertig: 1 erzeugt, 1 Fehler");
  EXPECT_EQ(record["running"], false);
  EXPECT_EQ(record["cancelled"], false);
  EXPECT_EQ(record["discovered"], 3);  // the missing and the dot file are never jobs
  EXPECT_EQ(record["processed"], 3);
  // The three outcomes add up to processed: the photo is imported, the song without a cover
  // skipped, the text posing as a JPEG failed.
  EXPECT_EQ(record["imported"], 1);
  EXPECT_EQ(record["skipped"], 1);
  EXPECT_EQ(record["failed"], 1);
  EXPECT_EQ(record["current_file"], nullptr);
  auto messages = progress_messages();
  // One message for each count from 0 to 3 of 3, then the closing one.
  ASSERT_EQ(messages.size(), 5u);
  EXPECT_EQ(messages.front(), "Erzeuge Raster- und PSD-Viewer-Vorschauen – 0 von 3");
  EXPECT_EQ(messages[3], "Erzeuge Raster- und PSD-Viewer-Vorschauen – 3 von 3");
  EXPECT_EQ(app.events_named("catalog-changed").size(), 1u);

  Row good = row(photo);
  EXPECT_EQ(good.width, 800);
  EXPECT_EQ(good.height, 600);
  EXPECT_EQ(good.thumbnail_version, 2);
  ASSERT_TRUE(good.thumb_path);
  EXPECT_EQ(*good.thumb_path, job_for(photo).thumb_path);
  vips::VImage thumb = read_back(*good.thumb_path);
  // 800 by 600 is scaled by 0.8 to a width of 640, which gives 480 rows.
  EXPECT_EQ(thumb.width(), 640);
  EXPECT_EQ(thumb.height(), 480);
  {
    auto db = connect();
    EXPECT_EQ(db::query_text(db, "SELECT visual_hash FROM asset_analysis WHERE asset_id=?1", photo)
                  .value_or("")
                  .size(),
              32u);
  }
  EXPECT_FALSE(row(broken).thumb_path);
  EXPECT_TRUE(memo(broken));
  EXPECT_FALSE(memo(song));
  EXPECT_TRUE(temporaries().empty());

  // Nothing left to render: the remembered failure is skipped, the counters stay, no catalog-changed.
  app.clear_events();
  // The memo of the broken file still matches and the other file does not exist, so no job is
  // left. The failed count checked below is the one of the first run.
  ASSERT_TRUE(run({job_for(broken), job_for(missing)}).ok());
  record = thumbnail_record();
  EXPECT_EQ(record["message"], "Vorschauprüfung abgeschlossen – keine neuen Vorschaubilder erforderlich");
  EXPECT_EQ(record["failed"], 1);
  EXPECT_TRUE(app.events_named("catalog-changed").empty());

  // A touched file is tried again.
  struct utimbuf times {
    2'000'000'000, 2'000'000'000
  };
  // The modification time is part of the fingerprint, so changing it makes the memo stale without
  // touching the content.
  ASSERT_EQ(::utime(job_for(broken).source.c_str(), &times), 0);
  ASSERT_TRUE(run({job_for(broken)}, {}, kBackfillThumbnailLabel, kBackfillThumbnailFinalLabel).ok());
  // One failure and not two: a run with work to do counts from zero.
  EXPECT_EQ(thumbnail_record()["message"], "Vorschauprüfung abgeschlossen: 0 erzeugt, 1 Fehler");
}

TEST_F(ThumbnailJobsTest, FingerprintNamesTheFileTheToolsForFfmpegKindsAndTheReducedJpegPath) {
  std::string photo = picture("a.jpg", 40, 30);
  struct stat st {};
  ASSERT_EQ(::stat(photo.c_str(), &st), 0);
  // Seconds and nanoseconds are joined into one number: 5 s and 7 ns would give 5000000007.
  std::string mtime = std::to_string(static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1'000'000'000ull +
                                     static_cast<std::uint64_t>(st.st_mtim.tv_nsec));
  EXPECT_EQ(thumbnail_attempt_fingerprint(photo),
            "attempt-v1:" + photo + ":" + std::to_string(st.st_size) + ":" + mtime + ":2");
  EXPECT_EQ(thumbnail_attempt_fingerprint((source / "none.jpg").string()), std::nullopt);

  // Videos, music and PSD files depend on the tools: another ffmpeg is another attempt.
  std::string clip = text_file("clip \"1\".mov", "x");
  auto with_system_tools = thumbnail_attempt_fingerprint(clip).value();
  EXPECT_NE(with_system_tools.find(":4:Some(\""), std::string::npos) << with_system_tools;
  EXPECT_NE(with_system_tools.find("clip \"1\".mov"), std::string::npos);
  std::string tools = (dir.path() / "tools").string();
  write_tool(tools, "ffmpeg", "exit 0");
  write_tool(tools, "ffprobe", "exit 0");
  {
    ScopedToolFolder folder(tools);
    auto with_own_tools = thumbnail_attempt_fingerprint(clip).value();
    EXPECT_NE(with_own_tools.find(":Some(\"" + tools + "/ffmpeg\"):"), std::string::npos) << with_own_tools;
    EXPECT_NE(with_own_tools.find(":Some(\"" + tools + "/ffprobe\"):"), std::string::npos);
    EXPECT_EQ(thumbnail_attempt_fingerprint(photo)->find("Some"), std::string::npos);
  }

  // A JPEG above 32 million pixels is decoded another way, so a memo without the mark does not match.
  std::string large = (source / "large.jpg").string();
  // 8000 times 4001 is 32,008,000 pixels, just past the limit.
  save(flat_image(8000, 4001, {90, 90, 90}), large);
  auto fingerprint = thumbnail_attempt_fingerprint(large).value();
  EXPECT_TRUE(fingerprint.ends_with(":2:jpeg-reduced-idct-v1")) << fingerprint;
  std::int64_t id = add_asset(large);
  auto db = connect();
  db::execute(db, "INSERT INTO thumbnail_failures(asset_id, fingerprint, error) VALUES(?1, ?2, 'kaputt')", id,
              fingerprint.substr(0, fingerprint.size() - std::string(":jpeg-reduced-idct-v1").size()));
  // A true result means the file is to be tried. It turns false below once the memo carries the
  // full, matching fingerprint.
  EXPECT_TRUE(thumbnail_failure_for(db, id, large));
  db::execute(db, "UPDATE thumbnail_failures SET fingerprint=?1 WHERE asset_id=?2", fingerprint, id);
  EXPECT_FALSE(thumbnail_failure_for(db, id, large));
  // Two remembered texts never block a file.
  db::execute(
      db, "UPDATE thumbnail_failures SET error='The image format Avif is not supported' WHERE asset_id=?1",
      id);
  // The fingerprint still matches from the update before, so the error text alone lets the file
  // through.
  EXPECT_TRUE(thumbnail_failure_for(db, id, large));
}

TEST_F(ThumbnailJobsTest, AHangingFfmpegIsAbandonedAtItsLimitKilledAndTheRunGoesOn) {
  std::string tools = (dir.path() / "tools").string();
  std::string pid_file = (dir.path() / "ffmpeg.pid").string();
  // exec replaces the shell with sleep under the same process id, so the number in the file is
  // that of the process that hangs.
  write_tool(tools, "ffmpeg", "echo $$ > '" + pid_file + "'\nexec sleep 60");
  write_tool(tools, "ffprobe", "echo 5");
  ScopedToolFolder folder(tools);
  std::int64_t clip = add_asset(text_file("clip.mp4", "not really a clip"));
  std::int64_t photo = add_asset(picture("after.jpg"));

  auto start = std::chrono::steady_clock::now();
  ThumbnailRunOptions options;
  options.workers = 1;  // the photo waits for the slot the hanging job held
  options.time_limit = milliseconds(700);
  ASSERT_TRUE(run({job_for(clip), job_for(photo)}, options).ok());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));

  EXPECT_EQ(thumbnail_record()["message"], "Vorschaubilder fertig: 1 erzeugt, 1 Fehler");
  EXPECT_TRUE(row(photo).thumb_path);
  EXPECT_FALSE(memo(clip));  // a time limit is not final
  std::ifstream pid_in(pid_file);
  pid_t pid = 0;
  pid_in >> pid;
  // Needed before the loop: kill with pid 0 addresses the test's own process group and would
  // succeed.
  ASSERT_GT(pid, 0);
  // Signal 0 sends nothing and only asks whether the process exists. A killed child that has not
  // been reaped still exists, so up to two seconds are allowed for both.
  for (int i = 0; i < 100 && ::kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(milliseconds(20));
  EXPECT_NE(::kill(pid, 0), 0) << "the abandoned ffmpeg still runs";
  EXPECT_TRUE(temporaries().empty());
}

TEST_F(ThumbnailJobsTest, WorkersThatFinishAfterTheirLimitLeaveNoFileBehind) {
  std::vector<ThumbnailJob> jobs;
  for (int i = 0; i < 4; ++i) {
    std::string path = (source / ("late" + std::to_string(i) + ".png")).string();
    save(flat_image(3000, 2000, {10, 200, 30}), path);
    jobs.push_back(job_for(add_asset(path)));
  }
  ThumbnailRunOptions options;
  // Decoding and shrinking six million pixels takes longer than 1 ms, so all four jobs pass their
  // limit while their workers are still busy.
  options.time_limit = milliseconds(1);
  ASSERT_TRUE(run(jobs, options).ok());
  Json record = thumbnail_record();
  EXPECT_EQ(record["failed"], 4);
  EXPECT_EQ(record["imported"], 0);
  // The stragglers end by themselves; whatever they wrote goes with them.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_TRUE(names_in(cache.thumbnails).empty());
  auto db = connect();
  EXPECT_EQ(db::query_int(db, "SELECT count(*) FROM thumbnail_failures"), 0);
}

TEST_F(ThumbnailJobsTest, CancelStopsTheRunningJobDropsTheRestAndKeepsWhatWasCommitted) {
  std::string tools = (dir.path() / "tools").string();
  write_tool(tools, "ffmpeg", "exec sleep 60");
  write_tool(tools, "ffprobe", "echo 5");
  ScopedToolFolder folder(tools);
  std::int64_t photo = add_asset(picture("first.jpg"));
  std::int64_t clip = add_asset(text_file("hangs.mp4", "x"));
  std::int64_t later = add_asset(picture("never.jpg"));

  ThumbnailRunOptions options;
  // With one worker the photo is done before the clip starts, and the third picture cannot begin
  // until the clip ends.
  options.workers = 1;
  std::thread canceller([&] {
    // imported reaches 1 once the photo is committed, which leaves the hanging clip as the job to
    // stop. Should the wait time out, the flag is set all the same, so the run still ends.
    wait_for_record([](const Json& r) { return r["imported"] == 1; });
    state->thumbnail_cancel.store(true);
  });
  ASSERT_TRUE(run({job_for(photo), job_for(clip), job_for(later)}, options).ok());
  canceller.join();

  Json record = thumbnail_record();
  EXPECT_EQ(record["message"], "Thumbnail-Erzeugung abgebrochen – bisherige Ergebnisse wurden gespeichert");
  EXPECT_EQ(record["cancelled"], true);
  EXPECT_EQ(record["running"], false);
  EXPECT_EQ(record["processed"], 2);
  // The cancelled clip counts as failed, yet the check on its memo shows that a later run is free
  // to try it again.
  EXPECT_EQ(record["failed"], 1);
  EXPECT_TRUE(row(photo).thumb_path);
  EXPECT_TRUE(fs::exists(*row(photo).thumb_path));
  EXPECT_FALSE(row(later).thumb_path);
  EXPECT_FALSE(memo(clip));
  EXPECT_EQ(app.events_named("catalog-changed").size(), 1u);
}

// The window asks for the thumbnails of the cards on screen; while they are missing those asks are
// wishes the runner serves first, oldest first. A wish that went stale changes nothing.
TEST_F(ThumbnailJobsTest, AssetsTheWindowAskedForStartFirstUnlessTheirWishWentStale) {
  std::vector<std::int64_t> ids;
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"})
    ids.push_back(add_asset(picture(name)));
  std::vector<ThumbnailJob> jobs;
  for (auto id : ids) jobs.push_back(job_for(id));
  auto started = [&] {
    std::vector<std::string> names;
    for (const auto& e : app.events_named("thumbnail-progress"))
      if (e.payload["current_file"].is_string()) names.push_back(e.payload["current_file"]);
    return names;
  };
  auto ask = [&](std::int64_t id) {
    auto answer = call("thumbnail_data", {{"id", id}});
    ASSERT_TRUE(answer.ok) << answer.error();
    // A null answer means there is no thumbnail yet, and this is the case in which the request is
    // kept as a wish.
    EXPECT_TRUE(answer.value.is_null());
  };
  auto forget_thumbnails = [&] {
    auto db = connect();
    // Without a stored path the assets need rendering again; dropping the events lets started see
    // the next run alone.
    db::execute(db, "UPDATE assets SET thumb_path=NULL");
    app.clear_events();
  };
  ThumbnailRunOptions options;
  options.workers = 1;

  // Asked for in the order e, d, e, so e keeps its first place and d follows. The unasked a, b and
  // c come after them in the order of the job list.
  ask(ids[4]);
  ask(ids[3]);
  ask(ids[4]);   // asked again: served once
  ask(999'999);  // no such asset: nothing to serve
  ASSERT_TRUE(run(jobs, options).ok());
  EXPECT_EQ(started(), (std::vector<std::string>{"e.jpg", "d.jpg", "a.jpg", "b.jpg", "c.jpg"}));

  // Rendered now: asking again is no wish, the runner keeps its order.
  auto answer = call("thumbnail_data", {{"id", ids[4]}});
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_TRUE(answer.value.is_string());
  forget_thumbnails();
  ASSERT_TRUE(run(jobs, options).ok());
  EXPECT_EQ(started(), (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"}));

  // A wish older than its lifetime: the card has left the screen.
  forget_thumbnails();
  ask(ids[2]);
  // A wish has outlived a lifetime of zero once the short sleep below has passed, so c gets no
  // preference.
  options.wish_lifetime = std::chrono::milliseconds(0);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(run(jobs, options).ok());
  EXPECT_EQ(started(), (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"}));
}

TEST_F(ThumbnailJobsTest, PsdPairIsCommittedInItsTransactionUnlessTheAssetLeftMeanwhile) {
  auto psd = [&](const std::string& name) {
    std::string path = (source / name).string();
    save_with_magick(photo_like_image(900, 600), path, "psd");
    return path;
  };
  std::int64_t fresh = add_asset(psd("fresh.psd"));
  std::int64_t kept = add_asset(psd("kept.psd"));
  std::int64_t trashed = add_asset(psd("trashed.psd"));
  auto db = connect();
  // This column alone sets the asset apart from the other two: its job is still handed in but must
  // not be committed.
  db::execute(db, "UPDATE assets SET trash_original_path=path WHERE id=?1", trashed);
  std::string kept_viewer = thumbnail_file_name(db, *state, kept).value();
  std::ofstream(kept_viewer) << "old";

  ASSERT_TRUE(run({job_for(fresh), job_for(kept), job_for(trashed)}).ok());

  EXPECT_EQ(thumbnail_record()["message"], "Vorschaubilder fertig: 2 erzeugt, 1 Fehler");
  vips::VImage viewer = read_back(thumbnail_file_name(db, *state, fresh).value());
  EXPECT_EQ(viewer.width(), 900);  // below 2400: not enlarged
  EXPECT_EQ(read_back(*row(fresh).thumb_path).width(), 640);
  EXPECT_EQ(row(fresh).width, 900);
  std::ifstream old(kept_viewer);
  // A viewer image that already exists is left alone, even when, as here, it is no image at all;
  // the thumbnail is still made.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old), {}), "old");
  EXPECT_TRUE(row(kept).thumb_path);
  EXPECT_FALSE(row(trashed).thumb_path);
  EXPECT_FALSE(memo(trashed));
  // Neither half of the pair may remain for the trashed asset, and its failure is not remembered.
  EXPECT_FALSE(fs::exists(thumbnail_file_name(db, *state, trashed).value()));
  EXPECT_TRUE(temporaries().empty());
}

}  // namespace
}  // namespace lumora::media
