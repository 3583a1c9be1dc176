// Region exports and trims of tracks through the real command table and the real ffmpeg (behind
// wrappers that note or break a run), and the publishing of a written region on its own.
#include "audio_edit/region_export.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <thread>

#include "audio_edit/export_numbers.h"
#include "audio_edit/region_writer.h"
#include "browse/catalog_rows.h"
#include "catalog/database.h"
#include "media/media_test_support.h"
#include "platform/files.h"
#include "platform/process.h"
#include "shell/dispatch_support.h"
#include "testing/temp_dir.h"

namespace lumora::audio_edit {
namespace {

namespace fs = std::filesystem;
using lumora::testing::insert_asset;
using lumora::testing::insert_row;
using media::testing_support::children_named;
using media::testing_support::generate;
using media::testing_support::LazyMedia;
using media::testing_support::read_whole_file;
using media::testing_support::ScopedToolFolder;
using media::testing_support::wait_for_child;
using media::testing_support::write_tool;

// The first audio stream and the container, as ffprobe sees them.
Json probe(const std::string& path) {
  platform::Command c("/usr/bin/ffprobe");
  // Choosing a:0 leaves at most one entry in the streams array, which is why the tests read index
  // 0 for the codec and bit rate.
  c.add_args({"-v", "error", "-select_streams", "a:0", "-show_entries",
              "stream=codec_name,sample_fmt,bit_rate:format=duration,format_name", "-of", "json", path});
  c.stdout_mode = platform::Stdio::Pipe;
  return Json::parse(platform::run_command(c).out);
}
double duration_of(const std::string& path) {
  // ffprobe writes the duration as a JSON string, so it has to be converted before it can be
  // compared.
  return std::stod(probe(path)["format"]["duration"].get<std::string>());
}

// Lists what is left of the temporary files that regions are written to before they are published.
// An empty result after an export means that success, failure or cancelling cleaned up after
// itself.
std::vector<std::string> hidden_files(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    auto name = entry.path().filename().string();
    if (name.starts_with(".audio-schnitt-")) names.push_back(name);
  }
  return names;
}

// Gives only the input side of an ffmpeg call, a stereo tone of the given length. Callers append
// the encoder options, and without any ffmpeg chooses by the file's extension.
std::vector<std::string> sine(const std::string& seconds) {
  return {"-f", "lavfi", "-i", "sine=frequency=440:duration=" + seconds, "-ac", "2"};
}

// The local static makes one table of recipes serve the whole test process. Tests copy a track out
// of it before use, so that an export next to the source does not touch the shared file.
LazyMedia& tracks() {
  static LazyMedia media({
      {"band.mp3",
       [] {
         auto a = sine("60");
         a.insert(a.end(), {"-c:a", "libmp3lame", "-b:a", "128k"});
         return a;
       }()},
      {"lang.flac", sine("180")},
      {"kurz.wav", sine("4")},
      {"kurz.mp3", sine("4")},
      {"kurz.m4a",
       [] {
         auto a = sine("4");
         a.insert(a.end(), {"-c:a", "aac"});
         return a;
       }()},
      {"kurz.aac",
       [] {
         auto a = sine("4");
         a.insert(a.end(), {"-c:a", "aac", "-f", "adts"});
         return a;
       }()},
      {"kurz.ogg",
       [] {
         auto a = sine("4");
         a.insert(a.end(), {"-c:a", "libvorbis"});
         return a;
       }()},
      {"kurz.aif",
       [] {
         auto a = sine("4");
         a.insert(a.end(), {"-f", "aiff"});
         return a;
       }()},
      {"kurz.aiff", sine("4")},
      {"kurz.flac", sine("4")},
      {"kurz.opus",
       [] {
         auto a = sine("4");
         a.insert(a.end(), {"-c:a", "libopus"});
         return a;
       }()},
      {"kurz.wma",
       [] {
         auto a = sine("4");
         a.insert(a.end(), {"-c:a", "wmav2", "-f", "asf"});
         return a;
       }()},
  });
  return media;
}

// A fixture for exports through the real command table, with a music folder registered as a root
// in a fresh catalogue. The tool folder is a member declared before the runtime, and the
// constructor ends by writing an ffmpeg wrapper into it, so the commands run that wrapper. A test
// can replace the wrapper at any point with use_ffmpeg. The temporary folder comes first because
// the members after it build their paths from it.
class AudioExport : public ::testing::Test {
 protected:
  AudioExport()
      : app(lumora::testing::paths_in((dir.path() / "data").string())),
        dispatcher(shell::build_command_table()),
        folder(dir.path() / "Musik") {
    auto init = lumora::testing::call(dispatcher, app, "initialize_app");
    EXPECT_TRUE(init.ok) << init.error();
    state = app.try_state<CatalogState>();
    db = open_database(state->db_path).value();
    fs::create_directories(folder);
    insert_row(db, "roots", {{"path", folder.string()}, {"display_name", "Musik"}});
    use_ffmpeg("");
  }

  // An ffmpeg that runs `before` (a shell snippet; $n is the number of this run), then the real one.
  void use_ffmpeg(const std::string& before) {
    // The run number lives in a file, so it goes on counting when a test swaps the wrapper: after
    // two runs, the next one has n = 3 even under a new snippet. Arguments are logged one to a
    // line, with "--" closing each run. The log is written before the snippet, so a run that the
    // snippet breaks is logged too. The final exec replaces the shell, so the real ffmpeg runs
    // under the same process id.
    write_tool(dir.path() / "bin", "ffmpeg",
               "n=$(($(cat '" + dir.file("runs") + "' 2>/dev/null || echo 0) + 1)); echo $n > '" +
                   dir.file("runs") + "'\nprintf '%s\\n' \"$@\" -- >> '" + dir.file("ffmpeg.log") + "'\n" +
                   before + "\nexec /usr/bin/ffmpeg \"$@\"");
  }
  // The argument lists of every ffmpeg run so far.
  std::vector<std::vector<std::string>> runs() const {
    return media::testing_support::logged_runs(dir.file("ffmpeg.log"));
  }

  std::int64_t add(const std::string& generated, const std::string& name) {
    const fs::path path = folder / name;
    fs::copy_file(tracks().file(generated), path, fs::copy_options::overwrite_existing);
    // The rating of 3 is there to be inherited: tests look for it on the new assets to see that
    // they were catalogued as derived from this one.
    return insert_asset(db, {{"path", path.string()}, {"rating", 3}});
  }
  void store_number(std::int64_t asset, std::int64_t number) {
    // The table may not exist yet when a test sets a number before its first export, so it is
    // ensured before the row is written.
    ASSERT_TRUE(ensure_audio_edit_state(db).ok());
    db::execute(db, "INSERT OR REPLACE INTO audio_edit_state(asset_id, export_number) VALUES(?1, ?2)", asset,
                number);
  }
  std::optional<std::int64_t> stored_number(std::int64_t asset) {
    // Ensuring the table first lets a test ask after a refused export, when nothing may have
    // created it. An asset that has spent no number then gives no value instead of a query error.
    EXPECT_TRUE(ensure_audio_edit_state(db).ok());
    return db::query_int(db, "SELECT export_number FROM audio_edit_state WHERE asset_id=?1", asset);
  }
  // Without reencode the audio stream is copied. The job id is what the progress events carry and
  // what a cancel request has to name.
  lumora::testing::Answer export_regions(std::int64_t asset, Json regions, bool reencode = false,
                                         const std::string& job = "job-1") {
    return lumora::testing::call(
        dispatcher, app, "export_audio_regions",
        {{"assetId", asset}, {"regions", regions}, {"jobId", job}, {"reencode", reencode}});
  }
  lumora::testing::Answer trim(std::int64_t asset, double start, double end) {
    return lumora::testing::call(dispatcher, app, "trim_audio_asset",
                                 {{"assetId", asset}, {"start", start}, {"end", end}});
  }
  Json timing_file() const {
    return Json::parse(read_whole_file(fs::path(state->catalog_caches_dir) / "audio-export-last.json"));
  }
  // Keeps the payloads as text in the order they were sent, so a comparison covers the order of
  // the events as well as their content.
  std::vector<std::string> progress() const {
    std::vector<std::string> seen;
    for (const auto& e : app.events_named("audio-region-export-progress")) seen.push_back(e.payload.dump());
    return seen;
  }

  lumora::testing::TempDir dir;
  ScopedToolFolder tools{(dir.path() / "bin").string()};
  framework::HeadlessRuntime app;
  shell::Dispatcher dispatcher;
  std::shared_ptr<CatalogState> state;
  db::Connection db;
  fs::path folder;
};

TEST_F(AudioExport, CopiedRegionsAreNamedByTheNextNumberCataloguedAfterTheSourceAndTimed) {
  auto band = add("band.mp3", "Band.mp3");
  // With 4 stored, this export takes 5, and both of its files carry it as "05". The part after
  // "_B" is the region's own number, so the second region, numbered 3, becomes B03 and not B02.
  store_number(band, 4);
  auto album = insert_row(db, "nodes", {{"name", "Album"}, {"position", 0}, {"created_at", 0}});
  db::execute(db, "INSERT INTO node_assets(node_id, asset_id, added_at, position) VALUES(?1, ?2, 0, 0)",
              album, band);
  const std::string source_bytes = read_whole_file(folder / "Band.mp3");

  auto answer = export_regions(
      band, Json::parse(R"([{"start":2,"end":10,"number":1},{"start":20,"end":30,"number":3}])"));
  ASSERT_TRUE(answer.ok) << answer.error();
  // Success has two levels: the command can succeed while the value's error field reports a region
  // that failed. Both have to be checked to know that the export was complete.
  EXPECT_TRUE(answer.value["error"].is_null()) << answer.value.dump();
  ASSERT_EQ(answer.value["outputs"].size(), 2u);
  const std::string first = (folder / "Band.05_B01.mp3").string(),
                    second = (folder / "Band.05_B03.mp3").string();
  EXPECT_EQ(answer.value["outputs"][0]["path"], first);
  EXPECT_EQ(answer.value["outputs"][1]["path"], second);
  EXPECT_EQ(answer.value["outputs"][0]["source_assets"], 1);
  EXPECT_EQ(answer.value["outputs"][0]["width"], 0);
  // A stream copy can only cut between whole MP3 frames, each about 26 ms long at 44.1 kHz, so the
  // length is compared with some room.
  EXPECT_NEAR(duration_of(first), 8, 0.1);
  EXPECT_NEAR(duration_of(second), 10, 0.1);
  EXPECT_EQ(read_whole_file(folder / "Band.mp3"), source_bytes);
  EXPECT_TRUE(hidden_files(folder).empty());
  // One export spends one number, however many regions it has: two files were written and the
  // counter went from 4 to 5.
  EXPECT_EQ(stored_number(band), 5);

  // Copied with the seek before the input, six decimals, only the first audio stream.
  const std::vector<std::string> expected = {
      "-v",  "error",     "-nostdin", "-y",    "-ss", "20.000000",     "-i", (folder / "Band.mp3").string(),
      "-t",  "10.000000", "-map",     "0:a:0", "-vn", "-map_metadata", "0",  "-c:a",
      "copy"};
  auto last = runs().back();
  // The last argument is the temporary file with its unpredictable name, so it is left out of the
  // exact comparison and checked by prefix and folder below. The length given to -t is end minus
  // start, here 30 - 20 = 10.
  ASSERT_EQ(last.size(), expected.size() + 1);
  EXPECT_EQ(std::vector<std::string>(last.begin(), last.end() - 1), expected);
  EXPECT_TRUE(fs::path(last.back()).filename().string().starts_with(".audio-schnitt-"));
  // The temporary file has to be in the target's own folder, because a rename can only move a file
  // within one file system.
  EXPECT_EQ(fs::path(last.back()).parent_path(), folder);

  // Catalogued as derived: the source's rating, right after it in its collection.
  for (const auto& output : answer.value["outputs"]) {
    auto id = output["asset_id"].get<std::int64_t>();
    EXPECT_EQ(db::query_int(db, "SELECT rating FROM assets WHERE id=?1", id), 3);
    EXPECT_EQ(
        db::query_int(db, "SELECT COUNT(*) FROM node_assets WHERE node_id=?1 AND asset_id=?2", album, id), 1);
  }
  // Placing the new assets after the source must not move the source itself, which stays at
  // position 0.
  EXPECT_EQ(db::query_int(db, "SELECT position FROM node_assets WHERE asset_id=?1", band), 0);

  EXPECT_EQ(progress(), (std::vector<std::string>{R"({"job_id":"job-1","completed":1,"total":2})",
                                                  R"({"job_id":"job-1","completed":2,"total":2})"}));
  const Json timing = timing_file();
  EXPECT_EQ(timing["completed"], 2);
  EXPECT_TRUE(timing["error"].is_null());
  EXPECT_EQ(timing["job_id"], "job-1");
  EXPECT_EQ(timing["version"], "9.4.10");
  ASSERT_EQ(timing["regions"].size(), 2u);
  // Regions are listed in export order but identified by the number the page gave them, so index 1
  // holds region 3.
  EXPECT_EQ(timing["regions"][1]["region"], 3);
  EXPECT_EQ(timing["regions"][1]["success"], true);
  EXPECT_EQ(timing["regions"][1]["writing"]["publish_method"], "exclusive_rename");
  // Two-space indentation, keys in alphabetical order at every depth.
  const std::string text = read_whole_file(fs::path(state->catalog_caches_dir) / "audio-export-last.json");
  EXPECT_TRUE(text.starts_with("{\n  \"completed\": 2,\n  \"error\": null,\n  \"job_id\"")) << text;
  // Both searches find the first occurrence in the text, which is enough to compare the order of
  // neighbouring keys at the inner levels.
  EXPECT_LT(text.find("\"probe_ms\""), text.find("\"process_ms\""));
  EXPECT_LT(text.find("\"publish_method\""), text.find("\"publish_ms\""));
}

TEST_F(AudioExport, AFailingRegionStopsTheExportKeepsTheFilesBeforeAndSpendsItsNumber) {
  auto band = add("band.mp3", "Band.mp3");
  store_number(band, 4);
  // The first region is run 1 and goes through to the real ffmpeg. The second is run 2, which
  // writes to stderr and exits before the real one is reached.
  use_ffmpeg("if [ $n -eq 2 ]; then echo ' kaputt ' >&2; exit 1; fi");

  auto answer = export_regions(band, Json::parse(R"([[2,10,1],[20,30,3]])"));
  // A failure after the export has begun does not fail the command, because the answer still has
  // to deliver the files that were finished before it.
  ASSERT_TRUE(answer.ok) << answer.error();
  ASSERT_EQ(answer.value["outputs"].size(), 1u);
  EXPECT_EQ(answer.value["outputs"][0]["path"], (folder / "Band.05_B01.mp3").string());
  const std::string error = answer.value["error"].get<std::string>();
  // The message names the region by its number, 3, and not by its place in the list, and carries
  // ffmpeg's stderr without the surrounding spaces.
  EXPECT_EQ(error, "Export von Bereich 3 fehlgeschlagen: Audioverarbeitung fehlgeschlagen: kaputt");
  EXPECT_FALSE(fs::exists(folder / "Band.05_B03.mp3"));
  EXPECT_TRUE(hidden_files(folder).empty());
  EXPECT_EQ(progress().size(), 1u);
  const Json timing = timing_file();
  EXPECT_EQ(timing["regions"][0]["success"], true);
  EXPECT_EQ(timing["regions"][1]["success"], false);
  // The method stays empty because ffmpeg failed before there was anything to publish.
  EXPECT_EQ(timing["regions"][1]["writing"]["publish_method"], "");
  EXPECT_EQ(timing["error"], error);

  use_ffmpeg("");
  auto again = export_regions(band, Json::parse(R"([[2,3,1]])"));
  ASSERT_TRUE(again.ok) << again.error();
  // The failed export keeps its number 5, so the next one takes 6. Giving the number back would
  // let a later export mix its files with the Band.05 file that already stands.
  EXPECT_EQ(again.value["outputs"][0]["path"], (folder / "Band.06_B01.mp3").string());
}

// The next region is written while one is catalogued; when that cataloguing fails, the next region's
// file must not appear, just as if the export had stopped before writing it.
TEST_F(AudioExport, ARegionWhoseCataloguingFailsHasNoFileAfterIt) {
  auto band = add("band.mp3", "Band.mp3");
  store_number(band, 4);
  // The trigger makes the database refuse the asset row for the first region's file, so the
  // failure comes after that file has been written and published.
  db::execute(db,
              "CREATE TRIGGER refuse_first BEFORE INSERT ON assets WHEN NEW.path LIKE '%_B01.mp3' "
              "BEGIN SELECT RAISE(ABORT, 'kaputt'); END");

  auto answer = export_regions(band, Json::parse(R"([[2,10,1],[20,30,2],[40,50,3]])"));
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_TRUE(answer.value["outputs"].empty());
  EXPECT_EQ(answer.value["error"], "Export von Bereich 1 fehlgeschlagen: kaputt");
  // The first file stays although it has no asset row: it was already under its final name when
  // the cataloguing failed. The regions after it must leave neither a final nor a hidden file.
  EXPECT_TRUE(fs::exists(folder / "Band.05_B01.mp3"));
  EXPECT_FALSE(fs::exists(folder / "Band.05_B02.mp3"));
  EXPECT_FALSE(fs::exists(folder / "Band.05_B03.mp3"));
  EXPECT_TRUE(hidden_files(folder).empty());
  EXPECT_TRUE(progress().empty());
  const Json timing = timing_file();
  // Only the region that failed is recorded. The second may already have been written ahead, but
  // it does not count as tried, and the third was not reached.
  ASSERT_EQ(timing["regions"].size(), 1u);
  EXPECT_EQ(timing["regions"][0]["success"], false);
  EXPECT_EQ(timing["completed"], 0);

  // The same in the middle: the first region stands, the third is never published.
  db::execute(db, "DROP TRIGGER refuse_first");
  db::execute(db,
              "CREATE TRIGGER refuse_second BEFORE INSERT ON assets WHEN NEW.path LIKE '%_B02.mp3' "
              "BEGIN SELECT RAISE(ABORT, 'kaputt'); END");
  auto again = export_regions(band, Json::parse(R"([[2,10,1],[20,30,2],[40,50,3]])"));
  ASSERT_TRUE(again.ok) << again.error();
  ASSERT_EQ(again.value["outputs"].size(), 1u);
  // The export that failed above spent number 5, so this one is number 6, though it has the same
  // regions.
  EXPECT_EQ(again.value["outputs"][0]["path"], (folder / "Band.06_B01.mp3").string());
  EXPECT_EQ(again.value["error"], "Export von Bereich 2 fehlgeschlagen: kaputt");
  EXPECT_FALSE(fs::exists(folder / "Band.06_B03.mp3"));
  EXPECT_TRUE(hidden_files(folder).empty());
  EXPECT_EQ(progress().size(), 1u);
  // Two entries, for the region that stands and the one whose cataloguing failed. The third does
  // not appear.
  EXPECT_EQ(timing_file()["regions"].size(), 2u);
}

TEST_F(AudioExport, ATargetThatAppearsAfterTheReservationIsNeverReplaced) {
  auto band = add("band.mp3", "Band.mp3");
  // No number is stored for this asset, so the export starts at 1 and the target's name is known
  // in advance.
  const std::string target = (folder / "Band.01_B01.mp3").string();
  // The wrapper creates the target while ffmpeg is running, that is, after the name was chosen and
  // before the result is published. A check for a free name at the start cannot see this file, so
  // publishing itself has to refuse.
  use_ffmpeg("printf fremd > '" + target + "'");

  auto answer = export_regions(band, Json::parse(R"([[2,4,1]])"));
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_TRUE(answer.value["outputs"].empty());
  EXPECT_EQ(answer.value["error"],
            "Export von Bereich 1 fehlgeschlagen: Ausgabedatei existiert bereits: " + target);
  // The other file's content is intact and the finished region is discarded rather than saved
  // under another name.
  EXPECT_EQ(read_whole_file(target), "fremd");
  EXPECT_TRUE(hidden_files(folder).empty());
}

TEST_F(AudioExport, RefusalsBeforeTheReservationSpendNoNumber) {
  auto band = add("band.mp3", "Band.mp3");
  const std::string copied_only = (folder / "Alt.alac").string();
  // This is the AAC track under an .alac name, a kind that is offered for export only with
  // re-encoding.
  fs::copy_file(tracks().file("kurz.m4a"), copied_only);
  auto alac = insert_asset(db, {{"path", copied_only}});
  // No such file is created on disk, and re-encoding is switched on for it below, yet the refusal
  // is about its kind.
  auto book = insert_asset(db, {{"path", (folder / "Buch.m4b").string()}});
  const struct {
    std::int64_t asset;
    std::string regions;
    bool reencode;
    std::string error;
  } cases[] = {
      {band, "[[59,60.2,1]]", false,
       "Bitte gültige, zeitlich geordnete Bereiche innerhalb der Audiodatei wählen"},
      {band, "[[1,5,1],[4,6,2]]", false,
       "Bitte gültige, zeitlich geordnete Bereiche innerhalb der Audiodatei wählen"},
      {alac, "[[1,2,1]]", false, "Dieses Format lässt sich nur mit Neucodierung exportieren"},
      {book, "[[1,2,1]]", true, "Bitte eine Audiodatei wählen"},
  };
  // The first range ends 0.2 s past a track of about 60 s, and the second list overlaps between 4
  // and 5. Each refusal has to leave the counter without a value, because numbers are spent only
  // once an export is really going to start.
  for (const auto& c : cases) {
    auto answer = export_regions(c.asset, Json::parse(c.regions), c.reencode);
    EXPECT_FALSE(answer.ok) << c.regions;
    EXPECT_EQ(answer.error(), c.error);
    EXPECT_FALSE(stored_number(c.asset).has_value()) << c.error;
  }
  // None of the refusals got as far as running ffmpeg or writing the timing file.
  EXPECT_TRUE(runs().empty());
  EXPECT_FALSE(fs::exists(fs::path(state->catalog_caches_dir) / "audio-export-last.json"));
}

TEST_F(AudioExport, AnEndJustPastTheMeasuredDurationIsHeldToIt) {
  auto band = add("band.mp3", "Band.mp3");
  // Measured instead of taken as 60, since an encoded MP3 need not last exactly as long as its
  // input and the margins tested here are hundredths of a second.
  const double measured = duration_of((folder / "Band.mp3").string());
  // An end may lie up to 0.05 s past the measured duration. Here 0.06 s over is refused, and 0.04
  // s over is accepted below.
  auto beyond = export_regions(band, Json::array({Json::array({measured - 5, measured + 0.06, 1})}));
  EXPECT_EQ(beyond.error(), "Bitte gültige, zeitlich geordnete Bereiche innerhalb der Audiodatei wählen");
  EXPECT_FALSE(stored_number(band).has_value());
  auto answer = export_regions(band, Json::array({Json::array({measured - 5, measured + 0.04, 1})}));
  ASSERT_TRUE(answer.ok) << answer.error();
  ASSERT_EQ(answer.value["outputs"].size(), 1u) << answer.value.dump();
  auto args = runs().back();
  auto t = std::find(args.begin(), args.end(), "-t");
  ASSERT_NE(t, args.end());
  // The accepted end is pulled back to the measured duration, so the length is 5.0 and not 5.04.
  // The tolerance only allows for rounding to six decimals.
  EXPECT_NEAR(std::stod(*(t + 1)), 5.0, 0.000002);
}

TEST_F(AudioExport, CancellingByTheJobIdStopsFfmpegAndLeavesNothingBehind) {
  auto band = add("band.mp3", "Band.mp3");
  // With exec the shell becomes the sleep process, so the child can be found by that name and
  // cancelling has to end exactly that process.
  use_ffmpeg("exec sleep 60");
  // Sent without waiting for the answer, because the cancel command has to arrive while this one
  // is still running.
  auto pending = lumora::testing::send(
      dispatcher, app, "export_audio_regions",
      {{"assetId", band}, {"regions", Json::parse("[[2,10,1]]")}, {"jobId", "weg"}, {"reencode", true}});
  ASSERT_TRUE(wait_for_child("sleep"));
  // The export's job id is passed as the request id of the media analysis command, so both kinds
  // of work are cancelled through the same call.
  auto cancelled = lumora::testing::call(dispatcher, app, "cancel_media_analysis", {{"requestId", "weg"}});
  ASSERT_TRUE(cancelled.ok) << cancelled.error();

  auto answer = pending.get();
  ASSERT_TRUE(answer.ok) << answer.error();
  // Cancelling is reported like any other failed region: the command itself succeeds and the text
  // is in the error field.
  EXPECT_EQ(answer.value["error"], "Export von Bereich 1 fehlgeschlagen: Medienanalyse abgebrochen");
  EXPECT_TRUE(children_named("sleep").empty());
  EXPECT_TRUE(hidden_files(folder).empty());
  EXPECT_FALSE(fs::exists(folder / "Band.01_B01.wav"));
}

// Re-encoding takes the container and codec from the source's kind; the output's name ends in it.
TEST(AudioRegionWriter, ReencodingChoosesTheEncoderByTheSourceKind) {
  // Kinds that are not written back as they are change their container: raw AAC goes into m4a, and
  // WMA becomes 24-bit WAV. Both spellings of AIFF end in "aiff".
  const struct {
    std::string source, extension, codec, sample_format;
  } cases[] = {
      {"kurz.mp3", "mp3", "mp3", ""},        {"kurz.m4a", "m4a", "aac", ""},
      {"kurz.aac", "m4a", "aac", ""},        {"kurz.ogg", "ogg", "vorbis", ""},
      {"kurz.aif", "aiff", "pcm_s24be", ""}, {"kurz.aiff", "aiff", "pcm_s24be", ""},
      {"kurz.flac", "flac", "flac", ""},     {"kurz.opus", "opus", "opus", ""},
      {"kurz.wav", "wav", "pcm_s24le", ""},  {"kurz.wma", "wav", "pcm_s24le", ""},
  };
  lumora::testing::TempDir out;
  for (const auto& c : cases) {
    const std::string source = out.file("Quelle." + fs::path(c.source).extension().string().substr(1));
    fs::copy_file(tracks().file(c.source), source, fs::copy_options::overwrite_existing);
    // The name is built from the source's path with export number 1 and region 1, and the
    // re-encode flag makes its extension follow the encoder and not the source.
    const std::string target = audio_export_path(source, 1, 1, true);
    EXPECT_EQ(fs::path(target).extension().string(), "." + c.extension) << c.source;
    AudioWriteTimings timings;
    auto written = write_audio_region_with_duration(source, true, target, false, timings, 0.5, 3.5, 0);
    ASSERT_TRUE(written.ok()) << c.source << ": " << written.error_message();
    EXPECT_EQ(*written, target);
    const Json facts = probe(target);
    ASSERT_EQ(facts["streams"].size(), 1u) << c.source;
    EXPECT_EQ(facts["streams"][0]["codec_name"], c.codec) << c.source;
    // The range runs from 0.5 to 3.5, so 3 seconds are expected. Lossy formats work in whole
    // frames, hence the tolerance.
    EXPECT_NEAR(std::stod(facts["format"]["duration"].get<std::string>()), 3.0, 0.1) << c.source;
    // The AAC encoder is expected at about 256 kbit/s. The average over a short tone varies, so
    // 216 to 296 kbit/s passes.
    if (c.codec == "aac") {
      const double rate = std::stod(facts["streams"][0]["bit_rate"].get<std::string>());
      EXPECT_NEAR(rate, 256000, 40000) << c.source;
    }
    // Several kinds share a target name, for example the m4a and aac sources both give an .m4a
    // file. Without the removal the later one would meet a name that is already taken.
    fs::remove(target);
    fs::remove(source);
  }
}

TEST(AudioRegionWriter, TheRangeIsCheckedBeforeAnythingIsWritten) {
  lumora::testing::TempDir out;
  const std::string source = out.file("Lied.wav");
  fs::copy_file(tracks().file("kurz.wav"), source);
  // Covers a negative start, an empty and a reversed range, an end of 4.06 for a duration of 4.0,
  // which is past the 0.05 s margin, and values that are not finite.
  const struct {
    double start, end;
  } refused[] = {{-0.1, 2}, {2, 2}, {3, 1}, {0, 4.06}, {std::nan(""), 1}, {0, INFINITY}};
  for (const auto& r : refused) {
    AudioWriteTimings timings;
    auto written =
        write_audio_region_with_duration(source, true, std::nullopt, true, timings, r.start, r.end, 4.0);
    EXPECT_EQ(written.error_message(), "Bitte einen gültigen Bereich innerhalb der Audiodatei wählen")
        << r.start;
  }
  // The folder holds just the source, so the check came before even a temporary file was created.
  EXPECT_EQ(std::distance(fs::directory_iterator(out.path()), fs::directory_iterator()), 1);
}

// The copy path of a file system that refuses the refusing rename, and the trim's free names.
TEST(AudioRegionPublish, ACopyStandsInWhereTheRenameFlagIsRefusedAndNeverOverwrites) {
  lumora::testing::TempDir out;
  const std::string folder = out.path().string();
  // Each publishing needs a temporary file of its own. The checks inside use EXPECT because a
  // fatal GoogleTest assertion cannot be used in a function that returns a value.
  auto made = [&] {
    auto temp = platform::TempFile::create(folder, ".audio-schnitt-", "wav");
    EXPECT_TRUE(temp.ok());
    EXPECT_TRUE(temp->write("Klang").ok());
    return std::move(*temp);
  };
  // Stands in for the rename on a file system that does not know the no-replace flag: it moves
  // nothing and returns the error number, which sends the publishing to its copy path.
  const RenameFunction no_flag = [](const std::string&, const std::string&) { return EINVAL; };

  auto temp = made();
  AudioWriteTimings timings;
  auto published =
      publish_audio_region(temp, folder + "/Lied.01_B01.wav", folder, "Lied", "wav", timings, no_flag);
  ASSERT_TRUE(published.ok()) << published.error_message();
  EXPECT_EQ(read_whole_file(*published), "Klang");
  // The method records why the copy was needed. EINVAL is error 22 on Linux.
  EXPECT_EQ(timings.publish_method, "copy_fallback: Invalid argument (os error 22)");

  // Taken names are passed over by the trim's naming, and refused for a given output.
  std::ofstream(folder + "/Lied_Schnitt_1.wav") << "eins";
  auto second = made();
  // Without a given output the name is built from the stem and counted upwards. Lied_Schnitt_1 is
  // taken, so the result is Lied_Schnitt_2, also on the copy path.
  auto named = publish_audio_region(second, std::nullopt, folder, "Lied", "wav", timings, no_flag);
  ASSERT_TRUE(named.ok()) << named.error_message();
  EXPECT_EQ(*named, folder + "/Lied_Schnitt_2.wav");
  EXPECT_EQ(read_whole_file(folder + "/Lied_Schnitt_1.wav"), "eins");
  auto third = made();
  // A given output is a fixed promise to the caller, so a taken name is an error here and no other
  // name is tried.
  auto taken =
      publish_audio_region(third, folder + "/Lied_Schnitt_1.wav", folder, "Lied", "wav", timings, no_flag);
  EXPECT_EQ(taken.error_message(), "Ausgabedatei existiert bereits: " + folder + "/Lied_Schnitt_1.wav");
  EXPECT_EQ(read_whole_file(folder + "/Lied_Schnitt_1.wav"), "eins");

  // Moved by the rename, the export is readable as any new file of the user is, not owner-only as
  // its hidden file was.
  const mode_t umask_before = ::umask(022);
  auto fourth = made();
  // No rename function is passed, so the real one runs. A rename keeps the mode of the temporary
  // file, so the permissions have to be widened explicitly: 0666 without the umask 022 gives 0644.
  auto renamed = publish_audio_region(fourth, folder + "/Lied.02_B01.wav", folder, "Lied", "wav", timings);
  ::umask(umask_before);
  // The umask belongs to the whole process, so it is restored before this assertion, which may
  // leave the test early.
  ASSERT_TRUE(renamed.ok()) << renamed.error_message();
  EXPECT_EQ(timings.publish_method, "exclusive_rename");
  EXPECT_EQ(static_cast<mode_t>(fs::status(*renamed).permissions()) & 0777, 0644u);

  // A temporary file that cannot be read leaves no half copy behind.
  auto gone = made();
  // With the file gone from under its handle object, the copy fails on its source. The target must
  // not be left behind empty or partial.
  fs::remove(gone.path());
  auto lost = publish_audio_region(gone, folder + "/Neu.wav", folder, "Neu", "wav", timings, no_flag);
  EXPECT_EQ(lost.error_message(), "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(folder + "/Neu.wav"));
}

TEST_F(AudioExport, TrimWritesTheNextSchnittFileAndLeavesTheSourceAlone) {
  auto flac = add("lang.flac", "Name.flac");
  const fs::path source = folder / "Name.flac";
  // Content and modification time are both kept for comparison, since rewriting the source with
  // equal bytes would still change its time.
  const std::string bytes = read_whole_file(source);
  const auto modified = fs::last_write_time(source);

  auto first = trim(flac, 10, 20);
  ASSERT_TRUE(first.ok) << first.error();
  EXPECT_EQ(first.value["path"], (folder / "Name_Schnitt_1.flac").string());
  // FLAC is held to a tighter tolerance than the MP3 copies, 0.01 s instead of 0.1 s.
  EXPECT_NEAR(duration_of((folder / "Name_Schnitt_1.flac").string()), 10, 0.01);
  EXPECT_EQ(probe((folder / "Name_Schnitt_1.flac").string())["streams"][0]["codec_name"], "flac");
  auto id = first.value["asset_id"].get<std::int64_t>();
  EXPECT_EQ(db::query_int(db, "SELECT rating FROM assets WHERE id=?1", id), 3);

  auto second = trim(flac, 0, 1);
  ASSERT_TRUE(second.ok) << second.error();
  EXPECT_EQ(second.value["path"], (folder / "Name_Schnitt_2.flac").string());
  // The first cut is still 10 seconds long, so the second trim of 1 second took a new name and did
  // not overwrite it.
  EXPECT_NEAR(duration_of((folder / "Name_Schnitt_1.flac").string()), 10, 0.01);
  EXPECT_EQ(read_whole_file(source), bytes);
  EXPECT_EQ(fs::last_write_time(source), modified);

  auto wma = add("kurz.wma", "Probe.wma");
  // The end is 0.04 s past the 4-second track, within the margin. WMA is not written back as WMA,
  // so the cut becomes a 24-bit WAV.
  auto wav = trim(wma, 1, 4.04);
  ASSERT_TRUE(wav.ok) << wav.error();
  EXPECT_EQ(wav.value["path"], (folder / "Probe_Schnitt_1.wav").string());
  EXPECT_EQ(probe((folder / "Probe_Schnitt_1.wav").string())["streams"][0]["codec_name"], "pcm_s24le");

  // These kinds are refused by the trim as well. Only their rows exist, with no files behind them.
  for (const std::string name : {"Hörbuch.m4b", "Klang.aifc"}) {
    auto other = insert_asset(db, {{"path", (folder / name).string()}});
    EXPECT_EQ(trim(other, 0, 1).error(), "Bitte eine Audiodatei wählen");
  }
  // The track lasts 180 s, so this end is 0.06 s over and just outside the margin. The refusal
  // must not leave a third file.
  EXPECT_EQ(trim(flac, 170, 180.06).error(), "Bitte einen gültigen Bereich innerhalb der Audiodatei wählen");
  EXPECT_FALSE(fs::exists(folder / "Name_Schnitt_3.flac"));
}

}  // namespace
}  // namespace lumora::audio_edit
