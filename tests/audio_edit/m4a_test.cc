// M4A copies through the real command table and the real ffmpeg (behind a wrapper that notes each
// command line), and the file handling with a fake ffmpeg.
#include "audio_edit/m4a.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "browse/catalog_rows.h"
#include "catalog/database.h"
#include "import/asset_upsert.h"
#include "import/source_roots.h"
#include "media/media_test_support.h"
#include "platform/process.h"
#include "shell/dispatch_support.h"
#include "testing/temp_dir.h"

namespace lumora::audio_edit {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using lumora::testing::insert_asset;
using lumora::testing::insert_row;
using media::testing_support::children_named;
using media::testing_support::generate;
using media::testing_support::ScopedToolFolder;
using media::testing_support::write_tool;

// A file that cannot be opened reads as an empty string, so a test that needs the file to exist
// must check that by its content or separately.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The absolute path keeps the result independent of the tools that tests write into their own bin
// folder. Only the listed entries are requested, which keeps the JSON small enough to print when a
// check fails.
Json probe(const std::string& path) {
  platform::Command c("/usr/bin/ffprobe");
  c.add_args(
      {"-v", "error", "-show_entries",
       "stream=codec_name,codec_type,bit_rate:stream_disposition=attached_pic:format_tags=title,artist",
       "-of", "json", path});
  c.stdout_mode = platform::Stdio::Pipe;
  return Json::parse(platform::run_command(c).out);
}

// The audio packets' checksums: equal for a bit-exact copy of the stream.
std::string audio_packets(const std::string& path) {
  platform::Command c("/usr/bin/ffmpeg");
  // With -c copy the packets are hashed as they are stored, without decoding. Two files with
  // different containers but the same encoded stream therefore give the same lines.
  c.add_args({"-v", "error", "-nostdin", "-i", path, "-map", "0:a", "-c", "copy", "-f", "framemd5", "-"});
  c.stdout_mode = platform::Stdio::Pipe;
  std::string out = platform::run_command(c).out;
  // The header names the stream's time base only; the lines after it are the packets.
  std::string packets;
  // Lines starting with # belong to the header, which may differ between containers and would
  // spoil the comparison.
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line[0] != '#') packets += line + "\n";
  return packets;
}

// Directory iteration has no defined order, so the names are sorted to be compared with a literal
// list.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The encoder's output carries this prefix until it gets its final name, so a match after a
// conversion means that something was left behind.
bool has_temporary(const fs::path& folder) {
  for (const auto& name : names_in(folder))
    if (name.starts_with(".m4a-")) return true;
  return false;
}

// Tests take this set before a conversion and compare it afterwards, which shows both folders left
// behind and folders wrongly removed. The location follows TMPDIR, so the result depends on a live
// ScopedTmpdir.
std::set<std::string> scratch_folders() {
  std::set<std::string> found;
  for (const auto& entry : fs::directory_iterator(fs::temp_directory_path())) {
    auto name = entry.path().filename().string();
    if (name.starts_with("lumora-video-") || name.starts_with("lumora-audio-cover-")) found.insert(name);
  }
  return found;
}

// Points the system's temporary folder at a folder of the test while alive, so that the scratch
// folders of this test are told from those of tests running beside it.
class ScopedTmpdir {
 public:
  // The folder is created first, because temp_directory_path() reports an error when TMPDIR names
  // something that is not a directory.
  explicit ScopedTmpdir(const fs::path& folder) {
    fs::create_directories(folder);
    // The value is copied at once: the pointer from getenv may no longer be valid after the setenv
    // below.
    if (const char* old = std::getenv("TMPDIR")) previous_ = old;
    ::setenv("TMPDIR", folder.c_str(), 1);
  }
  // A variable that was not set before is removed again instead of being left as an empty text,
  // which would be a different state.
  ~ScopedTmpdir() {
    if (previous_) {
      ::setenv("TMPDIR", previous_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

 private:
  // Empty when TMPDIR was not set at construction.
  std::optional<std::string> previous_;
};

// Each test runs commands through the dispatcher against an application with its own data folder,
// and checks the results on a second path: the database connection, the files in the music folder
// and the log of ffmpeg calls. The log is what tells a stream copy from an encode and shows
// whether a cover was passed in.
class M4aConversion : public ::testing::Test {
 protected:
  M4aConversion()
      : tmp(dir.path() / "tmp"),
        app(lumora::testing::paths_in((dir.path() / "data").string())),
        dispatcher(shell::build_command_table()),
        folder(dir.path() / "Musik") {
    // The command has to run before the next step, since the database path is read from the state
    // that exists once the application is initialised.
    auto init = lumora::testing::call(dispatcher, app, "initialize_app");
    // EXPECT is used because the ASSERT macros return from the function, which a constructor does
    // not allow.
    EXPECT_TRUE(init.ok) << init.error();
    db = open_database(app.try_state<CatalogState>()->db_path).value();
    fs::create_directories(folder);
    // The folder is registered as a root, so the converted files land in a place the catalogue
    // already covers.
    insert_row(db, "roots", {{"path", folder.string()}, {"display_name", "Musik"}});
    // The real ffmpeg, each command line noted first: the encode is the one with -movflags.
    write_tool(dir.path() / "bin", "ffmpeg",
               "printf '%s\\n' \"$@\" -- >> " + dir.file("ffmpeg.log") + "\nexec /usr/bin/ffmpeg \"$@\"");
  }

  // The output path goes last, where ffmpeg expects it, so callers pass only inputs and options.
  // The row is inserted directly, without an import, and its rating of 4 lets a test see whether
  // the converted file inherits it.
  std::int64_t make(const std::string& name, std::vector<std::string> args) {
    args.push_back((folder / name).string());
    generate(args);
    return insert_asset(db, {{"path", (folder / name).string()}, {"rating", 4}});
  }
  // The call waits for the answer. Tests that must act during a conversion use send() and hold the
  // future instead.
  lumora::testing::Answer convert(std::int64_t id, const std::string& request = "m4a") {
    return lumora::testing::call(dispatcher, app, "convert_asset_to_m4a",
                                 {{"assetId", id}, {"requestId", request}});
  }
  // The arguments of the last encode.
  std::vector<std::string> encode_line() const {
    // The log holds one argument per line, and a line with -- closes each call. Calls without
    // -movflags, such as those that fetch a cover or make a thumbnail, are skipped, and a later
    // encode replaces an earlier one. The result is empty as long as the log is missing or no
    // encode has been closed, which the cancel test uses to wait for the start.
    std::vector<std::string> run, encode;
    std::ifstream in(dir.file("ffmpeg.log"));
    for (std::string line; std::getline(in, line);) {
      if (line != "--") {
        run.push_back(line);
        continue;
      }
      // The check happens at the closing line, so a call that is still being written is not taken
      // for a complete one.
      if (std::find(run.begin(), run.end(), "-movflags") != run.end()) encode = run;
      run.clear();
    }
    return encode;
  }
  static bool holds(const std::vector<std::string>& args, const std::string& word) {
    return std::find(args.begin(), args.end(), word) != args.end();
  }

  // The order of these members matters. The folder must exist before the others use paths in it,
  // and TMPDIR is redirected before the application is built. Destruction runs backwards, so the
  // connection and the application are gone before TMPDIR is restored and the folder is removed.
  lumora::testing::TempDir dir;
  ScopedTmpdir tmp;
  framework::HeadlessRuntime app;
  shell::Dispatcher dispatcher;
  db::Connection db;
  fs::path folder;
  ScopedToolFolder tools{(dir.path() / "bin").string()};
};

TEST_F(M4aConversion, AnMp3BecomesAacWithItsCoverTagsAndTimeCataloguedAfterIt) {
  // Noise is used because it is hard to compress, so the encoder really needs the bit rate it is
  // given. The source has 320 kbit/s, which lies above the 256 expected later, so a rate simply
  // taken over from the source would be noticed.
  auto mp3 = make("Abendlied.mp3", {"-f",
                                    "lavfi",
                                    "-i",
                                    "anoisesrc=duration=3:amplitude=0.6",
                                    "-f",
                                    "lavfi",
                                    "-i",
                                    "testsrc2=size=96x64:rate=1:duration=1",
                                    "-map",
                                    "0:a",
                                    "-map",
                                    "1:v",
                                    "-ac",
                                    "2",
                                    "-c:a",
                                    "libmp3lame",
                                    "-b:a",
                                    "320k",
                                    "-c:v",
                                    "mjpeg",
                                    "-disposition:v",
                                    "attached_pic",
                                    "-metadata",
                                    "title=Abendlied",
                                    "-metadata",
                                    "artist=Die Band"});
  // The source sits at position 0 of the album and another track at 1. The copy must go between
  // them, so the later track has to move to 2.
  auto album = insert_row(db, "nodes", {{"name", "Album"}, {"position", 0}, {"created_at", 0}});
  auto other = insert_asset(db, {{"path", (folder / "anderes.mp3").string()}});
  db::execute(
      db,
      "INSERT INTO node_assets(node_id, asset_id, added_at, position) VALUES(?1, ?2, 0, 0), (?1, ?3, 0, 1)",
      album, mp3, other);
  const auto before = scratch_folders();

  auto answer = convert(mp3);
  ASSERT_TRUE(answer.ok) << answer.error();
  const std::string out = (folder / "Abendlied.m4a").string();
  auto id = answer.value["asset_id"].get<std::int64_t>();
  // Comparing the whole text also catches a field that was added or dropped. Width and height are
  // 0 although the file carries a cover.
  EXPECT_EQ(
      answer.value.dump(),
      Json({{"path", out}, {"asset_id", id}, {"source_assets", 1}, {"width", 0}, {"height", 0}}).dump());

  auto streams = probe(out);
  ASSERT_EQ(streams["streams"].size(), 2u) << streams.dump();
  const auto& audio = streams["streams"][0];
  EXPECT_EQ(audio["codec_name"], "aac");
  // ffprobe writes the bit rate as a JSON string, hence the conversion. The bounds are wide
  // because an AAC encoder only comes near the rate it is asked for.
  const double rate = std::stod(audio["bit_rate"].get<std::string>());
  EXPECT_GT(rate, 200000) << "asked for 256 kbit/s";
  EXPECT_LT(rate, 300000);
  const auto& cover = streams["streams"][1];
  EXPECT_EQ(cover["codec_name"], "mjpeg");
  EXPECT_EQ(cover["disposition"]["attached_pic"], 1);
  EXPECT_EQ(streams["format"]["tags"]["title"], "Abendlied");
  EXPECT_EQ(streams["format"]["tags"]["artist"], "Die Band");
  // The copy takes the modification time of its source, so sorting by date keeps the two together.
  EXPECT_EQ(fs::last_write_time(out), fs::last_write_time(folder / "Abendlied.mp3"));
  auto line = encode_line();
  EXPECT_TRUE(holds(line, "256k"));
  EXPECT_TRUE(holds(line, "attached_pic"));
  EXPECT_TRUE(holds(line, "+faststart"));

  // These two positions belong together: the copy takes 1, directly after the source, and the
  // other track moves from 1 to 2.
  EXPECT_EQ(db::query_int(db, "SELECT position FROM node_assets WHERE node_id=?1 AND asset_id=?2", album, id),
            1);
  EXPECT_EQ(
      db::query_int(db, "SELECT position FROM node_assets WHERE node_id=?1 AND asset_id=?2", album, other),
      2);
  EXPECT_EQ(db::query_int(db, "SELECT rating FROM assets WHERE id=?1", id), 4) << "inherited";
  EXPECT_EQ(db::query_int(db, "SELECT thumbnail_version FROM assets WHERE id=?1", id), 5);
  auto thumb = db::query_text(db, "SELECT thumb_path FROM assets WHERE id=?1", id);
  ASSERT_TRUE(thumb);
  // The stored path alone proves little, so the thumbnail file itself must exist as well.
  EXPECT_TRUE(fs::is_regular_file(*thumb)) << *thumb;
  EXPECT_FALSE(has_temporary(folder));
  // Compared with the state before the call, because folders made for the cover must not outlive
  // the conversion.
  EXPECT_EQ(scratch_folders(), before) << "the cover's folder is gone";
}

TEST_F(M4aConversion, CopiesAacAndAlacRecodesTheRestAndTakesAVideosFrameAsCover) {
  // A source that already ends in .m4a occupies the wanted name itself, so its copy becomes
  // Stück_1.m4a and the source stays untouched.
  make("Stück.m4a", {"-f", "lavfi", "-i", "sine=duration=2", "-c:a", "aac"});
  make("Lossless.m4a", {"-f", "lavfi", "-i", "sine=duration=2", "-c:a", "alac"});
  make("Ton.wav", {"-f", "lavfi", "-i", "sine=duration=2"});
  make("Film.mp4", {"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=10:duration=30", "-f", "lavfi", "-i",
                    "sine=duration=30", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"});
  // The codec decides between copying and encoding, not the container: AAC inside an MP4 film is
  // copied just as AAC in an M4A file is. Only the film has a picture to offer as a cover, so it
  // alone is expected to have a second stream.
  const struct {
    const char* source;
    const char* output;
    const char* codec;
    bool copied;
    bool cover;
  } cases[] = {
      {"Stück.m4a", "Stück_1.m4a", "aac", true, false},
      {"Lossless.m4a", "Lossless_1.m4a", "alac", true, false},
      {"Ton.wav", "Ton.m4a", "aac", false, false},
      {"Film.mp4", "Film.m4a", "aac", true, true},
  };
  for (const auto& c : cases) {
    auto id = db::query_int(db, "SELECT id FROM assets WHERE filename=?1", std::string(c.source)).value();
    // The file name doubles as the request id, which gives each conversion an id of its own.
    auto answer = convert(id, c.source);
    ASSERT_TRUE(answer.ok) << c.source << ": " << answer.error();
    const std::string out = (folder / c.output).string();
    EXPECT_EQ(answer.value["path"], out) << c.source;
    auto streams = probe(out)["streams"];
    // This must be an ASSERT, since the checks below index into the streams.
    ASSERT_EQ(streams.size(), c.cover ? 2u : 1u) << c.source << streams.dump();
    EXPECT_EQ(streams[0]["codec_name"], c.codec) << c.source;
    auto line = encode_line();
    // A bit rate belongs to an encode only; on a copied stream it would have no meaning.
    EXPECT_EQ(holds(line, "-b:a"), !c.copied) << c.source;
    EXPECT_EQ(holds(line, "attached_pic"), c.cover) << c.source;
    // The cover is passed to ffmpeg as a second input file, so the number of -i options shows
    // whether there is one.
    EXPECT_EQ(std::count(line.begin(), line.end(), "-i"), c.cover ? 2 : 1) << c.source;
    if (c.copied) {
      // The codec name alone would not reveal a needless AAC to AAC encode; equal packet checksums
      // do.
      EXPECT_EQ(audio_packets(out), audio_packets((folder / c.source).string())) << c.source;
    }
    if (c.cover) {
      EXPECT_EQ(streams[1]["codec_name"], "mjpeg");
      EXPECT_EQ(streams[1]["disposition"]["attached_pic"], 1);
    }
  }
  // A track without a cover still gets its row; its thumbnail is simply missing.
  auto wav_copy = db::query_int(db, "SELECT id FROM assets WHERE filename='Ton.m4a'");
  ASSERT_TRUE(wav_copy);
}

TEST_F(M4aConversion, NamesNumberOnAndWhatHasNoSoundIsRefused) {
  auto wav = make("Ton.wav", {"-f", "lavfi", "-i", "sine=duration=1"});
  // Both Ton.m4a and Ton_1.m4a are taken, so the first free name is Ton_2.m4a. The content written
  // here shows afterwards that the existing file was not overwritten.
  std::ofstream(folder / "Ton.m4a") << "alt";
  std::ofstream(folder / "Ton_1.m4a") << "alt";
  auto numbered = convert(wav);
  ASSERT_TRUE(numbered.ok) << numbered.error();
  EXPECT_EQ(numbered.value["path"], (folder / "Ton_2.m4a").string());
  EXPECT_EQ(read_file(folder / "Ton.m4a"), "alt");

  // The -an option leaves the film without a sound track, so its kind is accepted and only the
  // look at its streams can refuse it.
  auto silent = make("Stumm.mp4", {"-f", "lavfi", "-i", "testsrc2=size=64x36:rate=10:duration=1", "-c:v",
                                   "libx264", "-preset", "ultrafast", "-an"});
  // Only the row exists, not the picture file, and the expected error is still the one about the
  // kind of file.
  auto photo = insert_asset(db, {{"path", (folder / "Bild.jpg").string()}});
  const struct {
    std::int64_t id;
    const char* error;
  } refused[] = {
      {silent, "Die Datei enthält keine Audiospur"},
      {photo, "M4A-Konvertierung unterstützt Audio und Video"},
      {987654, "Query returned no rows"},
  };
  // The last id has no row, and the database's own message reaches the caller unchanged.
  for (const auto& r : refused) EXPECT_EQ(convert(r.id).error(), r.error) << r.id;
  EXPECT_FALSE(has_temporary(folder));
  EXPECT_FALSE(fs::exists(folder / "Stumm.m4a"));
}

// The conversion reads the new file's tags while it finishes; the row must be the one the ordinary
// import records for that same file in a catalogue of its own.
TEST_F(M4aConversion, TheCatalogueRowIsTheOneTheImportGivesTheSameFile) {
  // Fields that need parsing or an exact spelling are included on purpose, such as track 3/12,
  // disc 1/2 and the umlaut in the title. A difference between the two ways of reading tags would
  // show up there first.
  const std::vector<std::string> tags = {"-metadata", "title=Nachtstück", "-metadata", "artist=Die Band",
                                         "-metadata", "album=Lieder",     "-metadata", "album_artist=Alle",
                                         "-metadata", "track=3/12",       "-metadata", "disc=1/2",
                                         "-metadata", "date=1999",        "-metadata", "genre=Chanson",
                                         "-metadata", "composer=Jemand",  "-metadata", "comment=live"};
  // The length of 3.6 seconds makes rounding visible: the row must show 0:04, where cutting off
  // would give 0:03.
  auto source = [&](const std::string& codec) {
    std::vector<std::string> args = {"-f",
                                     "lavfi",
                                     "-i",
                                     "anoisesrc=duration=3.6:amplitude=0.3",
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     "testsrc2=size=96x64:rate=1:duration=1",
                                     "-map",
                                     "0:a",
                                     "-map",
                                     "1:v",
                                     "-c:a",
                                     codec,
                                     "-c:v",
                                     "mjpeg",
                                     "-disposition:v",
                                     "attached_pic"};
    // The tags are output options, so they must stand before the output path that make() appends.
    args.insert(args.end(), tags.begin(), tags.end());
    return args;
  };
  // Every column the recording writes, NULLs told from empty texts.
  auto row = [](db::Connection& c, const std::string& path) {
    // In SQL a single NULL operand turns the whole concatenation into NULL, which quote() prevents
    // by writing the word instead. The LEFT JOIN keeps the asset's row even when it has no
    // metadata row, so that case shows up as a difference and not as a missing result.
    return db::query_text(
        c,
        "SELECT quote(a.filename)||quote(a.extension)||quote(a.file_size)||quote(a.modified_at)||"
        "quote(a.metadata_version)||quote(a.track_title_sort)||quote(a.duration_sort)||quote(m.artist)||"
        "quote(m.album)||quote(m.title)||quote(m.album_artist)||quote(m.track)||quote(m.disc)||"
        "quote(m.date)||quote(m.genre)||quote(m.composer)||quote(m.comment)||quote(m.duration)||"
        "quote(m.metadata_version) FROM assets a LEFT JOIN audio_metadata m ON m.asset_id=a.id "
        "WHERE a.path=?1",
        path);
  };
  // One case goes through the encoder and one through the stream copy, since the tags must reach
  // the row by both routes.
  const struct {
    std::string name, codec, output;
  } cases[] = {
      {"Nachtstück.mp3", "libmp3lame", "Nachtstück.m4a"},  // encoded
      {"Kopie.m4a", "aac", "Kopie_1.m4a"},                 // copied
  };
  for (const auto& c : cases) {
    auto answer = convert(make(c.name, source(c.codec)));
    ASSERT_TRUE(answer.ok) << answer.error();
    const std::string out = (folder / c.output).string();
    ASSERT_EQ(answer.value["path"], out);
    auto converted = row(db, out);
    ASSERT_TRUE(converted) << c.name;
    // Without these two checks the comparison below would also pass if both rows were equally
    // empty.
    EXPECT_NE(converted->find("'Nachtstück'"), std::string::npos) << *converted;
    EXPECT_NE(converted->find("'0:04'"), std::string::npos) << *converted;

    // The second catalogue knows nothing of the conversion, so its row comes from the file alone.
    // The same output file is imported, which makes size and modification time comparable too.
    media::testing_support::TestCatalog other;
    auto other_db = other.connect();
    const auto root = import::upsert_root(other_db, folder.string(), "Musik");
    auto imported = import::upsert_asset_from_file(other_db, other.state(), root, out);
    ASSERT_TRUE(imported.ok()) << imported.error_message();
    // Both sides are optional texts. The converted one is known to be present here, so a row
    // missing from the import fails the comparison.
    EXPECT_EQ(row(other_db, out), converted) << c.name;
  }
}

TEST_F(M4aConversion, ACancelDuringALongEncodeEndsItAtOnceAndLeavesNothing) {
  // Half an hour of sound under a tiny picture: the frame is found at once, the encode takes long.
  auto film =
      make("Lang.mkv", {"-f", "lavfi", "-i", "color=size=32x32:rate=1:duration=1800", "-f", "lavfi", "-i",
                        "sine=duration=1800:sample_rate=22050", "-c:v", "mpeg4", "-c:a", "pcm_s16le"});
  // Taken before the request is sent, so a folder for the cover counts as new.
  const auto before = scratch_folders();
  // Sent without waiting, because the cancel has to arrive while this request is still running.
  auto pending = lumora::testing::send(dispatcher, app, "convert_asset_to_m4a",
                                       {{"assetId", film}, {"requestId", "abbrechen"}});
  // Waits up to 60 seconds, 6000 rounds of 10 ms, for the encode to appear in the log. It stops
  // early if the request has already ended, so a failure before the encode is reported at once
  // with its own error.
  for (int i = 0; i < 6000 && encode_line().empty() && pending.wait_for(0ms) == std::future_status::timeout;
       ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_FALSE(encode_line().empty())
      << "the encode started: "
      << (pending.wait_for(0ms) == std::future_status::ready ? pending.get().error()
                                                             : std::string("not yet"));
  // The log line is written just before the real ffmpeg starts, so this pause lets the encode get
  // under way.
  std::this_thread::sleep_for(300ms);
  // If the encode were already finished, the cancel below would prove nothing.
  ASSERT_EQ(pending.wait_for(0ms), std::future_status::timeout) << "still encoding";
  auto cancelled_at = Clock::now();
  ASSERT_TRUE(
      lumora::testing::call(dispatcher, app, "cancel_media_conversion", {{"requestId", "abbrechen"}}).ok);
  // The long limit only keeps a broken cancel from blocking the test; the speed itself is measured
  // on the next line. wait_for returns as soon as the answer is there, so the limit does not
  // distort the time.
  ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
  EXPECT_LT(Clock::now() - cancelled_at, 300ms);  // a 20 ms poll and the dispatcher, with room
  EXPECT_EQ(pending.get().error(), "Konvertierung abgebrochen");

  // What a killed child leaves is removed once it is reaped; the cover's folder once the thumbnail
  // made from it is given up.
  for (int i = 0;
       i < 100 && (has_temporary(folder) || !children_named("ffmpeg").empty() || scratch_folders() != before);
       ++i)
    std::this_thread::sleep_for(20ms);
  // The answer may arrive before the clean-up is complete, which is why the loop above polls for
  // up to 2 seconds. If that is not enough, these checks name what is still there.
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"Lang.mkv"})) << "no temporary file, no placeholder";
  EXPECT_TRUE(children_named("ffmpeg").empty()) << "ffmpeg is reaped";
  EXPECT_EQ(scratch_folders(), before) << "the cover's folder is gone";
}

// convert_file_to_m4a_with_cancel with a fake ffmpeg (the real ffprobe reads the codec).
class M4aFileHandling : public ::testing::Test {
 protected:
  // The source is a real sound file, because the real ffprobe has to find an audio codec in it
  // before the fake ffmpeg is asked to encode.
  M4aFileHandling() : folder(dir.path() / "Musik") {
    fs::create_directories(folder);
    source = (folder / "Ton.wav").string();
    generate({"-f", "lavfi", "-i", "sine=duration=1", source});
  }
  lumora::testing::TempDir dir;
  fs::path folder;
  std::string source;
  ScopedToolFolder tools{(dir.path() / "bin").string()};
};

TEST_F(M4aFileHandling, FailuresLeaveNoTemporaryFileAndATakenNameIsNeverReplaced) {
  const std::string taken = (folder / "Ton.m4a").string();
  // The cases share one folder and run in this order. The last one leaves Ton.m4a and Ton_1.m4a
  // behind, which the checks after the loop and the numbering below build on.
  const struct {
    const char* name;
    std::string ffmpeg;
    std::string error;  // empty: success
    std::vector<std::string> files;
  } cases[] = {
      {"ffmpeg fails", "printf 'x\\n' >&2; exit 1", "M4A-Konvertierung fehlgeschlagen: x\n", {"Ton.wav"}},
      {"ffmpeg writes nothing", "exit 0", "M4A-Ausgabe ist leer", {"Ton.wav"}},
      {"the name is taken during the encode",
       "printf fremd > '" + taken + "'; printf neu > \"$out\"",
       "",
       {"Ton.m4a", "Ton.wav", "Ton_1.m4a"}},
  };
  for (const auto& c : cases) {
    // The shell loop does nothing but step through all arguments, so $out ends up holding the last
    // one, the path ffmpeg is to write. The script of the case then decides whether anything is
    // written there.
    write_tool(dir.path() / "bin", "ffmpeg", "for out; do :; done\n" + c.ffmpeg);
    // A null flag means that the conversion cannot be cancelled.
    auto converted = convert_file_to_m4a_with_cancel(source, nullptr);
    EXPECT_EQ(converted.ok() ? "" : converted.error_message(), c.error) << c.name;
    EXPECT_EQ(names_in(folder), c.files) << c.name;
  }
  // In the third case the fake ffmpeg creates Ton.m4a itself, after the conversion has begun. That
  // file must keep its content and the result moves on to Ton_1.m4a, so a name being free at the
  // start is not enough.
  EXPECT_EQ(read_file(taken), "fremd");
  EXPECT_EQ(read_file(folder / "Ton_1.m4a"), "neu");
  EXPECT_EQ(fs::last_write_time(folder / "Ton_1.m4a"), fs::last_write_time(source));

  // Numbers run to 9,999 and no further.
  write_tool(dir.path() / "bin", "ffmpeg", "for out; do :; done\nprintf neu > \"$out\"");
  // Ton.m4a and Ton_1.m4a exist already, and the loop fills 2 to 9998 with empty files. That
  // leaves exactly one free name, which the first call takes; the second finds none.
  for (int n = 2; n < 9999; ++n) std::ofstream(folder / ("Ton_" + std::to_string(n) + ".m4a"));
  EXPECT_EQ(convert_file_to_m4a_with_cancel(source, nullptr).value(), (folder / "Ton_9999.m4a").string());
  EXPECT_EQ(convert_file_to_m4a_with_cancel(source, nullptr).error_message(),
            "Kein freier M4A-Dateiname gefunden");
  EXPECT_FALSE(has_temporary(folder));
  // Still empty, so the search for a free name did not write into a file it passed.
  EXPECT_EQ(read_file(folder / "Ton_9998.m4a"), "");

  // The flag is set before the call. Every name is still taken at this point, yet the cancellation
  // is what gets reported, not the lack of a free name.
  auto cancelled = std::make_shared<std::atomic<bool>>(true);
  EXPECT_EQ(convert_file_to_m4a_with_cancel(source, cancelled).error_message(), "Konvertierung abgebrochen");
}

TEST_F(M4aFileHandling, WhatTheCodecProbeAnswersDecidesBeforeAnythingIsWritten) {
  // This fake notes its arguments and writes no output, so any call that reaches it can be
  // recognised afterwards.
  write_tool(dir.path() / "bin", "ffmpeg", "printf '%s\\n' \"$@\" >> '" + dir.file("ffmpeg.log") + "'");
  // A failing probe passes on its error text, including the leading blank and the line end. A
  // probe that succeeds must name an audio stream with a codec: a missing codec name and one made
  // of blanks are both treated as no sound track.
  const struct {
    std::string ffprobe;
    std::string error;
  } cases[] = {
      {"printf ' kaputt\\n' >&2; exit 1", " kaputt\n"},  // its error output as it stands
      {"echo '{\"streams\":[{\"codec_type\":\"video\",\"codec_name\":\"h264\"}]}'",
       "Die Datei enthält keine Audiospur"},
      {"echo '{\"streams\":[{\"codec_type\":\"audio\"}]}'", "Die Datei enthält keine Audiospur"},
      {"echo '{\"streams\":[{\"codec_type\":\"audio\",\"codec_name\":\" \"}]}'",
       "Die Datei enthält keine Audiospur"},
  };
  for (const auto& c : cases) {
    write_tool(dir.path() / "bin", "ffprobe", c.ffprobe);
    EXPECT_EQ(convert_file_to_m4a_with_cancel(source, nullptr).error_message(), c.error) << c.ffprobe;
    // The source must be the only file, so neither a temporary file nor a placeholder for the
    // output name was created.
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"Ton.wav"}) << c.ffprobe;
  }
  // If ffmpeg was not called at all, the log does not exist and reads as empty, which passes as
  // well.
  EXPECT_EQ(read_file(dir.file("ffmpeg.log")).find("-movflags"), std::string::npos) << "no encode ran";
}

TEST(M4aArguments, TheEncodeLineInItsOrder) {
  // Options apply by position in ffmpeg, so the order is part of the contract. The source is input
  // 0 and the cover input 1, which is why the picture is mapped as 1:v:0, and the output path must
  // come last. The codec mp3 leads to an AAC encode with a bit rate, while the cover's picture is
  // copied as it is.
  EXPECT_EQ(m4a_encode_arguments("/m/a.mp3", "mp3", std::string("/t/cover.jpg"), "/m/.m4a-x.m4a"),
            (std::vector<std::string>{"-v",
                                      "error",
                                      "-nostdin",
                                      "-y",
                                      "-i",
                                      "/m/a.mp3",
                                      "-i",
                                      "/t/cover.jpg",
                                      "-map",
                                      "0:a:0",
                                      "-map_metadata",
                                      "0",
                                      "-c:a",
                                      "aac",
                                      "-map",
                                      "1:v:0",
                                      "-c:v",
                                      "copy",
                                      "-disposition:v:0",
                                      "attached_pic",
                                      "-b:a",
                                      "256k",
                                      "-movflags",
                                      "+faststart",
                                      "/m/.m4a-x.m4a"}));
  // ALAC is copied, so the bit rate is left out, and without a cover the second input, its mapping
  // and its disposition all disappear.
  EXPECT_EQ(m4a_encode_arguments("/m/a.m4a", "alac", std::nullopt, "/m/o.m4a"),
            (std::vector<std::string>{"-v", "error", "-nostdin", "-y", "-i", "/m/a.m4a", "-map", "0:a:0",
                                      "-map_metadata", "0", "-c:a", "copy", "-movflags", "+faststart",
                                      "/m/o.m4a"}));
  // Number 0 stands for the plain name without a suffix; 9999 is the highest number the search
  // above reaches.
  EXPECT_EQ(m4a_output_name("Lied", 0), "Lied.m4a");
  EXPECT_EQ(m4a_output_name("Lied", 9999), "Lied_9999.m4a");
}

}  // namespace
}  // namespace lumora::audio_edit
