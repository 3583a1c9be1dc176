// Frame stepping, frame rates and frame snapshots, through the real ffprobe on clips made here and
// through script stand-ins where the tool's answer is the point.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "catalog/database.h"
#include "core/base64.h"
#include "editor/package_store.h"
#include "editor/video_info.h"
#include "media/media_test_support.h"
#include "platform/files.h"
#include "shell/dispatch_support.h"
#include "video_edit/frame_step.h"
#include "video_edit/snapshot.h"

namespace lumora::video_edit {
namespace {

namespace fs = std::filesystem;
using media::testing_support::LazyMedia;

// Pictures 0.04 s apart make the expected neighbours easy to work out by hand. The still picture
// serves as an asset that is no video and as image data for snapshots.
LazyMedia& clips() {
  static LazyMedia media({
      // 25 pictures a second for 2 s: pictures at 0, 0.04, …, 1.96.
      {"25fps.mp4",
       {"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25:duration=2", "-c:v", "libx264", "-preset",
        "ultrafast", "-pix_fmt", "yuv420p"}},
      {"still.png", {"-f", "lavfi", "-i", "testsrc2=size=64x48", "-frames:v", "1"}},
  });
  return media;
}

TEST(FrameStepTimes, NeighboursKeepTheTolerance) {
  const std::vector<double> times = {0, 0.04, 0.08, 0.12};
  struct Case {
    double t;
    int direction;
    std::optional<double> expected;
  };
  // A picture within the tolerance of the time counts as the current one and is stepped over. From
  // 0.0395 forward, 0.04 is the current picture and 0.08 the answer; from 0.001 back, 0 is the
  // current picture and nothing lies before it. At either end the answer is nothing, not the
  // nearest picture.
  for (const Case& c : std::vector<Case>{{0.04, 1, 0.08},
                                         {0.0395, 1, 0.08},  // 0.04 lies within the tolerance
                                         {0.04, -1, 0.0},
                                         {0.001, -1, std::nullopt},
                                         {0.12, 1, std::nullopt},
                                         {0.06, -1, 0.04}}) {
    // Exact comparison works because the answer is an element of the list and not a computed
    // value.
    EXPECT_EQ(neighbour_time(times, c.t, c.direction), c.expected) << c.t << " " << c.direction;
  }
}

TEST(FrameStepTimes, ToolLinesBecomeSortedTimesFromTheStart) {
  // Only the part before the first comma is read, with blanks trimmed, and lines without a number
  // are skipped. The start of 1.0 is then taken off: 1.08, 1.0 and 1.04 become about 0.08, 0 and
  // 0.04 and are sorted, while 0.5 would become -0.5 and is dropped. The long decimals are what
  // the subtraction gives in doubles.
  EXPECT_EQ(frame_times_from_output("1.08,\n 1.0 \nN/A\n\n1.04,side\n0.5\n", 1.0),
            (std::vector<double>{0.0, 0.040000000000000036, 0.08000000000000007}));
  // Bytes that are not UTF-8 are skipped like other unreadable lines.
  EXPECT_TRUE(frame_times_from_output("\xff\xfe\nabc\n", 0).empty());
}

TEST(FrameRate, ToolAnswers) {
  // The tool writes rates as fractions: 30000 / 1001 is about 29.97. A plain number is taken as
  // well, as 24 below shows.
  EXPECT_NEAR(*frame_rate_from_output("30000/1001\n"), 29.97002997, 1e-8);
  EXPECT_EQ(frame_rate_from_output("25/1"), 25.0);
  EXPECT_EQ(frame_rate_from_output(" 24 \n"), 24.0);
  // A rate must be a finite number above zero. 0/0 and 25/0 would otherwise turn into NaN and
  // infinity.
  for (std::string_view bad : {"0/0", "", "x/2", "-25/1", "25/0", "nan"})
    EXPECT_FALSE(frame_rate_from_output(bad)) << bad;
}

TEST(FrameTimesCacheTest, ReplacedFilesLoseTheirWindowsAndTheOldestGoes) {
  FrameTimesCache cache;
  const FileState video{"/v.mp4", 10, std::make_pair<std::int64_t, std::int64_t>(1, 0)};
  // Same path and modification time, only the size differs, so the size alone must mark the file
  // as changed.
  FileState replaced = video;
  replaced.size = 11;
  // Distinct paths without a modification time, used to fill the cache with windows of other
  // files.
  auto other = [](int i) { return FileState{"/other" + std::to_string(i), 1, std::nullopt}; };
  cache.insert({video, {0, 0.04, 0.08}});
  EXPECT_EQ(cache.find(video, 0.0, 1), 0.04);
  // Another size: the window is dropped before the lookup.
  EXPECT_FALSE(cache.find(replaced, 0.0, 1));
  // The lookup itself removed the outdated window; a mere miss would have left it in place.
  EXPECT_EQ(cache.size(), 0u);
  // A window that does not cover the time does not answer, even with a later picture.
  cache.insert({video, {5, 5.04}});
  // The window starts at 5. Answering 5 for a step from 1 would skip every picture between them
  // that the window knows nothing of.
  EXPECT_FALSE(cache.find(video, 1.0, 1));
  // With the window of the video already inside, these are 33 arrivals for 32 places.
  for (int i = 0; i < 32; ++i) cache.insert({other(i), {0, 1}});
  EXPECT_EQ(cache.size(), 32u);
  EXPECT_FALSE(cache.find(video, 5.0, 1));  // the oldest went
  // A hit moves its window to the newest place, so the next arrival drops another.
  EXPECT_EQ(cache.find(other(0), 0.0, 1), 1.0);
  cache.insert({other(99), {0, 1}});
  EXPECT_EQ(cache.find(other(0), 0.0, 1), 1.0);
  // After the hit on 0, window 1 was the oldest and made room for 99.
  EXPECT_FALSE(cache.find(other(1), 0.0, 1));
}

TEST(SnapshotNames, StemFrameAndCounter) {
  // The frame number is padded to six digits and a longer one is kept whole. A counter of 0 adds
  // nothing to the name; from 1 on it follows the number after a dash.
  EXPECT_EQ(snapshot_file_name("/v/clip.mp4", 7, "png", 0), "clip.000007.png");
  EXPECT_EQ(snapshot_file_name("/v/clip.mp4", 7, "png", 1), "clip.000007-1.png");
  EXPECT_EQ(snapshot_file_name("/v/clip.mp4", 1234567, "png", 0), "clip.1234567.png");
  EXPECT_EQ(snapshot_file_name("/v/Ferien.mov", 42, "jpg", 2), "Ferien.000042-2.jpg");
  // A stem that is not valid UTF-8 is replaced by a fixed word, while the number and ending stay
  // as usual.
  EXPECT_EQ(snapshot_file_name("/v/\xff\xfe.mov", 1, "jpg", 0), "Video.000001.jpg");
}

TEST(SnapshotFormats, Signatures) {
  using enum ImageFormat;
  struct Case {
    std::string bytes;
    std::optional<ImageFormat> format;
  };
  // Strings with zero bytes inside need an explicit length, or they would end at the first zero.
  // The two ftyp rows differ only in the brand: heic is a picture, isom is an MP4 video and must
  // not pass as one. The bare \x89PNG is too short for the full signature.
  for (const Case& c : std::vector<Case>{{"\xFF\xD8\xFF\xE0rest", Jpeg},
                                         {"\x89PNG\r\n\x1A\nrest", Png},
                                         {"GIF89a..", Gif},
                                         {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), WebP},
                                         {"BM....", Bmp},
                                         {std::string("II*\0", 4) + "..", Tiff},
                                         {std::string("\0\0\0\x18", 4) + "ftypheic....", Heif},
                                         {std::string("\0\0\0\x18", 4) + "ftypisom....", std::nullopt},
                                         {"\x89PNG", std::nullopt},
                                         {"random bytes", std::nullopt},
                                         {"", std::nullopt}}) {
    EXPECT_EQ(image_format_of(c.bytes), c.format) << c.bytes;
  }
}

// Commands on a fresh catalogue, with an ffprobe in front of the real one that notes each run.
class FrameCommand : public ::testing::Test {
 protected:
  FrameCommand()
      : app(lumora::testing::paths_in((dir.path() / "data").string())),
        dispatcher(shell::build_command_table()) {
    // exec hands the process over to the real ffprobe, so its output and exit status arrive
    // unchanged after the note is written.
    use_ffprobe("echo run >> '" + runs_file() + "'\nexec /usr/bin/ffprobe \"$@\"");
  }

  // The window cache is shared by the process and has to start empty for the run counts to hold.
  // The state is fetched only after initialize_app has run; a failed ASSERT here keeps the test
  // body from running without it.
  void SetUp() override {
    frame_times_cache().clear();
    auto init = lumora::testing::call(dispatcher, app, "initialize_app");
    ASSERT_TRUE(init.ok) << init.error();
    state = app.try_state<CatalogState>();
    ASSERT_TRUE(state);
    fs::create_directories(dir.path() / "videos");
  }

  // Scripts passed in later do not write the run log unless they do so themselves, so runs() says
  // nothing about them.
  void use_ffprobe(const std::string& body) {
    media::testing_support::write_tool(dir.path() / "bin", "ffprobe", body);
  }
  std::string runs_file() const { return (dir.path() / "runs").string(); }
  int runs() const {
    std::ifstream in(runs_file());
    int n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }

  // Placing a clip again under the same name overwrites it, which is how a test replaces a video
  // while its asset keeps the same path.
  std::string place(const std::string& clip, const std::string& name) const {
    std::string path = (dir.path() / "videos" / name).string();
    fs::copy_file(clips().file(clip), path, fs::copy_options::overwrite_existing);
    return path;
  }
  // Writes the rows directly instead of importing the file, so size and dates are just 0. OR
  // IGNORE covers a second asset in the same test, when the root may already be there. The row id
  // is read right after the asset's insert, since another insert would change it. The path needs
  // an extension: substr(1) drops the dot and throws on an empty string.
  std::int64_t add_asset(const std::string& path) {
    auto db = std::move(open_database(state->db_path)).value();
    db::execute(db, "INSERT OR IGNORE INTO roots(path, display_name) VALUES(?1, 'Videos')",
                (dir.path() / "videos").string());
    db::execute(db,
                "INSERT INTO assets(path, filename, extension, file_size, modified_at, imported_at, root_id) "
                "VALUES(?1, ?2, ?3, 0, 0, 0, (SELECT id FROM roots LIMIT 1))",
                path, fs::path(path).filename().string(), fs::path(path).extension().string().substr(1));
    return db.last_insert_rowid();
  }
  lumora::testing::Answer call(const std::string& command, Json args) {
    return lumora::testing::call(dispatcher, app, command, std::move(args));
  }
  lumora::testing::Answer step(std::int64_t id, double time, int direction) {
    return call("video_step_time", {{"assetId", id}, {"time", time}, {"direction", direction}});
  }

  // Must stay the first member: tools and app are built from its path, and since members are
  // destroyed in reverse order the folder is removed last.
  lumora::testing::TempDir dir;
  media::testing_support::ScopedToolFolder tools{(dir.path() / "bin").string()};
  framework::HeadlessRuntime app;
  shell::Dispatcher dispatcher;
  std::shared_ptr<CatalogState> state;
};

TEST_F(FrameCommand, StepsThroughARealClipAndAnswersFromTheWindow) {
  auto id = add_asset(place("25fps.mp4", "clip.mp4"));
  auto forward = step(id, 0.04, 1);
  ASSERT_TRUE(forward.ok) << forward.error();
  EXPECT_NEAR(forward.value.get<double>(), 0.08, 1e-6);
  // The count after the first step is the baseline. It may depend on how often the video is
  // probed, so the checks below compare differences only.
  int after_first = runs();
  EXPECT_GE(after_first, 2);  // the video's probe and the window's picture times
  // The step from 1.0 to 1.04 is still answered by the first window. From 0.001 back there is no
  // earlier picture, so the command answers with the time it was given.
  for (auto [t, direction, expected] : std::vector<std::tuple<double, int, double>>{
           {0.0395, 1, 0.08}, {0.04, -1, 0.0}, {1.0, 1, 1.04}, {0.001, -1, 0.001}}) {
    auto answer = step(id, t, direction);
    ASSERT_TRUE(answer.ok) << answer.error();
    EXPECT_NEAR(answer.value.get<double>(), expected, 1e-6) << t << " " << direction;
  }
  // Only the step from 0.001 back found nothing: one window, the video's probe kept from the first.
  EXPECT_EQ(runs(), after_first + 1);

  // At the end of the video: the time itself, at most the duration.
  auto end = step(id, 1.98, 1);
  ASSERT_TRUE(end.ok) << end.error();
  // The last picture is at 1.96, so nothing follows 1.98 and the time comes back unchanged, being
  // still below the duration.
  EXPECT_NEAR(end.value.get<double>(), 1.98, 1e-9);
  auto beyond = step(id, 50.0, 1);
  ASSERT_TRUE(beyond.ok) << beyond.error();
  // 50 is cut down to the duration of about 2 s; the tolerance leaves room for what the container
  // states.
  EXPECT_NEAR(beyond.value.get<double>(), 2.0, 0.05);

  // A replaced file loses its windows.
  int before_replace = runs();
  auto path = place("25fps.mp4", "clip.mp4");
  // The extra byte makes the size differ for certain, even if the copy should get the same
  // modification time.
  std::ofstream(path, std::ios::app) << "x";
  ASSERT_TRUE(step(id, 0.04, 1).ok);
  EXPECT_EQ(runs(), before_replace + 2);  // probed again, not only its window
}

TEST_F(FrameCommand, RefusesStepsThatAreNoSteps) {
  auto id = add_asset(place("25fps.mp4", "clip.mp4"));
  // Negative zero compares equal to zero, so it is not refused as a negative time.
  EXPECT_TRUE(step(id, -0.0, 1).ok);
  // Only 1 and -1 are directions. 0 and 2 are refused with the same text as a negative time.
  for (auto [t, direction] : std::vector<std::pair<double, int>>{{-0.5, 1}, {0.5, 0}, {0.5, 2}}) {
    auto answer = step(id, t, direction);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error(), "Ungültiger Einzelbildschritt") << t << " " << direction;
  }
  // JSON has no NaN, so this goes past the dispatcher. The file does not exist, which shows that
  // the arguments are checked before the file is touched.
  EXPECT_EQ(step_time("/nowhere.mp4", 1, NAN).error_message(), "Ungültiger Einzelbildschritt");
}

TEST_F(FrameCommand, FrameRateFromThePackageOrTheTool) {
  auto path = place("25fps.mp4", "clip.mp4");
  auto id = add_asset(path);
  auto rate = call("video_frame_rate", {{"id", id}});
  ASSERT_TRUE(rate.ok) << rate.error();
  EXPECT_DOUBLE_EQ(rate.value.get<double>(), 25.0);

  auto store = std::move(editor::editor_data::Store::make(editor::editor_data::root(*state), path)).value();
  editor::VideoEditInfo info;
  info.duration = 2;
  // Deliberately not the clip's real 25, so the answer tells whether it came from the package or
  // from ffprobe.
  info.fps = 30;
  ASSERT_TRUE(store.write(editor::kVideoInfoFileName, editor::video_info_json(info)));
  int before = runs();
  rate = call("video_frame_rate", {{"id", id}});
  EXPECT_DOUBLE_EQ(rate.value.get<double>(), 30.0);
  EXPECT_EQ(runs(), before);
  info.fps = 0;  // an unusable package rate: the tool is asked
  ASSERT_TRUE(store.write(editor::kVideoInfoFileName, editor::video_info_json(info)));
  // Back to 25: a stored 0 is not passed on as a rate.
  EXPECT_DOUBLE_EQ(call("video_frame_rate", {{"id", id}}).value.get<double>(), 25.0);

  struct Case {
    std::string script;
    std::string expected;
  };
  for (const Case& c : std::vector<Case>{{"echo 30000/1001", "29.97"},
                                         {"echo 0/0", "Das Video enthält keine gültige Bildrate"},
                                         {"true", "Das Video enthält keine gültige Bildrate"},
                                         {"exit 1", "Bildrate konnte nicht gelesen werden"}}) {
    // Removes the packages before each script, so that no stored rate can answer in its place.
    fs::remove_all(editor::editor_data::root(*state));
    use_ffprobe(c.script);
    auto answer = call("video_frame_rate", {{"id", id}});
    // Here 29.97 only marks the row that succeeds; the value is compared with the exact fraction.
    if (c.expected == "29.97") {
      ASSERT_TRUE(answer.ok) << answer.error();
      EXPECT_NEAR(answer.value.get<double>(), 30000.0 / 1001.0, 1e-12);
    } else {
      EXPECT_EQ(answer.error(), c.expected) << c.script;
    }
  }
  auto photo = add_asset(clips().file("still.png"));
  // The tool is still the script that exits with 1, so this text shows that the kind of asset is
  // checked before a rate is read.
  EXPECT_EQ(call("video_frame_rate", {{"id", photo}}).error(), "Die Datei ist kein Video");
}

// An unreadable file gives an empty string, which the test asserts against before it uses the
// bytes.
std::string png_bytes() {
  auto bytes = platform::read_file(clips().file("still.png"));
  return bytes ? *bytes : std::string();
}

TEST_F(FrameCommand, SnapshotsAreNamedFreeCataloguedAndNeverHalfWritten) {
  auto video = place("25fps.mp4", "clip.mp4");
  auto id = add_asset(video);
  auto snap = [&](const std::string& bytes, const std::string& format, std::uint64_t frame) {
    return call("save_video_frame", {{"id", id},
                                     {"imageBase64", base64_encode(bytes)},
                                     {"snapshotFormat", format},
                                     {"frameNumber", frame}});
  };
  const std::string png = png_bytes();
  ASSERT_FALSE(png.empty());
  auto first = snap(png, "png", 7);
  ASSERT_TRUE(first.ok) << first.error();
  EXPECT_EQ(first.value["path"], (dir.path() / "videos" / "clip.000007.png").string());
  EXPECT_EQ(first.value["source_assets"], 1);
  // 64 × 48 is the size of the image sent in, not the video's 160 × 90.
  EXPECT_EQ(first.value["width"], 64);
  EXPECT_EQ(first.value["height"], 48);
  // The bytes are written as they came, without encoding them again.
  EXPECT_EQ(platform::read_file(first.value["path"].get<std::string>()).value(), png);
  // The name for frame 7 is taken, so the first free counter is used and the earlier snapshot
  // stays as it was.
  EXPECT_EQ(snap(png, "png", 7).value["path"], (dir.path() / "videos" / "clip.000007-1.png").string());
  EXPECT_EQ(snap(png, "png", 1234567).value["path"], (dir.path() / "videos" / "clip.1234567.png").string());

  struct Case {
    std::string bytes;
    std::string format;
    std::string expected;
  };
  // The format name has to match exactly, so capitals and the long spelling are unknown. With a
  // known name, the signature of the bytes must agree with it: a PNG is not saved as jpg.
  for (const Case& c : std::vector<Case>{
           {png, "jpg", "Das Videobild entspricht nicht dem gewählten Format"},
           {png, "JPG", "Unbekanntes Snapshot-Format"},
           {png, "jpeg", "Unbekanntes Snapshot-Format"},
           {"random bytes that are no picture", "png", "Das Videobild enthält kein bekanntes Bildformat"}}) {
    EXPECT_EQ(snap(c.bytes, c.format, 1).error(), c.expected) << c.format;
  }
  // The asterisk is not in the base64 alphabet, so decoding fails before there are any bytes to
  // look at.
  auto invalid =
      call("save_video_frame",
           {{"id", id}, {"imageBase64", "not*base64"}, {"snapshotFormat", "png"}, {"frameNumber", 1}});
  EXPECT_EQ(invalid.error(), "Das Videobild enthält keine gültigen Bilddaten");
  auto photo = add_asset(clips().file("still.png"));
  EXPECT_EQ(
      call(
          "save_video_frame",
          {{"id", photo}, {"imageBase64", base64_encode(png)}, {"snapshotFormat", "png"}, {"frameNumber", 1}})
          .error(),
      "Die Datei ist kein Video");

  // 32 MiB of image are taken, one byte more is refused before decoding.
  std::string big = png + std::string(kMaxSnapshotBytes - png.size(), '\0');
  // The zeros after the PNG bring it to exactly the limit, and data after the picture does not
  // make it invalid.
  auto at_limit = snap(big, "png", 2);
  ASSERT_TRUE(at_limit.ok) << at_limit.error();
  EXPECT_EQ(snap(big + '\0', "png", 3).error(), "Das Videobild ist zu groß");

  // Only the published images lie beside the video: no temporary file was left.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path() / "videos"))
    names.push_back(entry.path().filename());
  // A directory is listed in no fixed order. After sorting, the dash comes before the dot, which
  // puts clip.000007-1.png ahead of clip.000007.png.
  std::sort(names.begin(), names.end());
  // Four accepted images and the video itself; the refused frames 1 and 3 left nothing behind.
  EXPECT_EQ(names, (std::vector<std::string>{"clip.000002.png", "clip.000007-1.png", "clip.000007.png",
                                             "clip.1234567.png", "clip.mp4"}));
}

TEST(SnapshotWrite, ANonUtf8StemAndAFolderThatCannotBeWritten) {
  lumora::testing::TempDir dir;
  std::string video = (dir.path() / "\xff\xfe.mov").string();
  // The video does not exist. Only its path is needed, for the folder and the stem.
  auto written = write_video_snapshot(video, "\xFF\xD8\xFF", 1, "jpg");
  ASSERT_TRUE(written) << written.error_message();
  EXPECT_EQ(fs::path(*written).filename(), "Video.000001.jpg");
  // The missing folder is not created; the system's error text is passed on after the fixed start.
  auto refused = write_video_snapshot((dir.path() / "gone" / "v.mp4").string(), "\xFF\xD8\xFF", 1, "jpg");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error_message().starts_with(
      "Snapshot konnte nicht gespeichert werden: No such file or directory"))
      << refused.error_message();
  // A bare file name has no parent path, and the function refuses it instead of writing into the
  // current folder.
  EXPECT_EQ(write_video_snapshot("v.mp4", "\xFF\xD8\xFF", 1, "jpg").error_message(),
            "Videoordner konnte nicht bestimmt werden");
}

}  // namespace
}  // namespace lumora::video_edit
