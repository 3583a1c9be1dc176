/*
 * Checks how technical metadata for video and audio assets is obtained, from real media files made
 * with ffmpeg down to stored rows. Video answers are probed, written to the catalogue and
 * announced by an event, after which the stored row is used; audio answers come straight from a
 * call that needs no runtime. Both return a result around an optional, so a failed probe, an id
 * the catalogue does not know and a found answer stay three separate outcomes. The last tests
 * cover the text parser and the writing of durations on their own.
 */
#include "media/technical_metadata.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "framework/headless_runtime.h"
#include "media/probes.h"
#include "media_test_support.h"

namespace lumora::media {
namespace {

using testing_support::generate;
using testing_support::ScopedToolFolder;
using testing_support::TestCatalog;
using testing_support::write_tool;

// The media folder is shared by the whole suite, while the runtime and catalogue are members and
// so are new for each test. Event counts and stored rows therefore never carry over from one test
// to the next.
class TechnicalMetadata : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing_support::LazyMedia({
        {"h264.mp4",
         {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=2", "-f", "lavfi", "-i",
          "sine=duration=2", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"}},
        {"hevc.mp4",
         {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=1", "-c:v", "libx265", "-x265-params",
          "log-level=error", "-pix_fmt", "yuv420p"}},
        // A transport stream that only calls itself MP4.
        {"stream.mp4",
         {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=1", "-c:v", "libx264", "-pix_fmt",
          "yuv420p", "-f", "mpegts"}},
        {"song.mp3",
         {"-f", "lavfi", "-i", "sine=duration=1:sample_rate=44100", "-c:a", "libmp3lame", "-b:a", "128k"}},
        {"take.wav", {"-f", "lavfi", "-i", "sine=duration=1:sample_rate=48000", "-c:a", "pcm_s16le"}},
    });
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  framework::HeadlessRuntime app_{runtime::AppPaths{}, framework::HeadlessRuntime::MainThread::Inline};
  TestCatalog catalog_;
  static testing_support::LazyMedia* dir_;
};
testing_support::LazyMedia* TechnicalMetadata::dir_ = nullptr;

// Goes through the type's own to_json, so the tests see the keys, their order and the nulls that
// callers receive.
Json as_json(const auto& value) {
  Json j;
  to_json(j, value);
  return j;
}

TEST_F(TechnicalMetadata, VideoIsProbedOnceStoredAndThenAnsweredFromTheCatalogue) {
  auto id = catalog_.add_asset(dir_->file("h264.mp4"));
  auto first = video_technical_metadata(app_, catalog_.state(), id);
  ASSERT_TRUE(first) << first.error_message();
  ASSERT_TRUE(*first);
  Json answer = as_json(**first);
  // Comparing the dumped text also pins the key order and that the duration stays a floating-point
  // 2.0.
  EXPECT_EQ(answer.dump(), R"({"duration_seconds":2.0,"container":"MP4","codec":"h264"})");
  EXPECT_EQ(app_.events_named("search-metadata-changed").size(), 1u);

  // From now on ffprobe is not asked: a probe that would fail changes nothing.
  lumora::testing::TempDir tools;
  write_tool(tools.path(), "ffprobe", "exit 1");
  ScopedToolFolder broken(tools.path().string());
  auto second = video_technical_metadata(app_, catalog_.state(), id);
  ASSERT_TRUE(second) << second.error_message();
  EXPECT_EQ(as_json(**second), answer);
  // The count is still 1 because the second answer stored nothing new.
  EXPECT_EQ(app_.events_named("search-metadata-changed").size(), 1u);
}

TEST_F(TechnicalMetadata, VideoCodecsContainersAndStoredDurations) {
  auto hevc = catalog_.add_asset(dir_->file("hevc.mp4"));
  auto stream = catalog_.add_asset(dir_->file("stream.mp4"));
  auto hevc_answer = video_technical_metadata(app_, catalog_.state(), hevc);
  ASSERT_TRUE(hevc_answer) << hevc_answer.error_message();
  EXPECT_EQ((*hevc_answer)->codec, "hevc");
  auto ts_answer = video_technical_metadata(app_, catalog_.state(), stream);
  ASSERT_TRUE(ts_answer) << ts_answer.error_message();
  // The container comes from the file's content: the .mp4 name does not make this one MP4.
  EXPECT_EQ((*ts_answer)->container, "MPEGTS");
  EXPECT_EQ((*ts_answer)->codec, "h264");

  // Stored durations are read back with the duration-text rules.
  auto db = catalog_.connect();
  struct Case {
    const char* stored;
    // 1:02:03 is 1*3600 + 2*60 + 3 = 3723 seconds. Unreadable text turns only the duration into
    // null; container and codec still come from the row.
    Json seconds;
  } cases[] = {{"1:02:03", 3723.0}, {"kaputt", nullptr}};
  for (const auto& c : cases) {
    // The UPDATE needs the row that the first probe of this asset stored, and video durations live
    // in audio_metadata too.
    db::execute(db, "UPDATE audio_metadata SET duration=?1 WHERE asset_id=?2", c.stored, hevc);
    auto cached = video_technical_metadata(app_, catalog_.state(), hevc);
    ASSERT_TRUE(cached);
    Json j = as_json(**cached);
    EXPECT_EQ(j["duration_seconds"], c.seconds) << c.stored;
    EXPECT_EQ(j["container"], "MP4");
    EXPECT_EQ(j["codec"], "hevc");
  }
}

TEST_F(TechnicalMetadata, VideoWithNothingIndexedIsProbedAgainAndFailuresAreReported) {
  auto garbage = dir_->write("garbage.mp4", "no video in here");
  auto id = catalog_.add_asset(garbage);
  auto db = catalog_.connect();
  // Indexed once with nothing found: the time stays NULL, so the next request probes again.
  ASSERT_TRUE(persist_video_search_metadata(db, id, Json::object()));
  auto failed = video_technical_metadata(app_, catalog_.state(), id);
  ASSERT_FALSE(failed);
  // The probe tool's own message has to reach the caller, and a failed probe must not announce a
  // change.
  EXPECT_NE(failed.error_message().find("Invalid data found"), std::string::npos) << failed.error_message();
  EXPECT_TRUE(app_.events_named("search-metadata-changed").empty());

  // An unknown id is a success holding no value, not an error.
  auto unknown = video_technical_metadata(app_, catalog_.state(), 9999);
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(*unknown);
}

TEST_F(TechnicalMetadata, AudioFormatCodecRateAndContainerBitRate) {
  auto mp3 = catalog_.add_asset(dir_->file("song.mp3"));
  auto wav = catalog_.add_asset(dir_->file("take.wav"));
  auto video = catalog_.add_asset(dir_->file("h264.mp4"));
  auto gone = catalog_.add_asset(dir_->file("gone.mp3"));

  auto mp3_answer = audio_technical_metadata(catalog_.state(), mp3);
  ASSERT_TRUE(mp3_answer) << mp3_answer.error_message();
  Json j = as_json(**mp3_answer);
  EXPECT_EQ(j["format"], "MP3");
  EXPECT_EQ(j["codec"], "MP3");
  EXPECT_EQ(j["sample_rate"], 44100);
  // Only the type is checked, since the rate of the whole container need not equal the 128k asked
  // of the encoder.
  EXPECT_TRUE(j["bit_rate"].is_number_integer());
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"format", "codec", "sample_rate", "bit_rate"}));

  auto wav_answer = audio_technical_metadata(catalog_.state(), wav);
  ASSERT_TRUE(wav_answer);
  EXPECT_EQ((*wav_answer)->codec, "PCM_S16LE");
  EXPECT_EQ((*wav_answer)->sample_rate, 48000);

  const Json all_null = Json::parse(R"({"format":null,"codec":null,"sample_rate":null,"bit_rate":null})");
  // A video, even one with a sound track, and a song whose file is absent are known assets: they
  // get an object with four nulls, whereas the unknown id below gets no object.
  for (auto id : {video, gone}) {
    auto answer = audio_technical_metadata(catalog_.state(), id);
    ASSERT_TRUE(answer);
    EXPECT_EQ(as_json(**answer), all_null);
  }
  auto unknown = audio_technical_metadata(catalog_.state(), 9999);
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(*unknown);
}

// The stream section comes first: a container without an overall rate answers null even when the
// stream has one.
TEST(AudioTechnicalOutput, LaterLinesReplaceEarlierOnes) {
  // The carriage return is dropped from the codec, the first name of the format list is kept in
  // upper case, and the second bit_rate line overwrites 128000 with no value.
  auto m = parse_audio_technical_metadata(
      "codec_name=aac\r\nsample_rate=44100\nbit_rate=128000\nformat_name=mov,mp4,m4a\n"
      "bit_rate=N/A\n");
  EXPECT_EQ(m.format, "MOV");
  EXPECT_EQ(m.codec, "AAC");
  EXPECT_EQ(m.sample_rate, 44100);
  EXPECT_EQ(m.bit_rate, std::nullopt);
  // A leading plus sign is accepted in a number, while an empty value counts as absent.
  EXPECT_EQ(parse_audio_technical_metadata("sample_rate=+8000\n").sample_rate, 8000);
  EXPECT_EQ(parse_audio_technical_metadata("sample_rate=\n").sample_rate, std::nullopt);
}

TEST(UpdateAudioDuration, StoresOnlyFinitePositiveDurations) {
  TestCatalog catalog;
  auto id = catalog.add_asset("/music/a.mp3");
  auto db = catalog.connect();
  // Unusable durations are ignored with success, and no row is created for them.
  for (double bad : {0.0, -3.0, std::numeric_limits<double>::infinity(), std::nan("")}) {
    ASSERT_TRUE(update_audio_duration(catalog.state(), id, bad));
  }
  EXPECT_FALSE(db::query_int(db, "SELECT count(*) FROM audio_metadata WHERE asset_id=?1", id).value_or(0));

  ASSERT_TRUE(update_audio_duration(catalog.state(), id, 245.4));
  // 245.4 seconds is rounded to 245, which is 4 minutes and 5 seconds.
  EXPECT_EQ(db::query_text(db, "SELECT duration FROM audio_metadata WHERE asset_id=?1", id), "4:05");
  // A row created just for a duration has version 0, unlike the 3 that storing tags writes below.
  EXPECT_EQ(db::query_int(db, "SELECT metadata_version FROM audio_metadata WHERE asset_id=?1", id), 0);

  // An existing row keeps its tags and version.
  ASSERT_TRUE(store_audio_metadata(db, id, AudioTags{.artist = "A", .duration = "1:00"}));
  ASSERT_TRUE(update_audio_duration(catalog.state(), id, 59.5));
  // 59.5 rounds up to 60 seconds, so the text is 1:00 and not 0:59, with the artist and version 3
  // untouched.
  EXPECT_EQ(
      db::query_text(
          db,
          "SELECT artist || '|' || duration || '|' || metadata_version FROM audio_metadata WHERE asset_id=?1",
          id),
      "A|1:00|3");
  // A duration already in the row is replaced, not merely filled in when absent.
  ASSERT_TRUE(update_audio_duration(catalog.state(), id, 61));
  EXPECT_EQ(db::query_text(db, "SELECT duration FROM audio_metadata WHERE asset_id=?1", id), "1:01");

  // Unlike the reading calls, writing for an unknown id fails: the database refuses a row without
  // its asset and that message is passed on.
  auto unknown = update_audio_duration(catalog.state(), 9999, 10);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error_message(), "FOREIGN KEY constraint failed");
}

}  // namespace
}  // namespace lumora::media
