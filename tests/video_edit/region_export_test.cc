// Video region exports through the real command table: copies and re-encodes with the real ffmpeg,
// ffmpeg stand-ins that fail, write nothing, take the name or swap the hidden file, a cancel, and a
// file server stood in for by a fake.
#include "video_edit/region_export.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "audio_edit/export_numbers.h"
#include "browse/catalog_rows.h"
#include "media/media_analysis.h"
#include "media/preview_cache.h"
#include "media/preview_render.h"
#include "video_edit/region_writer.h"
#include "video_edit/video_edit_fixture.h"

namespace lumora::video_edit {
namespace {

namespace fs = std::filesystem;
using lumora::testing::insert_row;
using media::testing_support::children_named;
using media::testing_support::read_whole_file;
using media::testing_support::wait_for_child;
using media::testing_support::write_tool;
using testing_support::clips;
using testing_support::VideoEditCommand;

// The caller's words go between the quiet flag and `-of json`, so a path placed last in `args`
// still reads as the input. Standard output has to be piped, since the parse works on what
// `run_command` collected from it.
Json ffprobe_json(const std::vector<std::string>& args) {
  platform::Command c("/usr/bin/ffprobe");
  c.add_args({"-v", "error"});
  c.add_args(args);
  c.add_args({"-of", "json"});
  c.stdout_mode = platform::Stdio::Pipe;
  return Json::parse(platform::run_command(c).out);
}
// ffprobe writes the duration into its JSON as a string such as "6.000000", which is why it is
// fetched as text and then converted.
double duration_of(const std::string& path) {
  return std::stod(
      ffprobe_json({"-show_entries", "format=duration", path})["format"]["duration"].get<std::string>());
}

// Looks at one folder only, not below it, and returns bare names; a caller that wants to delete
// one has to join it to the folder again. The prefix is the same one the ffmpeg wrapper matches,
// so the two must change together.
std::vector<std::string> hidden_files(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    auto name = entry.path().filename().string();
    if (name.starts_with(".video-schnitt-")) names.push_back(name);
  }
  return names;
}

// Returns the whole `timespec` rather than seconds, so that a comparison can include the
// nanoseconds.
timespec mtime(const std::string& path) {
  struct stat s {};
  ::stat(path.c_str(), &s);
  return s.st_mtim;
}

// Drives the export through the command table while looking at the same database through a
// connection of its own. Each test starts with a wrapper that logs and passes through to the real
// ffmpeg; calling `use_ffmpeg` again swaps the behaviour but keeps the log.
class VideoExport : public VideoEditCommand {
 protected:
  // The base set-up has to come first: `state`, `dir` and the database path used here are taken
  // from it. The root row makes the temporary folder a catalogued one before a test adds videos to
  // it.
  void SetUp() override {
    VideoEditCommand::SetUp();
    db = open_database(state->db_path).value();
    insert_row(db, "roots", {{"path", dir.path().string()}, {"display_name", "Filme"}});
    use_ffmpeg("");
  }
  // The remote exporter is set through a free function, not through the fixture, so a fake left in
  // place would serve the copies of a later test.
  void TearDown() override { set_remote_video_export(nullptr); }

  // An ffmpeg that, for a region's hidden output file ($out), notes its arguments and runs `before`
  // ahead of the real one; other runs (previews) go straight to the real one.
  void use_ffmpeg(const std::string& before) {
    // The empty `for out` loop leaves the last argument in `$out`, which is where ffmpeg takes its
    // output. Logged runs hold one argument per line and end in `--`, the mark that separates
    // them. A `before` that exits or execs keeps the last line, the real ffmpeg, from being
    // reached; one that falls through lets it run with unchanged arguments.
    write_tool(
        dir.path() / "bin", "ffmpeg",
        "for out; do :; done\ncase \"$out\" in */.video-schnitt-*) ;; *) exec /usr/bin/ffmpeg \"$@\";; esac\n"
        "printf '%s\\n' \"$@\" -- >> '" +
            dir.file("ffmpeg.log") + "'\n" + before + "\nexec /usr/bin/ffmpeg \"$@\"");
  }
  // Holds only the runs that write a region's hidden file, in the order they started, since the
  // wrapper hands other runs on before it logs. An empty list therefore means no region was
  // written locally, not that ffmpeg was never used.
  std::vector<std::vector<std::string>> ffmpeg_runs() const {
    return media::testing_support::logged_runs(dir.file("ffmpeg.log"));
  }

  // `number` is the last export number already spent, so the next export takes the one after it: 2
  // gives files named `.03_B01`. With 0 no row is stored and the first export is `.01`. The rating
  // of 2 is there to be found again on an exported clip.
  std::int64_t add_video(const std::string& clip, const std::string& name, std::int64_t number = 0) {
    std::string path = copy_clip(clip, name);
    auto id = lumora::testing::insert_asset(db, {{"path", path}, {"rating", 2}});
    if (number) {
      // The table may not exist yet in a fresh database, so it is ensured before the insert.
      EXPECT_TRUE(audio_edit::ensure_audio_edit_state(db).ok());
      db::execute(db, "INSERT INTO audio_edit_state(asset_id, export_number) VALUES(?1, ?2)", id, number);
    }
    return id;
  }
  // Ensures the table first so that the query also works when no export has run; a video without a
  // row gives an empty optional.
  std::optional<std::int64_t> stored_number(std::int64_t asset) {
    EXPECT_TRUE(audio_edit::ensure_audio_edit_state(db).ok());
    return db::query_int(db, "SELECT export_number FROM audio_edit_state WHERE asset_id=?1", asset);
  }
  // Regions may be objects with `start`, `end` and `number`, or arrays in that order; the tests
  // use both. A failure within a region comes back as an `ok` answer with `error` filled, so
  // callers have to look at both.
  lumora::testing::Answer export_regions(std::int64_t asset, Json regions, bool reencode = false,
                                         const std::string& job = "v-1") {
    return call("export_video_regions", {{"assetId", asset},
                                         {"regions", std::move(regions)},
                                         {"jobId", job},
                                         {"reencode", reencode},
                                         {"quality", "standard"},
                                         {"encodingCommand", nullptr}});
  }
  // Returned as raw text, because one test checks the layout of the file as well as its values.
  std::string timing_text() const {
    return read_whole_file(fs::path(state->catalog_caches_dir) / "video-export-last.json");
  }

  db::Connection db;
};

TEST_F(VideoExport, ACopyCutsOnKeyframesBesideTheSourceAndCataloguesAfterIt) {
  const std::string source = dir.file("Urlaub.MOV");
  auto urlaub = add_video("urlaub.mov", "Urlaub.MOV", 2);
  auto beach = lumora::testing::insert_asset(db, {{"path", dir.file("Strand.jpg")}});
  auto trip = insert_row(db, "nodes", {{"name", "Reise"}, {"position", 0}, {"created_at", 0}});
  // The source sits at 0 and the photo at 1, so two clips inserted after the source must push the
  // photo to 3.
  for (auto [asset, position] : {std::pair{urlaub, 0}, std::pair{beach, 1}})
    db::execute(db, "INSERT INTO node_assets(node_id, asset_id, added_at, position) VALUES(?1, ?2, 0, ?3)",
                trip, asset, position);
  // Kept from before the export, to show at the end that the source was not altered by a single
  // byte.
  const std::string bytes = read_whole_file(source);

  // Keyframes every 2 s: 5 … 10 becomes 4 … 10 (a tie takes the earlier one), 20 … 31 becomes 20 … 30.
  const Json regions = Json::parse(R"([{"start":5,"end":10,"number":1},{"start":20,"end":31,"number":2}])");
  // The export below is given these same unrounded regions, so it has to arrive at the planned
  // times by itself. The plan is used again further down to check the seek time.
  auto plan = call("video_cut_plan", {{"assetId", urlaub}, {"regions", regions}, {"reencode", false}});
  ASSERT_TRUE(plan.ok) << plan.error();
  EXPECT_EQ(plan.value,
            Json::parse(R"([{"start":4.0,"end":10.0,"number":1},{"start":20.0,"end":30.0,"number":2}])"));
  // The previews are made in the temporary folder, and nothing of them stays there.
  const fs::path scratch = dir.path() / "tmp";
  fs::create_directories(scratch);
  const char* tmpdir = std::getenv("TMPDIR");
  // Copied into a string before `setenv`, because changing the variable can invalidate the pointer
  // `getenv` returned.
  const std::optional<std::string> saved = tmpdir ? std::optional<std::string>(tmpdir) : std::nullopt;
  ::setenv("TMPDIR", scratch.c_str(), 1);
  auto answer = export_regions(urlaub, regions);
  // Restored before the first assertion on the answer: a failed ASSERT leaves the test at once and
  // would otherwise leave the variable pointing into this test's folder.
  saved ? ::setenv("TMPDIR", saved->c_str(), 1) : ::unsetenv("TMPDIR");
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_TRUE(answer.value["error"].is_null()) << answer.value.dump();
  ASSERT_EQ(answer.value["outputs"].size(), 2u);
  EXPECT_TRUE(fs::is_empty(scratch));

  // The lengths after moving to keyframes, 10 − 4 and 30 − 20, not the 5 and 11 seconds asked for.
  const double lengths[] = {6, 10};
  for (std::size_t i = 0; i < 2; ++i) {
    const Json& out = answer.value["outputs"][i];
    // The stored number 2 makes this export 03 for both regions, and the region number follows the
    // B. The extension is written in lower case although the source ends in `.MOV`.
    const std::string path = dir.file("Urlaub.03_B0" + std::to_string(i + 1) + ".mov");
    EXPECT_EQ(out["path"], path);
    EXPECT_EQ(out["source_assets"], 1);
    EXPECT_EQ(out["width"], 320);
    EXPECT_EQ(out["height"], 180);
    EXPECT_NEAR(duration_of(path), lengths[i], 0.04 + 0.001) << path;
    // The read interval limits ffprobe to the first packet; flags beginning with K mark a
    // keyframe, without which the clip could not be decoded from its start.
    auto first = ffprobe_json(
        {"-select_streams", "v:0", "-show_entries", "packet=flags", "-read_intervals", "%+#1", path});
    EXPECT_EQ(first["packets"][0]["flags"].get<std::string>().substr(0, 1), "K") << path;
    auto streams = ffprobe_json({"-show_entries", "stream=codec_type", path})["streams"];
    EXPECT_EQ(streams.size(), 2u) << "video and sound";
    // The clip carries the source's modification time exactly, so seconds and nanoseconds are
    // compared together.
    const timespec a = mtime(path), b = mtime(source);
    EXPECT_EQ(std::pair(a.tv_sec, a.tv_nsec), std::pair(b.tv_sec, b.tv_nsec));

    auto id = out["asset_id"].get<std::int64_t>();
    EXPECT_EQ(db::query_int(db, "SELECT rating FROM assets WHERE id=?1", id), 2);
    auto thumb = db::query_text(db, "SELECT thumb_path FROM assets WHERE id=?1", id);
    ASSERT_TRUE(thumb);
    EXPECT_EQ(read_whole_file(*thumb).substr(0, 3), "\xFF\xD8\xFF") << "a JPEG";
    // Right after the source, ahead of what followed it.
    auto position =
        db::query_int(db, "SELECT position FROM node_assets WHERE node_id=?1 AND asset_id=?2", trip, id);
    // Either place is accepted, so the test does not fix the order of the two clips among
    // themselves. The −1 only makes a missing row readable in the message.
    EXPECT_TRUE(position == 1 || position == 2) << position.value_or(-1);
  }
  EXPECT_EQ(
      db::query_int(db, "SELECT position FROM node_assets WHERE node_id=?1 AND asset_id=?2", trip, urlaub),
      0);
  EXPECT_EQ(
      db::query_int(db, "SELECT position FROM node_assets WHERE node_id=?1 AND asset_id=?2", trip, beach), 3);
  EXPECT_EQ(read_whole_file(source), bytes);
  EXPECT_TRUE(hidden_files(dir.path()).empty());
  // Two regions of one export share one number: it went from 2 to 3, not to 4.
  EXPECT_EQ(stored_number(urlaub), 3);

  // The copy's words, the seek before the input with nine decimals.
  auto run = ffmpeg_runs().back();
  // The ten words before these are the log level, `-nostdin`, `-y`, the seek, the input and the
  // length; the output follows as the last word. Capital V picks a real video stream and passes
  // over cover pictures, and the question mark lets a clip without sound through.
  const std::vector<std::string> tail = {
      "-map",     "0:V:0", "-map", "0:a:0?", "-map_metadata", "0", "-c", "copy", "-avoid_negative_ts",
      "make_zero"};
  ASSERT_GE(run.size(), 10 + tail.size() + 1);
  EXPECT_EQ(run[4], "-ss");
  // `to_string` gives six decimals, so three zeros are added to match the nine that ffmpeg was
  // given: 20 becomes 20.000000000. This relies on the last logged run being the second region.
  EXPECT_EQ(run[5], std::to_string(plan.value[1]["start"].get<double>()) + "000");
  EXPECT_EQ(std::vector<std::string>(run.begin() + 10, run.end() - 1), tail);

  std::vector<std::string> events;
  for (const auto& e : app.events_named("video-region-export-progress")) events.push_back(e.payload.dump());
  // Compared as dumped text, so the count, the order of the events and the exact set of keys are
  // all checked at once.
  EXPECT_EQ(events, (std::vector<std::string>{R"({"completed":1,"job_id":"v-1","total":2})",
                                              R"({"completed":2,"job_id":"v-1","total":2})"}));
  const std::string text = timing_text();
  const Json timing = Json::parse(text);
  EXPECT_EQ(timing["completed"], 2);
  EXPECT_EQ(timing["version"], "9.4.10");
  ASSERT_EQ(timing["regions"].size(), 2u);
  for (const auto& r : timing["regions"]) {
    EXPECT_EQ(r["success"], true);
    EXPECT_EQ(r["server"], false);
    EXPECT_EQ(r["response_bytes"], 0);
    EXPECT_LE(r["writing_ms"].get<std::uint64_t>(), r["total_ms"].get<std::uint64_t>());
  }
  // Parsing would hide the key order and the two-space indentation, so the beginning of the file
  // is compared as text.
  EXPECT_TRUE(text.starts_with(
      "{\n  \"completed\": 2,\n  \"error\": null,\n  \"reencode\": false,\n  \"regions\": [\n    {\n      "
      "\"region\": 1,\n      \"response_bytes\": 0,\n      \"server\": false,"))
      << text;
}

// A region long enough that its planned length chooses the preview frame: the thumbnail is the one
// rendered from the finished clip with its duration probed.
TEST_F(VideoExport, ALongRegionsThumbnailIsTheOneOfTheProbedClip) {
  auto urlaub = add_video("urlaub.mov", "Urlaub.MOV", 1);
  // Both ends already lie on keyframes, so the copy keeps them and the planned length is 16
  // seconds.
  auto answer = export_regions(urlaub, Json::parse("[[4,20,1]]"));
  ASSERT_TRUE(answer.ok) << answer.error();
  ASSERT_EQ(answer.value["outputs"].size(), 1u) << answer.value.dump();
  const std::string clip = dir.file("Urlaub.02_B01.mov");
  auto thumb = db::query_text(db, "SELECT thumb_path FROM assets WHERE id=?1",
                              answer.value["outputs"][0]["asset_id"].get<std::int64_t>());
  ASSERT_TRUE(thumb);
  const std::string probed = dir.file("probed.jpg");
  // Rendered straight from the finished file with the catalogue's own thumbnail edge and quality,
  // so a different frame is what would make the bytes below differ.
  auto size =
      media::render_preview_image(clip, probed, media::kThumbnailEdge, media::kThumbnailQuality, nullptr);
  ASSERT_TRUE(size.ok()) << size.error_message();
  EXPECT_EQ(*size, (media::PixelSize{320, 180}));
  EXPECT_EQ(read_whole_file(*thumb), read_whole_file(probed));
}

TEST_F(VideoExport, ReencodingWritesMp4AndAClipWithoutSoundIsCopied) {
  auto urlaub = add_video("urlaub.mov", "Urlaub.MOV", 3);
  // With re-encoding on, the output becomes `.mp4` even though the source is `.mov`.
  auto answer = export_regions(urlaub, Json::parse("[[5,7,1]]"), true);
  ASSERT_TRUE(answer.ok) << answer.error();
  ASSERT_EQ(answer.value["outputs"].size(), 1u) << answer.value.dump();
  const std::string mp4 = dir.file("Urlaub.04_B01.mp4");
  EXPECT_EQ(answer.value["outputs"][0]["path"], mp4);
  auto video = ffprobe_json({"-select_streams", "v:0", "-show_entries", "stream=codec_name", mp4});
  EXPECT_EQ(video["streams"][0]["codec_name"], "h264");
  EXPECT_NEAR(duration_of(mp4), 2, 0.1);

  // No number is stored for this video, so its first export is 01. The copy succeeds because the
  // sound is mapped as optional.
  auto silent = add_video("g10.mp4", "Stumm.mp4");
  auto copied = export_regions(silent, Json::parse("[[0.4,2,1]]"));
  ASSERT_TRUE(copied.ok) << copied.error();
  EXPECT_TRUE(copied.value["error"].is_null()) << copied.value.dump();
  EXPECT_TRUE(fs::exists(dir.file("Stumm.01_B01.mp4")));
}

TEST_F(VideoExport, FailuresBeforeTheReservationSpendNoNumber) {
  auto hdr = add_video("g10.mp4", "Hell.mp4", 5);
  // Stored ahead of the export so that the video counts as HDR whatever the clip itself holds.
  editor::VideoEditInfo info;
  info.duration = 4;
  info.width = 160;
  info.height = 90;
  info.hdr = true;
  ASSERT_TRUE(
      store_for(dir.file("Hell.mp4")).write(editor::kVideoInfoFileName, editor::video_info_json(info)).ok());
  // Unlike a failure within a region, this refusal fails the whole command, and the stored number
  // stays at 5.
  auto refused = export_regions(hdr, Json::parse("[[0,1,1]]"), true);
  EXPECT_FALSE(refused.ok);
  EXPECT_TRUE(
      refused.error().starts_with("HDR-Neucodierung wird in dieser Schnittfassung noch nicht unterstützt"))
      << refused.error();
  EXPECT_EQ(stored_number(hdr), 5);

  // No such file is created: the row's path alone is enough for the refusal. The two checks after
  // it cover both refusals, neither of which started a region's ffmpeg or wrote a timing file.
  auto song = lumora::testing::insert_asset(db, {{"path", dir.file("Lied.mp3")}});
  EXPECT_EQ(export_regions(song, Json::parse("[[0,1,1]]")).error(), "Bitte ein Video wählen");
  EXPECT_TRUE(ffmpeg_runs().empty());
  EXPECT_FALSE(fs::exists(fs::path(state->catalog_caches_dir) / "video-export-last.json"));
}

TEST_F(VideoExport, ASecondRegionThatFailsKeepsTheFirstAndTheNextExportCountsOn) {
  auto urlaub = add_video("g10.mp4", "Urlaub.mp4", 2);
  // The first run finds no marker, creates it and goes on to the real ffmpeg; the second finds it
  // and fails. The word sent to standard error must turn up in the region's message.
  use_ffmpeg("if [ -e '" + dir.file("ran") + "' ]; then echo kaputt >&2; exit 1; fi; touch '" +
             dir.file("ran") + "'");
  auto answer = export_regions(urlaub, Json::parse("[[0,1.2,1],[2,3.2,2]]"));
  ASSERT_TRUE(answer.ok) << answer.error();
  ASSERT_EQ(answer.value["outputs"].size(), 1u);
  EXPECT_EQ(answer.value["outputs"][0]["path"], dir.file("Urlaub.03_B01.mp4"));
  EXPECT_EQ(answer.value["error"],
            "Bereich 2: Videoexport fehlgeschlagen: kaputt · Fertige Datei ggf. über Ordneraktualisierung "
            "einlesen.");
  const Json timing = Json::parse(timing_text());
  EXPECT_EQ(timing["regions"][0]["success"], true);
  EXPECT_EQ(timing["regions"][1]["success"], false);
  // A region that fails in ffmpeg reports no writing time, though it still has its entry.
  EXPECT_EQ(timing["regions"][1]["writing_ms"], 0);
  EXPECT_TRUE(hidden_files(dir.path()).empty());

  use_ffmpeg("");
  auto again = export_regions(urlaub, Json::parse("[[0,1.2,1]]"));
  ASSERT_TRUE(again.ok) << again.error();
  // The partly failed export used up 03, so the next one takes 04 and cannot collide with the file
  // that was kept.
  EXPECT_EQ(again.value["outputs"][0]["path"], dir.file("Urlaub.04_B01.mp4"));
}

// Each region is catalogued while the next is written, and the next is published only after: a
// region whose cataloguing fails has no file after it, and the regions before it stand.
TEST_F(VideoExport, ARegionWhoseCataloguingFailsHasNoFileAfterIt) {
  auto urlaub = add_video("g10.mp4", "Urlaub.mp4", 2);
  const Json regions = Json::parse("[[0,1.2,1],[1.2,2.4,2],[2.4,3.6,3]]");
  // `refused` is the region whose insert fails and `kept` the number of regions catalogued before
  // it. With 2 and 1, files 1 and 2 exist, region 3 has none, and only region 1 is among the
  // outputs.
  const struct {
    int refused;
    std::size_t kept;
  } cases[] = {{1, 0}, {2, 1}};
  int number = 3;
  for (const auto& c : cases) {
    const std::string refused = "_B0" + std::to_string(c.refused) + ".mp4";
    // The trigger aborts only the insert of the path ending in the refused region's name, so the
    // clip is already published when cataloguing fails. It is dropped right after the call so that
    // the next case starts without it.
    db::execute(db, "CREATE TRIGGER refuse BEFORE INSERT ON assets WHEN NEW.path LIKE '%" + refused +
                        "' BEGIN SELECT RAISE(ABORT, 'kaputt'); END");
    auto answer = export_regions(urlaub, regions);
    db::execute(db, "DROP TRIGGER refuse");
    ASSERT_TRUE(answer.ok) << answer.error();
    EXPECT_EQ(answer.value["error"], "Bereich " + std::to_string(c.refused) +
                                         ": kaputt · Fertige Datei ggf. über Ordneraktualisierung einlesen.");
    ASSERT_EQ(answer.value["outputs"].size(), c.kept);
    const std::string stem = dir.file("Urlaub.0" + std::to_string(number));
    // The refused region's own file stays on disk, hence `<=` and not `<`; the message tells the
    // user to read it in by refreshing the folder.
    for (int region = 1; region <= 3; ++region)
      EXPECT_EQ(fs::exists(stem + "_B0" + std::to_string(region) + ".mp4"), region <= c.refused)
          << c.refused << " " << region;
    EXPECT_TRUE(hidden_files(dir.path()).empty());
    EXPECT_EQ(app.events_named("video-region-export-progress").size(), c.kept);
    const Json timing = Json::parse(timing_text());
    // The refused region gets a timing entry after the kept ones, while the regions behind it get
    // none.
    ASSERT_EQ(timing["regions"].size(), c.kept + 1);
    EXPECT_EQ(timing["regions"].back()["region"], c.refused);
    EXPECT_EQ(timing["regions"].back()["success"], false);
    EXPECT_EQ(timing["completed"], c.kept);
    // Events pile up in the fake app, so they are cleared for the next case to count its own. The
    // number rises as well, because a failed export spends one too.
    app.clear_events();
    ++number;
  }
}

// The writer on its own, with stand-ins that show what it does around ffmpeg.
TEST_F(VideoExport, TheWriterNeverReplacesAFileAndCleansUpEveryOutcome) {
  const std::string source = copy_clip("g10.mp4", "Quelle.mp4");
  const std::string taken = dir.write("Quelle.01_B01.mp4", "meins");
  const std::string output = dir.file("Neu.mp4");
  const std::string target = dir.write("Ziel.txt", "Ziel");
  // 40007 bytes, of which the writer keeps the last 32768. Trimming the three blank characters at
  // the end leaves 32765: 32761 times `a`, then ENDE.
  const std::string big_error = std::string(40000, 'a') + "ENDE\n \n";
  dir.write("big-error", big_error);
  // The first four cases must fail before ffmpeg starts, which `ran` records. The others let it
  // run: it fails, writes nothing, sees a foreign file take the output name, or has its hidden
  // file replaced by a link. In the last two the script makes a real clip first, so only the
  // publishing step can fail.
  const struct {
    std::string before, out, error;
    bool ran;
  } cases[] = {
      {"", taken, "Ausgabedatei existiert bereits: " + taken, false},
      {"", "Ohne", "Ausgabeformat fehlt", false},
      {"", "Neu.mp4", "Zielordner fehlt", false},
      {"", dir.file("fehlt/Neu.mp4"), "No such file or directory (os error 2)", false},
      {"cat '" + dir.file("big-error") + "' >&2; exit 1", output,
       "Videoexport fehlgeschlagen: " + std::string(big_error.substr(big_error.size() - 32768, 32768 - 3)),
       true},
      {"exit 0", output, "Videoausgabe ist leer", true},
      {"/usr/bin/ffmpeg \"$@\" && printf fremd > '" + output + "' && exit 0; exit 1", output,
       "Ausgabe konnte nicht reserviert werden: File exists (os error 17)", true},
      {"/usr/bin/ffmpeg \"$@\" && rm \"$out\" && ln -s '" + target + "' \"$out\" && exit 0; exit 1", output,
       "Videoausgabe konnte nicht gespeichert werden: Die Zwischendatei wurde während des Exports ersetzt",
       true},
  };
  for (const auto& c : cases) {
    use_ffmpeg(c.before);
    // The log grows across the cases, so a run is recognised by the count going up.
    const auto before = ffmpeg_runs().size();
    auto written = write_region_with_command(source, c.out, 0, 1, false, "standard", std::nullopt);
    EXPECT_EQ(written.error_message(), c.error) << c.before;
    EXPECT_EQ(ffmpeg_runs().size() > before, c.ran) << c.error;
    // Only the swapped case may leave something behind, namely the link that stands where the
    // writer's own file was. It is removed below so that it does not count against a later case.
    EXPECT_TRUE(hidden_files(dir.path()).size() <= (c.before.find("ln -s") != std::string::npos ? 1u : 0u));
    for (const auto& name : hidden_files(dir.path())) fs::remove(dir.path() / name);
    // The foreign file must keep its content. It is then deleted, because the next case needs the
    // output name free to get as far as ffmpeg.
    if (c.before.find("fremd") != std::string::npos) {
      EXPECT_EQ(read_whole_file(output), "fremd");
      fs::remove(output);
    }
  }
  EXPECT_EQ(read_whole_file(taken), "meins");
  // The text is unchanged, so nothing was written through the link that replaced the hidden file.
  EXPECT_EQ(read_whole_file(target), "Ziel");
  EXPECT_EQ(mtime(target).tv_sec, mtime(dir.file("Ziel.txt")).tv_sec);
  EXPECT_FALSE(fs::exists(output));

  // 3 … 15.5 s: seek and length with nine decimals.
  use_ffmpeg("exit 0");
  (void)write_region_with_command(source, output, 3, 15.5, false, "standard", std::nullopt);
  auto run = ffmpeg_runs().back();
  EXPECT_EQ(std::vector<std::string>(run.begin(), run.begin() + 10),
            (std::vector<std::string>{"-v", "error", "-nostdin", "-y", "-ss", "3.000000000", "-i", source,
                                      "-t", "12.500000000"}));
}

TEST_F(VideoExport, CancellingByTheJobIdKillsFfmpegAndRemovesTheHiddenFile) {
  auto urlaub = add_video("g10.mp4", "Urlaub.mp4");
  // `exec` turns the wrapper into the sleep itself, so the child can be found by that name and
  // killing the tool leaves no shell or grandchild behind.
  use_ffmpeg("exec sleep 60");
  // Sent without waiting, because the cancel has to arrive while this command is still running.
  auto pending = lumora::testing::send(dispatcher, app, "export_video_regions",
                                       {{"assetId", urlaub},
                                        {"regions", Json::parse("[[0,1,1]]")},
                                        {"jobId", "abbrechen"},
                                        {"reencode", true},
                                        {"quality", "standard"},
                                        {"encodingCommand", nullptr}});
  ASSERT_TRUE(wait_for_child("sleep"));
  ASSERT_FALSE(hidden_files(dir.path()).empty());
  // Exports share the cancel command of media analysis; the job id is passed as its request id.
  ASSERT_TRUE(call("cancel_media_analysis", {{"requestId", "abbrechen"}}).ok);

  auto answer = pending.get();
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(answer.value["error"],
            "Bereich 1: Videoexport abgebrochen · Fertige Datei ggf. über Ordneraktualisierung einlesen.");
  EXPECT_TRUE(children_named("sleep").empty());
  EXPECT_TRUE(hidden_files(dir.path()).empty());
  // A cancel while the second region is written and the first catalogued: the first stays whole.
  use_ffmpeg("if [ -e '" + dir.file("ran") + "' ]; then exec sleep 60; fi; touch '" + dir.file("ran") + "'");
  // The first run creates the marker and finishes, the second sleeps. A sleeping child thus means
  // that region 1 is written and region 2 under way.
  auto second = lumora::testing::send(dispatcher, app, "export_video_regions",
                                      {{"assetId", urlaub},
                                       {"regions", Json::parse("[[0,1.2,1],[2,3.2,2]]")},
                                       {"jobId", "abbrechen-2"},
                                       {"reencode", false},
                                       {"quality", "standard"},
                                       {"encodingCommand", nullptr}});
  ASSERT_TRUE(wait_for_child("sleep"));
  ASSERT_TRUE(call("cancel_media_analysis", {{"requestId", "abbrechen-2"}}).ok);
  auto stopped = second.get();
  ASSERT_TRUE(stopped.ok) << stopped.error();
  EXPECT_EQ(stopped.value["error"],
            "Bereich 2: Videoexport abgebrochen · Fertige Datei ggf. über Ordneraktualisierung einlesen.");
  ASSERT_EQ(stopped.value["outputs"].size(), 1u);
  // Number 02, because the export cancelled above had already spent 01.
  EXPECT_EQ(stopped.value["outputs"][0]["path"], dir.file("Urlaub.02_B01.mp4"));
  // A stored thumbnail shows that the cancel did not cut the first region's cataloguing short.
  EXPECT_TRUE(
      db::query_text(db, "SELECT thumb_path FROM assets WHERE path=?1", dir.file("Urlaub.02_B01.mp4")));
  EXPECT_FALSE(fs::exists(dir.file("Urlaub.02_B02.mp4")));
  EXPECT_EQ(app.events_named("video-region-export-progress").size(), 1u);
  EXPECT_TRUE(children_named("sleep").empty());
  EXPECT_TRUE(hidden_files(dir.path()).empty());
}

// A file server stand-in: it "cuts" by copying the clip to the output and sends back a picture and
// the probe it was given.
class FakeServer final : public RemoteVideoExport, public RemoteExportJob {
 public:
  FakeServer(std::string clip, Json probe) : clip_(std::move(clip)), probe_(std::move(probe)) {}
  // The server is its own job. The returned pointer aliases an empty one, so it points at this
  // object without owning it, and the server has to outlive the job. `settings` is kept so a test
  // can check which path was passed.
  Result<std::shared_ptr<RemoteExportJob>> load(const std::string& settings, const std::string&) override {
    settings_ = settings;
    return std::shared_ptr<RemoteExportJob>(std::shared_ptr<RemoteExportJob>(), this);
  }
  // The times are ignored: the whole clip is copied. `copy_file` throws if the output already
  // exists, so the exporter must not create the file before calling this.
  Result<PreparedClip> write(const std::string&, const std::string& output, double, double) override {
    ++writes;
    // Cancelling from inside the write fixes the moment exactly, with no thread or waiting needed.
    if (cancel_while_writing) media::end_analysis(*cancel_while_writing);
    fs::copy_file(clip_, output);
    return PreparedClip{jpeg(), probe_};
  }
  static std::string jpeg() {
    platform::Command c("/usr/bin/ffmpeg");
    c.add_args(
        {"-v", "error", "-f", "lavfi", "-i", "color=red:size=64x36", "-frames:v", "1", "-f", "mjpeg", "-"});
    c.stdout_mode = platform::Stdio::Pipe;
    // Made once and kept, so later calls return the same bytes and can be compared with what was
    // stored. The absolute path bypasses the logging wrapper.
    static const std::string bytes = platform::run_command(c).out;
    return bytes;
  }
  int writes = 0;
  std::string settings_;
  // The user cancels this job while the server cuts.
  std::optional<std::string> cancel_while_writing;

 private:
  std::string clip_;
  Json probe_;
};

TEST_F(VideoExport, AServerCopyTakesThePreparedPictureAndSizeAndCountsItsBytes) {
  // The sound stream comes first, so the size has to be found by stream type rather than taken
  // from the first entry.
  const Json probe = Json::parse(
      R"({"streams":[{"codec_type":"audio"},{"codec_type":"video","width":1920,"height":1080}]})");
  auto server = std::make_shared<FakeServer>(clips().file("g10.mp4"), probe);
  set_remote_video_export(server);
  auto urlaub = add_video("g10.mp4", "Urlaub.mp4");

  auto answer = export_regions(urlaub, Json::parse("[[0,1,1]]"));
  ASSERT_TRUE(answer.ok) << answer.error();
  ASSERT_EQ(answer.value["outputs"].size(), 1u) << answer.value.dump();
  EXPECT_EQ(answer.value["outputs"][0]["width"], 1920);
  EXPECT_EQ(answer.value["outputs"][0]["height"], 1080);
  EXPECT_EQ(server->settings_, (fs::path(app.paths().app_data_dir) / "remote-video-export.json").string());
  auto thumb = db::query_text(db, "SELECT thumb_path FROM assets WHERE id=?1",
                              answer.value["outputs"][0]["asset_id"].get<std::int64_t>());
  ASSERT_TRUE(thumb);
  // The server's picture is stored byte for byte, not rendered again from the clip.
  EXPECT_EQ(read_whole_file(*thumb), FakeServer::jpeg());
  EXPECT_TRUE(ffmpeg_runs().empty());
  const Json region = Json::parse(timing_text())["regions"][0];
  EXPECT_EQ(region["server"], true);
  // The count is the probe in its compact form plus the picture; the clip itself does not add to
  // it.
  EXPECT_EQ(region["response_bytes"], probe.dump().size() + FakeServer::jpeg().size());

  // Re-encoding stays on this machine.
  auto local = export_regions(urlaub, Json::parse("[[0,1,1]]"), true);
  ASSERT_TRUE(local.ok) << local.error();
  // Still 1 from the copy before, although the server is set during this export too; the single
  // logged ffmpeg run is the re-encode.
  EXPECT_EQ(server->writes, 1);
  EXPECT_EQ(ffmpeg_runs().size(), 1u);

  // A cancel while the server cuts keeps that region and stops before the next.
  auto cancelled = std::make_shared<FakeServer>(clips().file("g10.mp4"), probe);
  // This is the default job id of `export_regions`; another id would leave the export running.
  cancelled->cancel_while_writing = "v-1";
  set_remote_video_export(cancelled);
  auto stopped = export_regions(urlaub, Json::parse("[[0,1.2,1],[2,3.2,2]]"));
  ASSERT_TRUE(stopped.ok) << stopped.error();
  // The region was already being cut when the cancel came, so it is finished and catalogued. The
  // flag takes effect before region 2, which is why the server sees one write.
  EXPECT_EQ(stopped.value["outputs"].size(), 1u) << stopped.value.dump();
  EXPECT_EQ(stopped.value["error"],
            "Bereich 2: Videoexport abgebrochen · Fertige Datei ggf. über Ordneraktualisierung einlesen.");
  EXPECT_EQ(cancelled->writes, 1);

  // A width of 0 is no usable size, so the region is reported as failed instead of being
  // catalogued with it.
  set_remote_video_export(std::make_shared<FakeServer>(
      clips().file("g10.mp4"),
      Json::parse(R"({"streams":[{"codec_type":"video","width":0,"height":1080}]})")));
  auto blind = export_regions(urlaub, Json::parse("[[0,1,1]]"));
  ASSERT_TRUE(blind.ok) << blind.error();
  EXPECT_EQ(blind.value["error"],
            "Bereich 1: Serverausgabe enthält keine gültigen Videoabmessungen · Fertige "
            "Datei ggf. über Ordneraktualisierung einlesen.");
}

TEST(VideoRegionParts, TheProbeSizeAndTheKeptErrorTail) {
  // A size needs a video stream whose width and height are positive numbers: −1 and the string
  // "320" both give none. An object in place of the stream list, or an array at the top, also
  // yields an empty result.
  const struct {
    const char* probe;
    std::optional<std::pair<std::int64_t, std::int64_t>> size;
  } cases[] = {
      {R"({"streams":[{"codec_type":"video","width":320,"height":180}]})",
       std::pair<std::int64_t, std::int64_t>{320, 180}},
      {R"({"streams":[{"codec_type":"audio","width":5,"height":5},{"codec_type":"video","width":2,"height":4}]})",
       std::pair<std::int64_t, std::int64_t>{2, 4}},
      {R"({"streams":[{"codec_type":"video","width":-1,"height":180}]})", std::nullopt},
      {R"({"streams":[{"codec_type":"video","width":"320","height":180}]})", std::nullopt},
      {R"({"streams":[{"codec_type":"audio"}]})", std::nullopt},
      {R"({"streams":{}})", std::nullopt},
      {R"([])", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(probe_stream_size(Json::parse(c.probe)), c.size) << c.probe;

  // With room for five bytes, `abc` and `defg` make seven and lose the first two. A single piece
  // longer than the buffer replaces everything with its own last five.
  TailBuffer tail(5);
  tail.append("abc", 3);
  tail.append("defg", 4);
  EXPECT_EQ(tail.text(), "cdefg");
  tail.append("0123456789", 10);
  EXPECT_EQ(tail.text(), "56789");
}

// The tool run on its own: how each way of ending becomes a text, with no child left behind. A
// megabyte of error output ends in the text, so the pipe was drained while the tool ran.
TEST(VideoRegionParts, EveryEndOfTheToolRunBecomesItsTextAndNoChildStays) {
  lumora::testing::TempDir dir;
  // A byte that is not UTF-8 becomes the replacement character, and a tool killed by a signal with
  // no output leaves only the prefix. The megabyte case keeps 32768 bytes, 32764 times `x` and
  // then ENDE. The time-out text names six hours whatever limit was passed, so 300 ms is enough to
  // reach it.
  const struct {
    std::string script;
    std::chrono::milliseconds limit;
    bool cancelled;
    std::string error;
  } cases[] = {
      {"exit 0", std::chrono::hours(6), false, ""},
      {"printf '  kaputt\\n\\n' >&2; exit 3", std::chrono::hours(6), false,
       "Videoexport fehlgeschlagen: kaputt"},
      {"printf 'a\\377b' >&2; exit 1", std::chrono::hours(6), false, "Videoexport fehlgeschlagen: a\uFFFDb"},
      {"head -c 1000000 /dev/zero | tr '\\0' x >&2; printf ENDE >&2; exit 1", std::chrono::seconds(60), false,
       "Videoexport fehlgeschlagen: " + std::string(32768 - 4, 'x') + "ENDE"},
      {"kill -9 $$", std::chrono::hours(6), false, "Videoexport fehlgeschlagen: "},
      {"exec sleep 60", std::chrono::milliseconds(300), false, "Videoexport hat sechs Stunden überschritten"},
      {"exec sleep 60", std::chrono::hours(6), true, "Videoexport abgebrochen"},
  };
  for (const auto& c : cases) {
    platform::Command command(write_tool(dir.path(), "ffmpeg", c.script));
    // Set before the tool starts in the cancel case, so a flag that is already raised has to end
    // the run too.
    auto cancel = std::make_shared<std::atomic<bool>>(c.cancelled);
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(run_video_export_tool(command, cancel, c.limit).error_message(), c.error) << c.script;
    // Far below the 60 seconds of the sleeps, so a run that merely waited for its child would fail
    // here.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20)) << c.script;
    EXPECT_TRUE(children_named("sleep").empty()) << c.script;
    EXPECT_TRUE(children_named("ffmpeg").empty()) << c.script;
  }
  // A tool that cannot be started gives the bare system text without the export prefix. The null
  // flag shows that a run needs no cancel.
  EXPECT_EQ(run_video_export_tool(platform::Command(dir.file("fehlt")), nullptr).error_message(),
            "No such file or directory");
}

}  // namespace
}  // namespace lumora::video_edit
