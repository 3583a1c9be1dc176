/*
 * Checks how ffprobe output turns into audio tags, durations, frame sizes and container labels,
 * and how those values reach the catalogue. The table tests feed literal texts to the parsers. The
 * RealProbes tests share one set of media through a static pointer, which is set before the first
 * of them and deleted after the last; where a probe has to hang or echo its input, a shell script
 * named ffprobe takes the tool's place for the length of a block. The storage tests write through
 * a TestCatalog connection and read the columns back with SQL.
 */
#include "media/probes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <limits>

#include "media_test_support.h"

namespace lumora::media {
namespace {

using namespace std::chrono_literals;
using testing_support::generate;
using testing_support::ScopedToolFolder;
using testing_support::TestCatalog;
using testing_support::write_tool;

TEST(DurationText, RoundsHalvesAwayFromZeroWithoutHours) {
  // 245.5 rounds to 246 seconds, which is 4 * 60 + 6 and so 4:06, while 245.4 goes down to 245.
  // Minutes run on past 59 instead of turning into hours: 3725 is 62 * 60 + 5. Negative zero is
  // still zero, but a real negative, infinity and NaN have no text.
  struct Case {
    double seconds;
    std::optional<std::string> text;
  } cases[] = {
      {0, "0:00"},
      {0.49, "0:00"},
      {59.5, "1:00"},
      {245.5, "4:06"},
      {245.4, "4:05"},
      {3725.4, "62:05"},
      {-0.0, "0:00"},
      {-1, std::nullopt},
      {std::numeric_limits<double>::infinity(), std::nullopt},
      {std::nan(""), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(duration_text(c.seconds), c.text) << c.seconds;
}

TEST(DurationText, ParsesBackMinutesHoursAndPlainSeconds) {
  // Each colon multiplies what came before by 60, so 1:02:03 is (1 * 60 + 2) * 60 + 3 = 3723. The
  // leading field may exceed 59, as in 62:05, but 60 after a colon is refused. Padding zeros are
  // optional, while a leading blank, a minus sign, an empty field or a fourth field makes the text
  // invalid.
  struct Case {
    const char* text;
    std::optional<double> seconds;
  } cases[] = {
      {"62:05", 3725},           {"1:02:03", 3723},      {"75", 75},
      {"0:59.5", 59.5},          {"1:60", std::nullopt}, {"-1:00", std::nullopt},
      {"1:2:3:4", std::nullopt}, {"", std::nullopt},     {"1:", std::nullopt},
      {" 1:00", std::nullopt},   {"inf", std::nullopt},  {"abc", std::nullopt},
      {"1:2:3", 3723},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_duration_text(c.text), c.seconds) << c.text;
}

TEST(MediaMetadata, TagLinesAndDurationFromProbeOutput) {
  // Keys match in either case, and a line counts only when something follows the equals sign. The
  // first line ends in a carriage return, which must not spoil the number.
  AudioTags tags = parse_media_metadata(
      "duration=245.5\r\n"
      "TAG:ARTIST=\n"              // empty: does not count
      "TAG:artist=  Die Band  \n"  // later line with a value wins, trimmed
      "TAG:albumartist=First\n"
      "TAG:album_artist=Second\n"
      "TAG:YEAR=1999\n"
      "TAG:date=2001\n"
      "TAG:title=Lied = Eins\n"
      "TAG:Genre=Pop\n"
      "TAG:track=3/12\n"
      "TAG:unknown=x\n"
      "TAG:comment=\xff ok\n");
  EXPECT_EQ(tags.artist, "Die Band");
  // albumartist and album_artist feed the same field, and the first one with a value keeps it.
  // YEAR and date share a field by the same rule.
  EXPECT_EQ(tags.album_artist, "First");
  EXPECT_EQ(tags.date, "1999");
  EXPECT_EQ(tags.title, "Lied = Eins");
  EXPECT_EQ(tags.genre, "Pop");
  EXPECT_EQ(tags.track, "3/12");
  EXPECT_EQ(tags.comment, "\xEF\xBF\xBD ok");
  EXPECT_EQ(tags.duration, "4:06");
  EXPECT_EQ(tags.album, std::nullopt);

  EXPECT_EQ(parse_media_metadata("duration=N/A\n").duration, std::nullopt);
  // Unlike the tags, a later duration replaces an earlier one: 75.2 rounds to 75, giving 1:15 and
  // not 0:12.
  EXPECT_EQ(parse_media_metadata("duration=12\nduration=75.2\n").duration, "1:15");
}

TEST(VideoDimensions, FirstNonEmptyLineDecides) {
  using Size = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
  // A leading plus sign, blanks around the numbers and fields after the second are tolerated, and
  // blank lines are skipped. Once a line has content the search is over: bad text in front of
  // 1920,1080 yields nothing. Zero and negative sizes are refused too.
  struct Case {
    const char* output;
    Size size;
  } cases[] = {
      {"1920,1080\n", std::make_pair(1920u, 1080u)},
      {"\n  \n +640 , 480 ,extra\n", std::make_pair(640u, 480u)},
      {"0,1080\n", std::nullopt},
      {"1920\n", std::nullopt},
      {"abc,1080\n", std::nullopt},
      {"1920,-1080\n", std::nullopt},
      {"bad\n1920,1080\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_video_dimensions(c.output), c.size) << c.output;
}

TEST(VideoContainerLabel, ExtensionOrFirstName) {
  // An extension found among the comma-separated names, whatever its case, becomes the label in
  // capitals. Otherwise the first name is used, so qt gives MOV and mkv gives MATROSKA. mpegts
  // accepts MTS although that isn't in its list, and an empty format name gives an empty label
  // even with an extension.
  struct Case {
    const char* format_name;
    const char* extension;
    const char* label;
  } cases[] = {
      {"mov,mp4,m4a,3gp,3g2,mj2", "MP4", "MP4"},
      {"mov,mp4,m4a,3gp,3g2,mj2", "qt", "MOV"},
      {"mov,mp4,m4a,3gp,3g2,mj2", "m4v", "M4V"},
      {"matroska,webm", "mkv", "MATROSKA"},
      {"matroska,webm", "webm", "WEBM"},
      {"mpegts", "MTS", "MTS"},
      {"mpegts", "mp4", "MPEGTS"},
      {"", "mp4", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(video_container_label(c.format_name, c.extension), c.label)
        << c.format_name << " " << c.extension;
  }
}

// Media made once for the whole suite with the real ffmpeg.
class RealProbes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::vector<std::string> tags = {
        "-f",        "lavfi",           "-i",        "sine=frequency=440:duration=2.5",
        "-metadata", "artist=Künstler", "-metadata", "album=Album",
        "-metadata", "title=Titel",     "-metadata", "album_artist=Alle",
        "-metadata", "date=2021",       "-metadata", "genre=Jazz",
        "-metadata", "track=4"};
    auto with = [&](std::vector<std::string> codec) {
      auto args = tags;
      args.insert(args.end(), codec.begin(), codec.end());
      return args;
    };
    dir_ = new testing_support::LazyMedia({
        {"song.mp3", with({"-c:a", "libmp3lame"})},
        {"song.flac", with({"-c:a", "flac"})},
        {"song.m4a", with({"-c:a", "aac"})},
        {"clip.mp4",
         {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=10:duration=1", "-c:v", "libx264", "-pix_fmt",
          "yuv420p"}},
        // Rotation is display metadata: the stream keeps its coded size.
        {"rotated.mp4",
         {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=10:duration=1", "-c:v", "libx264", "-pix_fmt",
          "yuv420p", "-metadata:s:v:0", "rotate=90"}},
    });
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static testing_support::LazyMedia* dir_;
};
testing_support::LazyMedia* RealProbes::dir_ = nullptr;

TEST_F(RealProbes, TagsOfMp3FlacAndM4a) {
  for (const char* name : {"song.mp3", "song.flac", "song.m4a"}) {
    AudioTags tags = read_media_metadata(dir_->file(name));
    EXPECT_EQ(tags.artist, "Künstler") << name;
    EXPECT_EQ(tags.album, "Album") << name;
    EXPECT_EQ(tags.title, "Titel") << name;
    EXPECT_EQ(tags.album_artist, "Alle") << name;
    EXPECT_EQ(tags.date, "2021") << name;
    EXPECT_EQ(tags.genre, "Jazz") << name;
    EXPECT_EQ(tags.track, "4") << name;
    EXPECT_EQ(tags.duration, "0:03") << name;  // 2.5 s and a little encoder padding
  }
  EXPECT_EQ(read_media_metadata(dir_->file("absent.mp3")), AudioTags{});
  EXPECT_EQ(video_dimensions(dir_->file("clip.mp4")), std::make_pair(320u, 240u));
  EXPECT_EQ(video_dimensions(dir_->file("rotated.mp4")), std::make_pair(320u, 240u));
  EXPECT_EQ(video_dimensions(dir_->file("song.mp3")), std::nullopt);
}

TEST_F(RealProbes, RunnerTextsForHangCancelAndStartFailure) {
  lumora::testing::TempDir tools;
  // exec replaces the shell with sleep, so stopping the started process stops the sleep itself and
  // leaves no child behind.
  write_tool(tools.path() / "hang", "ffprobe", "exec sleep 30");
  std::filesystem::create_directories(tools.path() / "plain");
  // A file created through a stream gets no execute permission, which provokes the start failure
  // checked further down.
  std::ofstream((tools.path() / "plain" / "ffprobe").string()) << "data";

  const std::string clip = tools.write("x.mp4", "bytes");
  {
    ScopedToolFolder folder((tools.path() / "hang").string());
    auto started = std::chrono::steady_clock::now();
    auto hung = run_video_probe(clip, {}, 300ms);
    EXPECT_EQ(hung.error_message(), "Video-Prüfung nach Zeitlimit übersprungen");
    auto flag = std::make_shared<std::atomic<bool>>(true);
    auto cancelled = run_video_probe(clip, {}, 5s, flag);
    EXPECT_EQ(cancelled.error_message(), "Vorschauerzeugung abgebrochen");
    // Both calls together stay near 300 ms. Ignoring the flag would add the 5 s limit, and
    // ignoring the limit would wait for the 30 s sleep.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  }
  {
    // ffprobe reads the checked file as its standard input.
    write_tool(tools.path() / "args", "ffprobe", "printf '%s|' \"$@\"; cat; echo err >&2; exit 4");
    ScopedToolFolder folder((tools.path() / "args").string());
    auto probe = run_video_probe(tools.write("a b.mp4", "inhalt"), {"-v", "error"}, 5s);
    // A non-zero exit code is still an answer: the caller gets code and output, and errors are
    // kept for runs that didn't start or were stopped.
    ASSERT_TRUE(probe) << probe.error_message();
    EXPECT_EQ(probe->status.code, 4);
    // The arguments come first and in order, then /dev/stdin instead of the path with its blank;
    // the last part is the file's content as copied by cat.
    EXPECT_EQ(probe->out, "-v|error|/dev/stdin|inhalt");
    EXPECT_EQ(probe->err, "err\n");
  }
  {
    ScopedToolFolder folder((tools.path() / "plain").string());
    EXPECT_EQ(run_video_probe(clip, {}, 5s).error_message(),
              "ffprobe konnte nicht gestartet werden: Permission denied");
  }
  {
    // A FIFO in a file's place fails at once, never waiting for a writer or the time limit.
    ScopedToolFolder folder((tools.path() / "hang").string());
    const std::string fifo = tools.file("fifo.mp4");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The hanging tool is in place on purpose: a start would use up the 5 s limit and break the 1
    // s bound below.
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(run_video_probe(fifo, {}, 5s).error_message(), "Keine reguläre Datei");
    EXPECT_EQ(run_video_probe(tools.path().string(), {}, 5s).error_message(), "Keine reguläre Datei");
    EXPECT_EQ(read_media_metadata(fifo), AudioTags{});
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  }
}

TEST_F(RealProbes, StoresTagsAndVideoSearchFields) {
  TestCatalog catalog;
  auto song = catalog.add_asset(dir_->file("song.mp3"));
  auto clip = catalog.add_asset(dir_->file("clip.mp4"));
  auto db = catalog.connect();

  ASSERT_TRUE(store_audio_metadata(db, song, read_media_metadata(dir_->file("song.mp3"))));
  EXPECT_EQ(
      db::query_text(db, "SELECT artist || '|' || duration FROM audio_metadata WHERE asset_id=?1", song),
      "Künstler|0:03");
  EXPECT_EQ(db::query_int(db, "SELECT metadata_version FROM assets WHERE id=?1", song), 3);
  EXPECT_EQ(db::query_int(db, "SELECT metadata_version FROM audio_metadata WHERE asset_id=?1", song), 3);
  // Storing again replaces every tag, absent ones included.
  ASSERT_TRUE(store_audio_metadata(db, song, AudioTags{.title = "Neu"}));
  EXPECT_EQ(
      db::query_text(
          db, "SELECT coalesce(artist, 'NULL') || '|' || title FROM audio_metadata WHERE asset_id=?1", song),
      "NULL|Neu");

  ASSERT_TRUE(store_video_search_metadata(db, clip, dir_->file("clip.mp4")));
  // The container is stored as ffprobe's full list of names, not as the short label.
  EXPECT_EQ(db::query_text(db, "SELECT video_codec || '|' || video_container FROM assets WHERE id=?1", clip),
            "h264|mov,mp4,m4a,3gp,3g2,mj2");
  // This probe asks for no duration, so none is stored.
  EXPECT_FALSE(db::query_int(db, "SELECT 1 FROM audio_metadata WHERE asset_id=?1", clip));
  EXPECT_TRUE(db::query_int(db, "SELECT video_codec_indexed_at FROM assets WHERE id=?1", clip));

  // A failed probe stores nothing and succeeds.
  auto missing = catalog.add_asset(dir_->file("gone.mp4"));
  ASSERT_TRUE(store_video_search_metadata(db, missing, dir_->file("gone.mp4")));
  EXPECT_FALSE(db::query_int(db, "SELECT video_codec_indexed_at FROM assets WHERE id=?1", missing));
}

TEST(PersistVideoSearchMetadata, PartialAnswersAndKeptTags) {
  TestCatalog catalog;
  auto id = catalog.add_asset("/videos/a.mp4");
  auto db = catalog.connect();
  ASSERT_TRUE(store_audio_metadata(db, id, AudioTags{.artist = "Behalten", .duration = "9:99"}));

  // The duration arrives as a JSON string: 75.5 rounds to 76 seconds, hence 1:16. With no stream
  // there is no codec, but the container alone is stored.
  ASSERT_TRUE(persist_video_search_metadata(
      db, id, Json::parse(R"({"streams": [], "format": {"format_name": "mpegts", "duration": "75.5"}})")));
  EXPECT_FALSE(db::query_text(db, "SELECT video_codec FROM assets WHERE id=?1", id));
  EXPECT_EQ(db::query_text(db, "SELECT video_container FROM assets WHERE id=?1", id), "mpegts");
  EXPECT_EQ(db::query_text(db, "SELECT artist || '|' || duration FROM audio_metadata WHERE asset_id=?1", id),
            "Behalten|1:16");
  EXPECT_EQ(db::query_int(db, "SELECT metadata_version FROM audio_metadata WHERE asset_id=?1", id), 3);

  // Neither codec nor container: indexed time stays NULL, so the asset is probed again.
  ASSERT_TRUE(persist_video_search_metadata(
      db, id, Json::parse(R"({"streams": [{}], "format": {"duration": "-3"}})")));
  EXPECT_FALSE(db::query_int(db, "SELECT video_codec_indexed_at FROM assets WHERE id=?1", id));
  // A negative duration has no text, so the earlier one is kept instead of being cleared.
  EXPECT_EQ(db::query_text(db, "SELECT duration FROM audio_metadata WHERE asset_id=?1", id), "1:16");

  // A new row for a video gets version 0 and no tags.
  auto other = catalog.add_asset("/videos/b.mp4");
  ASSERT_TRUE(persist_video_search_metadata(
      db, other, Json::parse(R"({"streams": [{"codec_name": "hevc"}], "format": {"duration": "3725.4"}})")));
  EXPECT_EQ(db::query_text(db, "SELECT duration FROM audio_metadata WHERE asset_id=?1", other), "62:05");
  EXPECT_EQ(db::query_int(db, "SELECT metadata_version FROM audio_metadata WHERE asset_id=?1", other), 0);
}

}  // namespace
}  // namespace lumora::media
