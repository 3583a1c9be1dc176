// Filmstrip frames through the real ffmpeg on generated clips, and through script stand-ins where
// ffmpeg's answer is the point.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/base64.h"
#include "editor/jpeg_check.h"
#include "editor/package_store.h"
#include "editor/video_info.h"
#include "media/media_test_support.h"
#include "video_edit/filmstrip.h"
#include "video_edit/video_edit_fixture.h"

namespace lumora::video_edit {
namespace {

namespace fs = std::filesystem;
using media::testing_support::LazyMedia;
using media::testing_support::write_tool;

// The function-local static makes one set of files for all tests here. The sound outlasting the
// pictures gives times such as 7 s that lie inside the container but after the last picture.
LazyMedia& media_files() {
  static LazyMedia media({
      // 5 s of pictures, 8 s of sound: the container lasts 8 s, the last picture is at 4.96 s.
      {"short-video.mkv",
       {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25:duration=5", "-f", "lavfi", "-i",
        "sine=duration=8", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "25",
        "-c:a", "aac"}},
      {"big.jpg", {"-f", "lavfi", "-i", "testsrc2=size=320x240", "-frames:v", "1"}},
      {"small.jpg", {"-f", "lavfi", "-i", "testsrc2=size=64x48", "-frames:v", "1"}},
      {"tone.mp3", {"-f", "lavfi", "-i", "sine=duration=1"}},
  });
  return media;
}

// Checks with EXPECT because a function that returns a value cannot use ASSERT. Bad base64 becomes
// an empty string, which then fails in the caller's decode or comparison. The URL must be at least
// as long as the prefix, or substr throws.
std::string jpeg_of(const std::string& url) {
  EXPECT_EQ(url.rfind(kFrameUrlPrefix, 0), 0u) << url.substr(0, 40);
  return base64_decode(std::string_view(url).substr(kFrameUrlPrefix.size())).value_or("");
}

// Everything but the path and the time is fixed, so two calls with the same arguments give equal
// keys and a test changes just the part it is about.
FilmstripKey key(std::uint64_t time_key, std::string path = "/v.mkv") {
  return {std::move(path), 10, std::make_pair<std::int64_t, std::int64_t>(1, 2), time_key};
}

TEST(FilmstripCacheTest, LeastRecentlyUsedGoesBeyondTheLimits) {
  FilmstripCache cache;
  // Fills the cache exactly to its entry limit. The texts are a few bytes each, so the byte limit
  // plays no part here.
  for (std::uint64_t i = 0; i < kFilmstripCacheEntries; ++i)
    cache.insert(key(i), "frame " + std::to_string(i));
  // A hit makes frame 0 the newest, so the 1,025th frame pushes out frame 1.
  EXPECT_EQ(cache.find(key(0)), "frame 0");
  // 5000 lies outside the keys used so far, so this is an arrival and not a replacement.
  cache.insert(key(5000), "new");
  EXPECT_EQ(cache.size(), kFilmstripCacheEntries);
  EXPECT_TRUE(cache.find(key(0)));
  EXPECT_FALSE(cache.find(key(1)));
  // Frame 2 is next in line after frame 1; finding it shows that one arrival pushes out one entry
  // and no more.
  EXPECT_TRUE(cache.find(key(2)));

  // Same key replaces (and its bytes leave the total); another state of the file is another key.
  cache.clear();
  cache.insert(key(1), "aaaa");
  cache.insert(key(1), "bb");
  // 4 bytes went in and 2 took their place: the total is 2, not 6.
  EXPECT_EQ(cache.total_bytes(), 2u);
  // Differs from the stored key only in having no modification time, which is enough for a miss.
  FilmstripKey changed = key(1);
  changed.modified.reset();
  EXPECT_FALSE(cache.find(changed));
  EXPECT_FALSE(cache.find(key(1, "/other.mkv")));

  // Empty and oversized frames are not kept; 50 frames of 500,000 bytes keep the total at 24 MiB.
  cache.clear();
  cache.insert(key(1), "");
  // One byte over the cap for a single frame, so it is refused although the cache has plenty of
  // room.
  cache.insert(key(2), std::string(editor::editor_data::kFrameCap + 1, 'x'));
  EXPECT_EQ(cache.size(), 0u);
  for (std::uint64_t i = 0; i < 60; ++i) cache.insert(key(i), std::string(500'000, 'x'));
  // 24 MiB are 25,165,824 bytes, and divided by 500,000 that leaves 50 whole frames. Of the 60
  // inserted, 0 to 9 have to go, so key 9 is the last one dropped.
  EXPECT_EQ(cache.size(), kFilmstripCacheBytes / 500'000);
  EXPECT_FALSE(cache.find(key(9)));
  EXPECT_TRUE(cache.find(key(59)));
}

TEST(FilmstripCacheTest, TimeKeys) {
  struct Case {
    double t;
    std::uint64_t key;
  };
  // The key is the time in whole milliseconds. 0.0025 s is 2.5 ms and gives 3, where rounding
  // halves to even would give 2. Negative times and NaN fall to 0, and a time too large for the
  // type stops at its maximum, because converting such a double directly is undefined.
  for (const Case& c : std::vector<Case>{{0.0015, 2},
                                         {0.0025, 3},  // halves away from zero
                                         {7.0, 7000},
                                         {-0.5, 0},
                                         {-0.0, 0},
                                         {std::nan(""), 0},
                                         {1e300, std::numeric_limits<std::uint64_t>::max()}})
    EXPECT_EQ(filmstrip_time_key(c.t), c.key) << c.t;
}

// A file that cannot be opened gives an empty string, which the decoder then refuses.
std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(JpegCheck, DecodesWholePicturesOnly) {
  std::string big = file_bytes(media_files().file("big.jpg"));
  auto size = editor::decode_jpeg(big);
  ASSERT_TRUE(size) << size.error().message();
  EXPECT_EQ(size->width, 320);
  EXPECT_EQ(size->height, 240);
  // Decoding and the size limit are separate checks: 320 × 240 is a whole picture but too large
  // for a frame.
  EXPECT_FALSE(editor::is_frame_size(*size));
  std::string small = file_bytes(media_files().file("small.jpg"));
  ASSERT_TRUE(editor::decode_jpeg(small));
  EXPECT_TRUE(editor::has_jpeg_markers(small));
  // Cut short: the markers are gone and the decoder refuses it with its own text.
  std::string cut = small.substr(0, small.size() / 2);
  EXPECT_FALSE(editor::has_jpeg_markers(cut));
  // Half a file still begins like a JPEG, so looking at the first bytes would not be enough to
  // tell it apart.
  EXPECT_FALSE(editor::decode_jpeg(cut));
  EXPECT_FALSE(editor::decode_jpeg(""));
  // A start marker followed directly by an end marker, with no picture between them.
  EXPECT_FALSE(editor::decode_jpeg("\xFF\xD8\xFF\xD9"));
  EXPECT_FALSE(editor::has_jpeg_markers("\xFF"));
  // Each side is tried one pixel over its own limit while the other stays at its maximum, so a
  // check of the area or of one side alone would not pass. A width of 0 is refused too.
  for (auto [w, h, ok] : std::vector<std::tuple<int, int, bool>>{
           {192, 108, true}, {1, 1, true}, {193, 108, false}, {192, 109, false}, {0, 50, false}})
    EXPECT_EQ(editor::is_frame_size({w, h}), ok) << w << "x" << h;
}

// The dispatcher on a fresh catalogue, with an ffmpeg that notes each run before the real one.
class FilmstripCommand : public testing_support::VideoEditCommand {
 protected:
  // The frame cache belongs to the process and outlives a test, so it is emptied here; otherwise
  // frames of earlier tests would count in size(). The base class goes first because the tool is
  // written into its folder.
  void SetUp() override {
    VideoEditCommand::SetUp();
    filmstrip_cache().clear();
    use_ffmpeg("exec /usr/bin/ffmpeg \"$@\"");
  }
  // The note is written before the body runs, so runs that fail or print nothing count as well. A
  // later call replaces the script but keeps the log, and the count goes on across both.
  void use_ffmpeg(const std::string& body) {
    write_tool(dir.path() / "bin", "ffmpeg", "echo run >> '" + ffmpeg_log() + "'\n" + body);
  }
  std::string ffmpeg_log() const { return (dir.path() / "ffmpeg-runs").string(); }
  // Counts the lines of the log. Before the first run there is no log, getline fails at once and
  // the answer is 0.
  int ffmpeg_runs() const {
    std::ifstream in(ffmpeg_log());
    int n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }
  std::string place(const std::string& name) const {
    std::string path = (dir.path() / name).string();
    fs::copy_file(media_files().file(name), path, fs::copy_options::overwrite_existing);
    return path;
  }
  // Leaving out the times is not the same as passing an empty array: without the argument the
  // command picks its own eight times, with an empty array it answers with no frames.
  lumora::testing::Answer filmstrip(std::int64_t id, double start, double end,
                                    std::optional<Json> times = {}) {
    Json args = {{"assetId", id}, {"start", start}, {"end", end}};
    if (times) args["times"] = *times;
    return call("video_filmstrip", std::move(args));
  }
  // Gives nothing both when the package holds no info and when the info cannot be read.
  std::optional<editor::VideoEditInfo> stored_info(const std::string& path) const {
    auto bytes = store_for(path).read(editor::kVideoInfoFileName, editor::editor_data::kVideoInfoCap);
    if (!bytes) return std::nullopt;
    auto info = editor::read_video_info(*bytes);
    return info ? std::optional(*info) : std::nullopt;
  }
};

TEST_F(FilmstripCommand, EightDefaultFramesAreStoredAndAnsweredAgainWithoutFfmpeg) {
  std::string path = place("short-video.mkv");
  auto id = add_asset(path);
  auto first = filmstrip(id, 0, 4);
  ASSERT_TRUE(first.ok) << first.error();
  ASSERT_EQ(first.value.size(), 8u);
  auto store = store_for(path);
  for (int i = 0; i < 8; ++i) {
    std::string jpeg = jpeg_of(first.value[i].get<std::string>());
    auto size = editor::decode_jpeg(jpeg);
    ASSERT_TRUE(size) << size.error().message();
    EXPECT_EQ(size->width, 192);  // 320 × 180 fitted into 192 × 108
    EXPECT_EQ(size->height, 108);
    // Eight frames over 4 s are 0.5 s apart, each a quarter of a step into its slot: 0.125, 0.625
    // and so on up to 3.625. The stored bytes must be the same as those answered.
    EXPECT_EQ(store.read(editor::editor_data::Store::frame_name((i + 0.25) * 0.5), 512'000), jpeg) << i;
  }
  const int runs = ffmpeg_runs();
  EXPECT_EQ(runs, 8);
  auto again = filmstrip(id, 0, 4);
  ASSERT_TRUE(again.ok) << again.error();
  EXPECT_EQ(again.value, first.value);
  // And from memory once the package is gone.
  fs::remove_all(store.folder());
  // With the folder deleted and the run count unchanged below, neither the package nor ffmpeg can
  // have supplied these frames.
  EXPECT_EQ(filmstrip(id, 0, 4).value, first.value);
  EXPECT_EQ(ffmpeg_runs(), runs);
}

TEST_F(FilmstripCommand, BeyondTheLastPictureOneScanFindsItAndThePackageRemembersIt) {
  std::string path = place("short-video.mkv");
  auto id = add_asset(path);
  // 7 s is within the container's 8 s, so the request is valid, but no picture starts after 4.96
  // s.
  auto at7 = filmstrip(id, 0, 8, Json::array({7.0}));
  ASSERT_TRUE(at7.ok) << at7.error();
  EXPECT_EQ(scans(), 1);
  auto info = stored_info(path);
  ASSERT_TRUE(info && info->last_frame_time);
  EXPECT_NEAR(*info->last_frame_time, 4.96, 0.001);
  std::string jpeg = jpeg_of(at7.value[0].get<std::string>());
  EXPECT_TRUE(editor::decode_jpeg(jpeg));
  // Stored under the requested time, not the last picture's.
  EXPECT_EQ(store_for(path).read("frame-7000.jpg", 512'000), jpeg);

  // Another time past the end: straight to the last picture, no scan.
  filmstrip_cache().clear();
  // With memory empty both times have to be made again, and only the last picture's time stored in
  // the package can spare the second scan.
  auto later = filmstrip(id, 0, 8, Json::array({7.5, 6.0}));
  ASSERT_TRUE(later.ok) << later.error();
  EXPECT_EQ(scans(), 1);
  // 7.5 s and 7 s both fall back to the picture at 4.96 s, so the bytes are the same.
  EXPECT_EQ(jpeg_of(later.value[0].get<std::string>()), jpeg);
}

TEST_F(FilmstripCommand, AStoredFrameWithoutItsEndIsMadeAgain) {
  std::string path = place("short-video.mkv");
  auto id = add_asset(path);
  auto store = store_for(path);
  // The text has the start marker but no end marker, like a write that was broken off.
  ASSERT_TRUE(store.write("frame-1000.jpg", "\xFF\xD8 cut short"));
  auto answer = filmstrip(id, 0, 4, Json::array({1.0}));
  ASSERT_TRUE(answer.ok) << answer.error();
  // A run count of 0 would mean that the broken file had been accepted.
  EXPECT_EQ(ffmpeg_runs(), 1);
  auto rewritten = store.read("frame-1000.jpg", 512'000);
  ASSERT_TRUE(rewritten);
  EXPECT_TRUE(editor::has_jpeg_markers(*rewritten));
  EXPECT_EQ(jpeg_of(answer.value[0].get<std::string>()), *rewritten);
}

TEST_F(FilmstripCommand, NegativeTimesUseTheFrameOfZero) {
  std::string path = place("short-video.mkv");
  auto root = editor::editor_data::root(*state);
  // Called directly because the command refuses negative times before it gets this far. Below that
  // check, -0.5 gets time key 0 and is stored as frame-0.jpg.
  auto frame = filmstrip_frame_stored(path, root, nullptr, -0.5);
  ASSERT_TRUE(frame) << frame.error().message();
  EXPECT_EQ(store_for(path).read("frame-0.jpg", 512'000), jpeg_of(*frame));
  // The same key as 0: memory answers.
  fs::remove_all(store_for(path).folder());
  auto zero = filmstrip_frame_stored(path, root, nullptr, 0.0);
  ASSERT_TRUE(zero) << zero.error().message();
  EXPECT_EQ(*zero, *frame);
  EXPECT_EQ(ffmpeg_runs(), 1);
}

TEST_F(FilmstripCommand, WhatFfmpegWroteMustBeAFramePicture) {
  std::string path = place("short-video.mkv");
  auto id = add_asset(path);
  // The last picture is known to lie after the time, so nothing written means a failure there.
  editor::VideoEditInfo info{5.0, 25.0, 320, 180, true, false, 0.0, std::nullopt, 4.96};
  // Stored before the first request, so that the command finds the last picture's time there and
  // has no reason to look for an earlier picture.
  ASSERT_TRUE(store_for(path).write(editor::kVideoInfoFileName, editor::video_info_json(info)));
  // Succeeds without writing a byte: the exit status alone does not make a frame.
  use_ffmpeg("exit 0");
  auto empty = filmstrip(id, 0, 4, Json::array({2.0}));
  EXPECT_FALSE(empty.ok);
  EXPECT_EQ(empty.error(), "Für diese Zeitposition konnte kein gültiges Vorschaubild gelesen werden");

  // A whole JPEG of 320 × 240 passes the decoder, so only the size check can refuse it.
  use_ffmpeg("cat '" + media_files().file("big.jpg") + "'");
  auto big = filmstrip(id, 0, 4, Json::array({2.0}));
  EXPECT_EQ(big.error(), "Ungültige Vorschaumaße");

  // The tool's own error output ends up in the message after the fixed text.
  use_ffmpeg("echo broken >&2; exit 1");
  EXPECT_EQ(filmstrip(id, 0, 4, Json::array({2.0})).error(), "Audioverarbeitung fehlgeschlagen: broken");
  // Nothing of it was stored or kept.
  EXPECT_FALSE(store_for(path).read("frame-2000.jpg", 512'000));
  // Zero only holds because SetUp emptied the cache.
  EXPECT_EQ(filmstrip_cache().size(), 0u);
}

TEST_F(FilmstripCommand, RefusesWhatIsNoFilmstripRequest) {
  auto id = add_asset(place("short-video.mkv"));
  auto empty = filmstrip(id, 0, 4, Json::array());
  ASSERT_TRUE(empty.ok) << empty.error();
  EXPECT_EQ(empty.value, Json::array());
  // A negative zero and a time before the start are fine; they need a picture from ffmpeg.
  EXPECT_TRUE(filmstrip(id, 1, 4, Json::array({-0.0, 0.5})).ok);

  struct Case {
    double start, end;
    Json times;
    std::string error;
  };
  Json thirty_three = Json::array();
  // The times run from 0 to 3.2 and all lie inside 0 to 4, so only their number can be the reason
  // for the refusal.
  for (int i = 0; i < 33; ++i) thirty_three.push_back(0.1 * i);
  // 4.5 lies after the end and -0.5 before zero. The last three rows ask for no frames at all,
  // which shows that the range is checked even when there is nothing to make; a range of no length
  // counts as invalid.
  for (const Case& c : std::vector<Case>{
           {0, 4, thirty_three, "Ungültige Vorschauzeiten"},
           {0, 4, Json::array({1.0, 4.5}), "Ungültige Vorschauzeiten"},
           {0, 4, Json::array({-0.5}), "Ungültige Vorschauzeiten"},
           {2, 2, Json::array(), "Ungültiger Filmausschnitt"},
           {-1, 2, Json::array(), "Ungültiger Filmausschnitt"},
           {3, 2, Json::array(), "Ungültiger Filmausschnitt"},
       }) {
    auto answer = filmstrip(id, c.start, c.end, c.times);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error(), c.error) << c.start << " " << c.end << " " << c.times.dump();
  }
  // The times are valid here, so the refusal is about the kind of file.
  auto tone = add_asset(place("tone.mp3"));
  EXPECT_EQ(filmstrip(tone, 0, 1).error(), "Bitte ein Video wählen");
}

}  // namespace
}  // namespace lumora::video_edit
