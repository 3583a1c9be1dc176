// Videos converted to MP4 through the real command table and the real ffmpeg: the file beside its
// source under the next free name, catalogued right after it, and a cancel that ends the encode
// and leaves no file behind.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "browse/catalog_rows.h"
#include "catalog/database.h"
#include "media/media_test_support.h"
#include "platform/process.h"
#include "shell/dispatch_support.h"
#include "testing/temp_dir.h"

namespace lumora::editing {
namespace {

namespace fs = std::filesystem;
using lumora::testing::insert_asset;
using lumora::testing::insert_row;
using media::testing_support::generate;

// "codec_name width height" of the first video and the first audio stream.
std::string probe(const std::string& path) {
  // ffprobe prints one CSV line per stream and leaves out fields a stream does not have, so a
  // video with sound reads "h264,322,182\naac\n" and a silent one stops after the first line. The
  // exit status is not looked at: a failed probe shows up as a text that does not match.
  platform::Command c("/usr/bin/ffprobe");
  c.add_args({"-v", "error", "-show_entries", "stream=codec_name,width,height", "-of", "csv=p=0", path});
  c.stdout_mode = platform::Stdio::Pipe;
  return platform::run_command(c).out;
}

// Keeps the catalogue under "data" and the clips under "Videos" of one temporary folder, so
// directory listings of the videos never see catalogue files.
class Mp4ConversionTest : public ::testing::Test {
 protected:
  // The command "initialize_app" has to run before the state is asked for: the database path
  // opened next is taken from the CatalogState found in the app afterwards.
  Mp4ConversionTest()
      : app(lumora::testing::paths_in((dir.path() / "data").string())),
        dispatcher(shell::build_command_table()) {
    auto init = lumora::testing::call(dispatcher, app, "initialize_app");
    EXPECT_TRUE(init.ok) << init.error();
    db = open_database(app.try_state<CatalogState>()->db_path).value();
    folder = dir.path() / "Videos";
    fs::create_directories(folder);
    insert_row(db, "roots", {{"path", folder.string()}, {"display_name", "Videos"}});
  }

  // Encodes a test clip into the folder, then adds its row and returns the id. The default size is
  // odd on both sides, which makes the conversion adjust it; the rating 3 is what a converted file
  // is later expected to inherit.
  std::int64_t clip(const std::string& name, double seconds, bool audio = true,
                    const std::string& size = "321:181") {
    std::vector<std::string> args = {"-f", "lavfi", "-i",
                                     "testsrc2=size=320x180:rate=10:duration=" + std::to_string(seconds)};
    // The second input has to come before the codec and filter options, since ffmpeg applies
    // options to the next file named and these belong to the output.
    if (audio) args.insert(args.end(), {"-f", "lavfi", "-i", "sine=duration=" + std::to_string(seconds)});
    // testsrc2 makes even sizes only; the scale gives the odd one H.264 cannot take as it is.
    args.insert(args.end(), {"-vf", "scale=" + size, "-c:v", "mpeg4", "-q:v", "20"});
    if (audio) args.insert(args.end(), {"-c:a", "pcm_s16le"});
    // The output path goes last, after the options that apply to it.
    args.push_back((folder / name).string());
    generate(args);
    return insert_asset(db, {{"path", (folder / name).string()}, {"rating", 3}});
  }
  // Waits for the answer, unlike the cancel test, which keeps a future. The null encodingCommand
  // leaves the choice of settings to the quality.
  lumora::testing::Answer convert(std::int64_t id, const std::string& quality = "small",
                                  const std::string& request = "r1") {
    return lumora::testing::call(
        dispatcher, app, "convert_video_to_mp4",
        {{"assetId", id}, {"quality", quality}, {"encodingCommand", nullptr}, {"requestId", request}});
  }
  // Sorted because a directory iterator promises no order. A temporary file whose name ends in
  // ".mp4" is listed too, so the counts also notice leftovers of that kind.
  std::vector<std::string> mp4_files() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      auto name = entry.path().filename().string();
      if (name.ends_with(".mp4")) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Declared first because the runtime takes its paths from it, and therefore destroyed last,
  // after the connection and the runtime that use files inside it.
  lumora::testing::TempDir dir;
  framework::HeadlessRuntime app;
  shell::Dispatcher dispatcher;
  db::Connection db;
  fs::path folder;
};

TEST_F(Mp4ConversionTest, ClipsBecomeEvenSizedH264AacBesideTheirSourceAndAreCataloguedAfterIt) {
  auto mov = clip("clip.mov", 1);
  auto album = insert_row(db, "nodes", {{"name", "Album"}, {"position", 0}, {"created_at", 0}});
  auto other = insert_asset(db, {{"path", "/F/anderes.jpg"}});
  // The album starts with the clip at position 0 and the other picture at 1; the converted file is
  // to take 1 and push the picture to 2.
  db::execute(
      db,
      "INSERT INTO node_assets(node_id, asset_id, added_at, position) VALUES(?1, ?2, 0, 0), (?1, ?3, 0, 1)",
      album, mov, other);

  auto first = convert(mov);
  ASSERT_TRUE(first.ok) << first.error();
  EXPECT_EQ(first.value["path"], (folder / "clip.mov.mp4").string());
  EXPECT_EQ(first.value["source_assets"], 1);
  // Odd sides go up to the next even number: 321 becomes 322 and 181 becomes 182.
  EXPECT_EQ(first.value["width"], 322);
  EXPECT_EQ(first.value["height"], 182);
  EXPECT_EQ(probe((folder / "clip.mov.mp4").string()), "h264,322,182\naac\n");
  auto id = first.value["asset_id"].get<std::int64_t>();
  EXPECT_EQ(db::query_int(db, "SELECT position FROM node_assets WHERE node_id=?1 AND asset_id=?2", album, id),
            1);
  EXPECT_EQ(
      db::query_int(db, "SELECT position FROM node_assets WHERE node_id=?1 AND asset_id=?2", album, other),
      2);
  EXPECT_EQ(db::query_int(db, "SELECT rating FROM assets WHERE id=?1", id), 3) << "inherited from the source";
  // The new file carries the modification time of its source, not the time of the encode.
  EXPECT_EQ(fs::last_write_time(folder / "clip.mov.mp4"), fs::last_write_time(folder / "clip.mov"));

  // "clip.mov.mp4" is taken by the first run, so the number goes in after the stem and before the
  // old extension: "clip-1.mov.mp4".
  auto second = convert(mov, "small", "r2");
  ASSERT_TRUE(second.ok) << second.error();
  EXPECT_EQ(second.value["path"], (folder / "clip-1.mov.mp4").string());

  for (const char* name : {"clip.mkv", "clip.avi"}) {
    auto converted = convert(clip(name, 1), "small", name);
    ASSERT_TRUE(converted.ok) << name << ": " << converted.error();
    EXPECT_EQ(probe(converted.value["path"].get<std::string>()), "h264,322,182\naac\n") << name;
  }
  auto silent = convert(clip("stumm.mov", 1, false), "small", "r3");
  ASSERT_TRUE(silent.ok) << "the audio map is optional: " << silent.error();
  EXPECT_EQ(probe(silent.value["path"].get<std::string>()), "h264,322,182\n");
  // Two files from clip.mov and one each from clip.mkv, clip.avi and stumm.mov make five.
  EXPECT_EQ(mp4_files().size(), 5u) << "no temporary file is left";
}

// Sixty seconds of source at high quality keep the encoder busy long enough for the cancel to meet
// it at work.
TEST_F(Mp4ConversionTest, ACancelEndsTheEncodeQuicklyAndLeavesNoFile) {
  auto long_clip = clip("lang.mov", 60, true, "640:360");
  // Sends without waiting, so that this thread is free to cancel the same requestId while the
  // encode runs.
  auto pending =
      lumora::testing::send(dispatcher, app, "convert_video_to_mp4",
                            {{"assetId", long_clip}, {"quality", "high"}, {"requestId", "abbrechen"}});
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  // If the encode had already ended, the cancel would prove nothing, so the test stops here.
  ASSERT_EQ(pending.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout) << "still encoding";
  auto cancelled_at = std::chrono::steady_clock::now();
  EXPECT_TRUE(
      lumora::testing::call(dispatcher, app, "cancel_media_conversion", {{"requestId", "abbrechen"}}).ok);
  // The five seconds only keep a stuck encode from hanging the test; the limit that counts is the
  // one second measured next.
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, std::chrono::seconds(1));
  auto answer = pending.get();
  EXPECT_EQ(answer.error(), "Konvertierung abgebrochen");
  // The answer may come before the file and the process are gone, so this polls up to 50 times 100
  // ms, five seconds in all, and the expectations after it decide.
  for (int i = 0;
       i < 50 && (!mp4_files().empty() || !media::testing_support::children_named("ffmpeg").empty()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(mp4_files().empty()) << "neither the temporary file nor an output";
  EXPECT_TRUE(media::testing_support::children_named("ffmpeg").empty()) << "ffmpeg is reaped, no zombie";

  // A cancelled request leaves nothing that blocks the next one: a new clip with a new id converts
  // normally.
  auto next = convert(clip("kurz.mov", 1), "small", "danach");
  EXPECT_TRUE(next.ok) << next.error();
}

TEST_F(Mp4ConversionTest, OnlyVideosAndKnownQualitiesAreConverted) {
  // The test writes neither this picture nor the clip below to disk; the refusals are reached with
  // rows alone.
  auto picture = insert_asset(db, {{"path", (folder / "bild.jpg").string()}});
  EXPECT_EQ(convert(picture).error(), "MP4-Konvertierung unterstützt nur Videos");
  auto mov = insert_asset(db, {{"path", (folder / "fehlt.mov").string()}});
  // An unknown quality is refused even when an encoding command of one's own comes with it.
  EXPECT_EQ(lumora::testing::call(dispatcher, app, "convert_video_to_mp4",
                                  {{"assetId", mov},
                                   {"quality", "ultra"},
                                   {"encodingCommand", "ffmpeg -i {input} -an {output}"},
                                   {"requestId", "q"}})
                .error(),
            "Unbekannte Videoqualität");
  // Here the quality is valid, so the command's options are what gets checked, and -ss is not
  // among those allowed.
  auto refused = lumora::testing::call(
      dispatcher, app, "convert_video_to_mp4",
      {{"assetId", mov}, {"quality", "small"}, {"encodingCommand", "ffmpeg -i {input} -ss 3 {output}"}});
  EXPECT_NE(refused.error().find("Option oder zusätzliche Ausgabe nicht erlaubt: -ss"), std::string::npos);
  EXPECT_TRUE(mp4_files().empty());
}

}  // namespace
}  // namespace lumora::editing
