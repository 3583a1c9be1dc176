// A video's technical information: its JSON, the probe on clips made with the real ffmpeg and on
// answers of a script ffprobe, and the command through the dispatcher on a temporary catalogue.
#include "editor/video_info.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "catalog/database.h"
#include "editor/package_store.h"
#include "fake_file_server.h"
#include "media/media_test_support.h"
#include "shell/dispatch_support.h"

namespace lumora::editor {
namespace {

namespace fs = std::filesystem;
using lumora::testing::call;
using media::testing_support::LazyMedia;
using media::testing_support::ScopedToolFolder;
using media::testing_support::write_tool;

// Writes a record to text, compares the whole text, then reads it back, so writer and reader are
// held to one format. Key order and the spelling of numbers count, because this text is also what
// the command stores and answers.
TEST(VideoInfoJson, WrittenCompactInKeyOrderAndReadBack) {
  // The braces fill the members by position: 30 seconds, about 29.97 frames a second, 320 by 180,
  // sound, no HDR, a start before zero, and the two optional members empty.
  VideoEditInfo info{30.0, 30000.0 / 1001.0, 320, 180, true, false, -0.5, std::nullopt, std::nullopt};
  std::string text = video_info_json(info);
  // The whole number 30.0 keeps its decimal point, 30000/1001 gets enough digits to give the same
  // double back, and an empty optional is written as null instead of being left out.
  EXPECT_EQ(text, R"({"duration":30.0,"fps":29.97002997002997,"width":320,"height":180,"has_audio":true,)"
                  R"("hdr":false,"start_time":-0.5,"timecode":null,"last_frame_time":null})");
  EXPECT_EQ(read_video_info(text).value(), info);

  // The second round trip fills both optionals. The semicolon in the timecode must survive as
  // plain text, and the width is 2^32 - 1, the largest one the reader takes: the next test sees
  // 4294967296 refused.
  info.timecode = "01:02:03;04";
  info.last_frame_time = 29.96;
  info.width = 4294967295u;
  EXPECT_EQ(read_video_info(video_info_json(info)).value(), info);
}

TEST(VideoInfoJson, ReaderTakesTheSevenRequiredMembersStrictly) {
  // Holds six of the seven required members, without braces and without start_time, so that each
  // case can append what it needs. The duration is the integer 5, which the reader has to accept
  // for a floating-point member.
  const std::string base = R"("duration":5,"fps":25.0,"width":1,"height":2,"has_audio":false,"hdr":true)";
  auto minimal = read_video_info("{" + base + R"(,"start_time":0})");
  ASSERT_TRUE(minimal.ok()) << minimal.error_message();
  EXPECT_EQ(minimal->duration, 5.0);
  EXPECT_FALSE(minimal->timecode);
  EXPECT_FALSE(minimal->last_frame_time);
  // A null timecode counts the same as none, and the unknown members codec and x are passed over
  // whatever their type, so a record with additional members still reads.
  auto extra = read_video_info("{" + base + R"(,"start_time":1.5,"timecode":null,"codec":"h264","x":{}})");
  ASSERT_TRUE(extra.ok()) << extra.error_message();
  EXPECT_EQ(extra->start_time, 1.5);

  // Each refusal is compared with its full message, including the quoting of the value. Members
  // are checked for presence, for being given once, for type and for range: -1 and 4294967296 are
  // integers, but lie outside 0 to 4294967295. The number 1 does not pass for true.
  const struct {
    std::string json;
    std::string error;
  } refused[] = {
      {R"({"duration":5,"width":1,"height":2,"has_audio":false,"hdr":true,"start_time":0})",
       "missing field `fps`"},
      {"{" + base + "}", "missing field `start_time`"},
      {"{" + base + R"(,"start_time":0,"fps":30})", "duplicate field `fps`"},
      {"{" + base + R"(,"start_time":"0"})", "invalid type: string \"0\", expected f64"},
      {"{" + base + R"(,"start_time":0,"timecode":5})", "invalid type: integer `5`, expected a string"},
      {R"({"duration":5,"fps":25,"width":-1,"height":2,"has_audio":false,"hdr":true,"start_time":0})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"duration":5,"fps":25,"width":4294967296,"height":2,"has_audio":false,"hdr":true,"start_time":0})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"duration":5,"fps":25,"width":1,"height":2,"has_audio":1,"hdr":true,"start_time":0})",
       "invalid type: integer `1`, expected a boolean"},
      {"[]", "invalid type: sequence, expected struct VideoEditInfo"},
  };
  for (const auto& c : refused) {
    auto read = read_video_info(c.json);
    ASSERT_FALSE(read.ok()) << c.json;
    EXPECT_EQ(read.error_message(), c.error) << c.json;
  }
  EXPECT_FALSE(read_video_info("").ok());
}

// ffprobe replaced by a script that prints a prepared answer.
class ScriptedProbe : public ::testing::Test {
 protected:
  // The answer path is put into the script text here, so it has to be known before the script is
  // written; only the file's content changes later. The script ignores its arguments and prints
  // that file, so what v.mp4 contains has no influence on the result.
  ScriptedProbe() : answer(dir.file("answer.json")), video(dir.write("v.mp4", "not really a video")) {
    write_tool(dir.path() / "bin", "ffprobe", "cat '" + answer + "'");
  }

  // Replaces the prepared answer and probes the same path again. The stream is a temporary that is
  // closed at the end of its statement, before the probe starts; a stream still open could leave
  // the script with part of the answer. The null argument means that there is no cancel flag.
  Result<VideoEditInfo> probe(const std::string& output) {
    std::ofstream(answer, std::ios::binary | std::ios::trunc) << output;
    return video_edit::probe_info_with_cancel(video, nullptr);
  }

  // Has to stay the first member: answer, video and tools take their paths from it while they are
  // constructed, and members are constructed in the order of declaration.
  lumora::testing::TempDir dir;
  std::string answer;
  std::string video;
  ScopedToolFolder tools{(dir.path() / "bin").string()};
};

// Wraps streams in an answer that has no format object. The text in rest is pasted directly behind
// the first stream, so it must bring its own leading comma.
std::string stream_answer(const std::string& video_stream, const std::string& rest = "") {
  return R"({"streams":[)" + video_stream + rest + "]}";
}

// Other durations surround the right one: 9.0 in the sound stream before it, 99 in a second video
// stream and 13.5 in the container. The first video stream's 12.0 must win. The sound stream still
// makes has_audio true, and the timecode comes from the container because the stream's own tags
// hold only a language.
TEST_F(ScriptedProbe, ReadsTheFirstRealVideoStream) {
  auto full = probe(R"({"streams":[
      {"codec_type":"audio","codec_tag_string":"mp4a","duration":"9.0"},
      {"codec_type":"video","width":1920,"height":1080,"avg_frame_rate":"30000/1001","start_time":"-0.25",
       "duration":"12.000000","color_transfer":"bt709","disposition":{"attached_pic":0},
       "tags":{"language":"und"}},
      {"codec_type":"video","width":64,"height":64,"duration":"99"}],
      "format":{"duration":"13.5","tags":{"timecode":"10:00:00:00"}}})");
  ASSERT_TRUE(full.ok()) << full.error_message();
  // Compares all members at once. The last one stays empty even for such a full answer, since a
  // probe does not fill last_frame_time.
  EXPECT_EQ(*full, (VideoEditInfo{12.0, 30000.0 / 1001.0, 1920, 1080, true, false, -0.25, "10:00:00:00",
                                  std::nullopt}));
  // The tolerance tells the exact ratio from a rounded 29.97, which would be off by about 0.00003.
  EXPECT_NEAR(full->fps, 29.97002997, 1e-8);

  // A cover picture is skipped, sizes keep their low 32 bits, no sound.
  auto covered = probe(R"({"streams":[
      {"codec_type":"video","disposition":{"attached_pic":1},"duration":"5"},
      {"codec_type":"video","disposition":{"attached_pic":"1"},"duration":"7","width":4294967297,"height":-3}]})");
  // Both streams claim to be covers, the first with the number 1 and the second with the text "1".
  // Only the number counts, so the second stream is the video and its 7 seconds are taken.
  ASSERT_TRUE(covered.ok()) << covered.error_message();
  EXPECT_EQ(covered->duration, 7.0);
  // 4294967297 is 2^32 + 1, which leaves 1.
  EXPECT_EQ(covered->width, 1u);
  // A negative size becomes 0 and does not wrap round to 4294967293.
  EXPECT_EQ(covered->height, 0u);
  EXPECT_FALSE(covered->has_audio);
}

// Each row varies a single video stream. A frame rate that is absent, 0/0, negative or has a
// denominator that is no number gives 25; 60/1 shows that a good one is really read. A start time
// that is absent, N/A or infinite gives 0.
TEST_F(ScriptedProbe, DurationFrameRateHdrAndStartTable) {
  // A stream duration of N/A hands over to the container, and so does the bare number 8 in the
  // last row, because durations are expected as text: the result there is 3. The transfer names
  // are matched with their case, so SMPTE2084 in capitals is not HDR.
  const struct {
    std::string stream;
    std::string format;
    double duration, fps, start;
    bool hdr;
  } cases[] = {
      {R"("duration":"N/A")", R"("duration":"12.5")", 12.5, 25, 0, false},
      {R"("duration":"8","avg_frame_rate":"0/0")", "", 8, 25, 0, false},
      {R"("duration":"8","avg_frame_rate":"25")", "", 8, 25, 0, false},
      {R"("duration":"8","avg_frame_rate":"-30/1")", "", 8, 25, 0, false},
      {R"("duration":"8","avg_frame_rate":"50/x")", "", 8, 25, 0, false},
      {R"("duration":"8","avg_frame_rate":"60/1","color_transfer":"smpte2084")", "", 8, 60, 0, true},
      {R"("duration":"8","color_transfer":"arib-std-b67","start_time":"1.4")", "", 8, 25, 1.4, true},
      {R"("duration":"8","color_transfer":"SMPTE2084","start_time":"N/A")", "", 8, 25, 0, false},
      {R"("duration":8,"start_time":"inf")", R"("duration":"3")", 3, 25, 0, false},
  };
  for (const auto& c : cases) {
    // An empty format column leaves the format object out altogether, so those rows also show that
    // the probe manages without a container part.
    std::string format = c.format.empty() ? "" : R"(,"format":{)" + c.format + "}";
    auto info = probe(R"({"streams":[{"codec_type":"video",)" + c.stream + "}]" + format + "}");
    ASSERT_TRUE(info.ok()) << c.stream << ": " << info.error_message();
    EXPECT_EQ(info->duration, c.duration) << c.stream;
    EXPECT_EQ(info->fps, c.fps) << c.stream;
    EXPECT_EQ(info->start_time, c.start) << c.stream;
    EXPECT_EQ(info->hdr, c.hdr) << c.stream;
  }
}

// A timecode can come from the video stream's tags, from a tmcd stream or from the container. The
// key is matched in any case and the value is trimmed. An empty, blank or non-text value does not
// end the search: the number 7 in the fourth row leads on to the container's 05:00:00:00.
TEST_F(ScriptedProbe, TimecodeFromStreamTmcdOrContainer) {
  // In the third row the tmcd streams have no codec_type, so the tag string alone identifies them,
  // and the empty value of the first does not keep the second from being tried.
  const struct {
    std::string answer;
    std::optional<std::string> timecode;
  } cases[] = {
      {stream_answer(R"({"codec_type":"video","duration":"1","tags":{"TIMECODE":" 01:00:00:00 "}})"),
       "01:00:00:00"},
      // The first key in byte order decides: "TimeCode" before "timecode", and its blank value gives
      // nothing from that object; the tmcd stream's tags are next.
      {stream_answer(
           R"({"codec_type":"video","duration":"1","tags":{"timecode":"02:00:00:00","TimeCode":"   "}})",
           R"(,{"codec_type":"data","codec_tag_string":"tmcd","tags":{"timecode":"03:00:00:00"}})"),
       "03:00:00:00"},
      {stream_answer(R"({"codec_type":"video","duration":"1"})",
                     R"(,{"codec_tag_string":"tmcd","tags":{"timecode":""}},)"
                     R"({"codec_tag_string":"tmcd","tags":{"timecode":"04:00:00:00"}})"),
       "04:00:00:00"},
      {R"({"streams":[{"codec_type":"video","duration":"1","tags":{"timecode":7}}],)"
       R"("format":{"tags":{"timecode":"05:00:00:00"}}})",
       "05:00:00:00"},
      {stream_answer(R"({"codec_type":"video","duration":"1","tags":{"reel":"A"}})"), std::nullopt},
  };
  for (const auto& c : cases) {
    auto info = probe(c.answer);
    ASSERT_TRUE(info.ok()) << c.answer << ": " << info.error_message();
    EXPECT_EQ(info->timecode, c.timecode) << c.answer;
  }
}

TEST_F(ScriptedProbe, AnswersWithoutAUsableVideo) {
  // The two stream messages differ by one letter. "Keine Videospuren" means that streams is absent
  // or no array; "Keine Videospur" means that the array exists but holds only sound and covers.
  const struct {
    std::string answer;
    std::string error;
  } cases[] = {
      {stream_answer(R"({"codec_type":"video","duration":"0.000000"})"),
       "Videodauer konnte nicht ermittelt werden"},
      {R"({"streams":[{"codec_type":"video","duration":"0.000000"}],"format":{"duration":"12.5"}})",
       "Videodauer konnte nicht ermittelt werden"},
      {R"({"streams":[{"codec_type":"video","duration":"N/A"}],"format":{"duration":"N/A"}})",
       "Videodauer konnte nicht ermittelt werden"},
      {R"({"streams":[{"codec_type":"video"}],"format":{"duration":"inf"}})",
       "Videodauer konnte nicht ermittelt werden"},
      {R"({"streams":[{"codec_type":"audio"},{"codec_type":"video","disposition":{"attached_pic":1}}]})",
       "Keine Videospur gefunden"},
      {R"({"streams":{}})", "Keine Videospuren gefunden"},
      {R"({"format":{}})", "Keine Videospuren gefunden"},
      {"[1]", "Keine Videospuren gefunden"},
  };
  for (const auto& c : cases) {
    auto info = probe(c.answer);
    ASSERT_FALSE(info.ok()) << c.answer;
    EXPECT_EQ(info.error_message(), c.error) << c.answer;
  }
  // A failing ffprobe prints nothing: the JSON parser's message.
  auto empty = probe("");
  ASSERT_FALSE(empty.ok());
  // The parser's message has to come through unchanged. The check after this one pins part of its
  // wording, so that a change in the parser cannot alter both sides of this comparison unnoticed.
  EXPECT_EQ(empty.error_message(), parse_json("").error_message());
  EXPECT_NE(empty.error_message().find("Kein gültiges JSON"), std::string::npos) << empty.error_message();
}

// Clips made with the real ffmpeg.
LazyMedia& clips() {
  // Gives the input options for a generated 320 by 180 test picture. The rate is passed as text,
  // so 30000/1001 reaches ffmpeg as an exact fraction.
  auto video = [](const std::string& rate, const std::string& seconds) {
    return std::vector<std::string>{"-f", "lavfi", "-i",
                                    "testsrc2=size=320x180:rate=" + rate + ":duration=" + seconds};
  };
  // Takes its first list by value and returns that copy, so the shared lists below stay as they
  // are. The order of joining matters because ffmpeg reads options by position: both inputs must
  // come before the encoding options of the output.
  auto join = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::vector<std::string> x264 = {"-c:v", "libx264", "-preset",  "ultrafast",
                                         "-g",   "50",      "-pix_fmt", "yuv420p"};
  // As long as the picture of clip.mp4, where -shortest ends the file with the shorter of the two.
  const std::vector<std::string> sound = {"-f", "lavfi", "-i", "sine=duration=30"};
  // Static, so the object is built on the first call and then shared by the tests that use clips;
  // the returned reference stays valid between them. Each clip differs in the one property it is
  // made for. cover.mp3 carries its single picture as an attached picture, which ffprobe lists as
  // a video stream.
  static LazyMedia media({
      {"clip.mp4", join(join(join(video("25", "30"), sound), x264), {"-c:a", "aac", "-shortest"})},
      {"silent.mp4", join(video("25", "2"), x264)},
      {"pq.mp4", join(join(video("25", "1"), x264), {"-color_trc", "smpte2084"})},
      {"hlg.mp4", join(join(video("25", "1"), x264), {"-color_trc", "arib-std-b67"})},
      {"tc.mov", join(join(video("25", "1"), x264), {"-timecode", "01:02:03:04"})},
      {"clip.mts", join(join(video("25", "2"), x264), {"-f", "mpegts"})},
      {"ntsc.mp4", join(video("30000/1001", "1"), x264)},
      {"cover.mp3",
       {"-f",
        "lavfi",
        "-i",
        "sine=duration=1",
        "-f",
        "lavfi",
        "-i",
        "color=c=red:size=64x64:duration=0.04",
        "-map",
        "0:a",
        "-map",
        "1:v",
        "-c:a",
        "libmp3lame",
        "-c:v",
        "mjpeg",
        "-frames:v",
        "1",
        "-disposition:v",
        "attached_pic",
        "-id3v2_version",
        "3"}},
  });
  return media;
}

// Holds the rules of the scripted answers against files written by ffmpeg and read by the real
// ffprobe, so a wrong idea of ffprobe's output would show here.
TEST(VideoProbe, RealClips) {
  auto clip = video_edit::probe_info_with_cancel(clips().file("clip.mp4"), nullptr);
  ASSERT_TRUE(clip.ok()) << clip.error_message();
  // Sound and picture end on whole frames of their own, so the length may miss 30 by a little. The
  // frame rate is a ratio and has to be exact.
  EXPECT_NEAR(clip->duration, 30.0, 0.05);
  EXPECT_EQ(clip->fps, 25.0);
  EXPECT_EQ(clip->width, 320u);
  EXPECT_EQ(clip->height, 180u);
  EXPECT_TRUE(clip->has_audio);
  EXPECT_FALSE(clip->hdr);
  EXPECT_FALSE(clip->timecode);
  EXPECT_FALSE(clip->last_frame_time);

  EXPECT_FALSE(video_edit::probe_info_with_cancel(clips().file("silent.mp4"), nullptr)->has_audio);
  EXPECT_TRUE(video_edit::probe_info_with_cancel(clips().file("pq.mp4"), nullptr)->hdr);
  EXPECT_TRUE(video_edit::probe_info_with_cancel(clips().file("hlg.mp4"), nullptr)->hdr);
  EXPECT_EQ(video_edit::probe_info_with_cancel(clips().file("tc.mov"), nullptr)->timecode, "01:02:03:04");
  // ffmpeg starts the timestamps of an MPEG transport stream at about 1.4 seconds, so this clip
  // shows that the start is read from the file and not taken as 0.
  EXPECT_NEAR(video_edit::probe_info_with_cancel(clips().file("clip.mts"), nullptr)->start_time, 1.4, 0.05);
  EXPECT_NEAR(video_edit::probe_info_with_cancel(clips().file("ntsc.mp4"), nullptr)->fps, 29.97002997, 1e-8);

  // Without the rule for attached pictures, this song would pass for a video.
  auto cover = video_edit::probe_info_with_cancel(clips().file("cover.mp3"), nullptr);
  ASSERT_FALSE(cover.ok());
  EXPECT_EQ(cover.error_message(), "Keine Videospur gefunden");

  // The flag is already set when the probe begins, so even a readable clip must give the cancel
  // message and no result.
  auto cancel = std::make_shared<std::atomic<bool>>(true);
  EXPECT_EQ(video_edit::probe_info_with_cancel(clips().file("silent.mp4"), cancel).error_message(),
            "Vorschauerzeugung abgebrochen");
}

// The command through the dispatcher, ffprobe wrapped by a script that counts its runs.
class VideoEditInfoCommand : public ::testing::Test {
 protected:
  // The wrapper adds a line to the runs file and then lets exec replace it with the real ffprobe,
  // which keeps output and exit code unchanged. It names ffprobe by its full path, because the
  // bare name could find the wrapper again and call it without end.
  VideoEditInfoCommand()
      : app(lumora::testing::paths_in((dir.path() / "data").string())),
        dispatcher(shell::build_command_table()) {
    write_tool(dir.path() / "bin", "ffprobe",
               "echo run >> '" + count_file() + "'\nexec /usr/bin/ffprobe \"$@\"");
  }

  // initialize_app has to come first: the state is fetched from the app afterwards, and add_asset
  // and store_for both dereference it. A failed ASSERT here keeps the test body from running.
  void SetUp() override {
    auto init = call(dispatcher, app, "initialize_app");
    ASSERT_TRUE(init.ok) << init.error();
    state = app.try_state<CatalogState>();
    ASSERT_TRUE(state);
  }

  std::string count_file() const { return (dir.path() / "runs").string(); }
  // Counts one line for each run. Before the first run there is no file, the stream fails at once
  // and the result is 0.
  int probe_runs() const {
    std::ifstream in(count_file());
    int n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }

  // Enters a path straight into the catalogue and returns the row id that the command takes as
  // assetId. The file is not looked at, so a path without a file can be added too. The extension
  // column says mp4 for every path, even for a song.
  std::int64_t add_asset(const std::string& path) {
    auto db = std::move(open_database(state->db_path)).value();
    db::execute(db,
                "INSERT INTO assets(path, filename, extension, file_size, modified_at, imported_at) "
                "VALUES(?1, 'x', 'mp4', 0, 0, 0)",
                path);
    // The id belongs to the connection that made the insert, so it has to be asked of the same db.
    return db.last_insert_rowid();
  }

  // Opens the package of one source below the app's own editor data root, so that a test can read
  // or replace what the command finds there.
  editor_data::Store store_for(const std::string& path) const {
    return std::move(editor_data::Store::make(editor_data::root(*state), path)).value();
  }

  lumora::testing::TempDir dir;
  ScopedToolFolder tools{(dir.path() / "bin").string()};
  framework::HeadlessRuntime app;
  shell::Dispatcher dispatcher;
  std::shared_ptr<CatalogState> state;
};

// Takes one video through four states of its package: empty, filled by the probe, holding a
// refused record and holding a richer one. The number of runs tells a stored answer from a fresh
// one and goes 1, 1, 2, 2.
TEST_F(VideoEditInfoCommand, ProbesOnceAndThenAnswersFromThePackage) {
  std::string video = dir.path() / "clip.mp4";
  fs::copy_file(clips().file("silent.mp4"), video);
  auto id = add_asset(video);

  auto first = call(dispatcher, app, "video_edit_info", {{"assetId", id}});
  ASSERT_TRUE(first.ok) << first.error();
  EXPECT_EQ(probe_runs(), 1);
  auto stored = store_for(video).read(kVideoInfoFileName, editor_data::kVideoInfoCap);
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, R"({"duration":2.0,"fps":25.0,"width":320,"height":180,"has_audio":false,"hdr":false,)"
                     R"("start_time":0.0,"timecode":null,"last_frame_time":null})");
  // The page receives exactly the text that was stored, key order included.
  EXPECT_EQ(first.value.dump(), *stored);

  auto second = call(dispatcher, app, "video_edit_info", {{"assetId", id}});
  ASSERT_TRUE(second.ok) << second.error();
  EXPECT_EQ(second.value, first.value);
  EXPECT_EQ(probe_runs(), 1) << "the second call reads the package";

  // A record the reader refuses is replaced by a new probe; one it takes is answered as it is.
  ASSERT_TRUE(store_for(video).write(kVideoInfoFileName, R"({"duration":2.0,"width":1})").ok());
  auto again = call(dispatcher, app, "video_edit_info", {{"assetId", id}});
  ASSERT_TRUE(again.ok) << again.error();
  EXPECT_EQ(probe_runs(), 2);
  EXPECT_EQ(store_for(video).read(kVideoInfoFileName, editor_data::kVideoInfoCap), *stored);

  // As a later step might leave it: the clip has 2.0 * 25 = 50 frames, so the last one starts at
  // 49 / 25 = 1.96. The timecode is left out, yet the answer below shows it as null, because the
  // record is read and written anew and not passed on as text.
  const std::string filmstrip_done =
      R"({"duration":2.0,"fps":25.0,"width":320,"height":180,"has_audio":false,"hdr":false,"start_time":0.0,)"
      R"("last_frame_time":1.96})";
  ASSERT_TRUE(store_for(video).write(kVideoInfoFileName, filmstrip_done).ok());
  auto kept = call(dispatcher, app, "video_edit_info", {{"assetId", id}});
  ASSERT_TRUE(kept.ok) << kept.error();
  // A probe would give null here, so 1.96 can only come from the stored record.
  EXPECT_EQ(kept.value["last_frame_time"], 1.96);
  EXPECT_EQ(kept.value["timecode"], nullptr);
  EXPECT_EQ(probe_runs(), 2);

  // The cut-plan entry shares the package.
  auto cached = video_edit::cached_info(video, *state);
  ASSERT_TRUE(cached.ok()) << cached.error_message();
  EXPECT_EQ(cached->last_frame_time, 1.96);
  EXPECT_EQ(probe_runs(), 2);
}

// The server's hook writes a record into the package and the command answers from it. The record
// claims 50 frames a second and a timecode, where a probe of the same clip gives 25 and none, so
// the answer shows where it came from.
TEST_F(VideoEditInfoCommand, AFileServersAnalysisIsTakenBeforeProbing) {
  std::string video = dir.path() / "served.mp4";
  fs::copy_file(clips().file("silent.mp4"), video);
  auto id = add_asset(video);
  testing_support::ScopedFileServer server;
  const std::string from_server =
      R"({"duration":2.0,"fps":50.0,"width":320,"height":180,"has_audio":false,"hdr":false,"start_time":0.0,)"
      R"("timecode":"00:00:10:00","last_frame_time":1.98})";
  // Captures by reference, so state and from_server must live as long as the hook can be called.
  // The command has to pass its own data root, or the record would land in a package it does not
  // read.
  server.server->on_import = [&](const std::string& source, const fs::path& root) -> Status {
    EXPECT_EQ(root, editor_data::root(*state));
    return std::move(editor_data::Store::make(root, source)).value().write(kVideoInfoFileName, from_server);
  };

  auto answer = call(dispatcher, app, "video_edit_info", {{"assetId", id}});
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(answer.value.dump(), from_server);
  // No run at all and a single import call: the server is asked once, and its record leaves
  // nothing to probe.
  EXPECT_EQ(probe_runs(), 0);
  EXPECT_EQ(server.server->calls(), std::vector<std::string>{"import_for_source " + video});

  // A failing server is the command's error.
  std::string other = dir.path() / "other.mp4";
  // A second path is needed because served.mp4 already has a record in its package.
  fs::copy_file(clips().file("silent.mp4"), other);
  server.server->on_import = [](const std::string&, const fs::path&) -> Status {
    return Error("Dateiserver nicht erreichbar");
  };
  EXPECT_EQ(call(dispatcher, app, "video_edit_info", {{"assetId", add_asset(other)}}).error(),
            "Dateiserver nicht erreichbar");
}

// Three refusals with different sources: the kind of file, the catalogue and the file system. They
// must come before any work is done, which the last two checks confirm.
TEST_F(VideoEditInfoCommand, RefusesWhatIsNoVideo) {
  // The catalogue row will say mp4, so the refusal cannot rest on the extension column.
  std::string song = dir.write("song.mp3", "x");
  EXPECT_EQ(call(dispatcher, app, "video_edit_info", {{"assetId", add_asset(song)}}).error(),
            "Bitte ein Video wählen");
  EXPECT_EQ(call(dispatcher, app, "video_edit_info", {{"assetId", 4711}}).error(), "Query returned no rows");
  // The row exists but the file was never made, so the system's error is the answer.
  EXPECT_EQ(call(dispatcher, app, "video_edit_info", {{"assetId", add_asset(dir.file("gone.mp4"))}}).error(),
            "No such file or directory (os error 2)");
  EXPECT_EQ(probe_runs(), 0);
  // Not even the common root folder may be created for a refused request.
  EXPECT_FALSE(fs::exists(editor_data::root(*state)));
}

}  // namespace
}  // namespace lumora::editor
