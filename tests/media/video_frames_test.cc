// Frames of videos and covers of music files, made with the real ffmpeg.
#include "media/video_frames.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <limits>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "media/image_fixtures.h"
#include "media/media_test_support.h"
#include "media/preview_render.h"
#include "testing/temp_dir.h"

namespace lumora::media {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;
using lumora::testing::TempDir;

// The temporary folders of a killed import stay in the temp folder; the next run removes those whose
// process has ended, and only those.
TEST(TempFolders, FoldersOfEndedRunsAreRemovedAndLiveOnesKept) {
  lumora::testing::TempDir temp;
  const char* before = std::getenv("TMPDIR");
  // Copied because setenv may invalidate the pointer that getenv returned. Afterwards before
  // serves just to tell whether the variable was set at all.
  const std::string saved = before ? before : "";
  ::setenv("TMPDIR", temp.path().c_str(), 1);
  // A child that exits at once gives a pid that was real and has ended. _Exit skips the exit
  // handlers inherited from the test program, and waitpid reaps the child, so no zombie keeps the
  // pid in use.
  pid_t ended = ::fork();
  if (ended == 0) std::_Exit(0);
  ::waitpid(ended, nullptr, 0);
  const std::string uuid = "0123abcd-0000-4000-8000-00000000beef";
  const std::string dead_heic = "lumora-heic-" + std::to_string(ended) + "-" + uuid;
  const std::string dead_video = "lumora-video-" + std::to_string(ended) + "-" + uuid;
  const std::string live = "lumora-video-" + std::to_string(::getpid()) + "-" + uuid;
  // Process 1 is running and usually belongs to another user, so its folder has to stay although
  // this test did not start it.
  const std::string init = "lumora-heic-1-" + uuid;
  const std::string older_kind = "lumora-heic-" + uuid;  // no process named: not provably ours
  for (const auto& name : {dead_heic, dead_video, live, init, older_kind}) {
    fs::create_directories(temp.path() / name);
    // The folders are not empty, so the removal has to take their contents along.
    std::ofstream(temp.path() / name / "frame.jpg") << "x";
  }
  remove_abandoned_temp_folders();
  auto made = make_named_temp_folder("lumora-video-");
  // The variable is restored before the first check, so a failing ASSERT cannot leave later tests
  // with a TMPDIR that no longer exists.
  if (before) {
    ::setenv("TMPDIR", saved.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  EXPECT_FALSE(fs::exists(temp.path() / dead_heic));
  EXPECT_FALSE(fs::exists(temp.path() / dead_video));
  for (const auto& name : {live, init, older_kind}) EXPECT_TRUE(fs::exists(temp.path() / name)) << name;
  ASSERT_TRUE(made.ok()) << made.error_message();
  EXPECT_TRUE(
      fs::path(*made).filename().string().starts_with("lumora-video-" + std::to_string(::getpid()) + "-"));
}

TEST(VideoFramePositions, FollowTheClipsDuration) {
  struct Case {
    std::optional<double> duration;
    std::vector<std::string> positions;
  };
  // A short clip is tried at one and two thirds of its length and then at 0: 2.0 gives 0.67, 1.33,
  // 0. Longer ones go in steps of 3 s. 12.0 stops at 9, because 12 would be the very end, while
  // 12.5 still takes 12. For 0.01 the first position is 0.01 and not a third of it.
  for (const auto& c : std::vector<Case>{
           {2.0, {"0.6666666666666666", "1.3333333333333333", "0"}},
           {0.01, {"0.01", "0.006666666666666667", "0"}},
           {3.0, {"1", "2", "0"}},
           {10.0, {"3", "6", "9", "0"}},
           {12.0, {"3", "6", "9", "0"}},
           {12.5, {"3", "6", "9", "12", "0"}},
           {std::nullopt, {"3", "1", "0"}},
       }) {
    std::vector<std::string> texts;
    for (double p : video_frame_positions(c.duration)) texts.push_back(seek_position_text(p));
    EXPECT_EQ(texts, c.positions) << c.duration.value_or(-1);
  }
}

// A length said to settle the positions chooses them as any duration from a second below it upwards.
TEST(VideoFramePositions, ALengthThatSettlesThemStandsForTheMeasuredDuration) {
  const auto texts = [](double duration) {
    std::vector<std::string> out;
    for (double p : video_frame_positions(duration)) out.push_back(seek_position_text(p));
    return out;
  };
  // Counts the lengths that were really compared; if none were settled, the loop would pass
  // without testing anything.
  int settled = 0;
  for (double length = 0; length <= 30; length += 0.25) {
    if (!frame_positions_settled_by(length)) continue;
    ++settled;
    for (double duration = length - 1.0; duration <= length + 600; duration += 0.125)
      ASSERT_EQ(texts(duration), texts(length)) << length << " " << duration;
  }
  EXPECT_GT(settled, 0);
  // The measured duration may be up to a second shorter. From 13.0 that reaches 12.0, which loses
  // the position 12, so the list is still open. From 13.25 it reaches 12.25, which keeps 12, and
  // longer clips add no further position.
  EXPECT_FALSE(frame_positions_settled_by(13.0));
  EXPECT_TRUE(frame_positions_settled_by(13.25));
  EXPECT_FALSE(frame_positions_settled_by(std::numeric_limits<double>::quiet_NaN()));
}

// One probe answer tells the M4A conversion the codec to copy or encode, whether a cover is there and
// how long a video runs.
TEST(StreamSummary, FirstAudioCodecPictureAndDuration) {
  // An empty codec and a missing one differ: "" is an audio stream without a codec name, nullopt
  // means no audio stream. A duration of "N/A" or "-1" counts as unknown. An attached mjpeg cover
  // sets video as well.
  struct Case {
    const char* answer;
    std::optional<std::string> codec;
    bool video;
    std::optional<double> duration;
  };
  for (
      const auto& c : std::vector<Case>{
          {R"({"streams":[{"codec_name":"mp3","codec_type":"audio"},{"codec_name":"mjpeg","codec_type":"video"}],
               "format":{"duration":"600.025000"}})",
           "mp3", true, 600.025},
          // The first audio stream counts, wherever it stands.
          {R"({"streams":[{"codec_name":"h264","codec_type":"video"},{"codec_name":"alac","codec_type":"audio"},
               {"codec_name":"mp3","codec_type":"audio"}],"format":{"duration":"2.0"}})",
           "alac", true, 2.0},
          {R"({"streams":[{"codec_type":"audio"}],"format":{"duration":"N/A"}})", "", false, std::nullopt},
          {R"({"streams":[{"codec_name":"h264","codec_type":"video"}],"format":{"duration":"-1"}})",
           std::nullopt, true, std::nullopt},
          {R"({"streams":[],"format":{}})", std::nullopt, false, std::nullopt},
          {R"({})", std::nullopt, false, std::nullopt},
      }) {
    auto summary = stream_summary_from_probe(c.answer);
    ASSERT_TRUE(summary.ok()) << c.answer << ": " << summary.error_message();
    EXPECT_EQ(summary->first_audio_codec, c.codec) << c.answer;
    EXPECT_EQ(summary->has_video, c.video) << c.answer;
    EXPECT_EQ(summary->duration, c.duration) << c.answer;
  }
  // An empty object is a valid answer without streams, but an array at the top or JSON that is cut
  // off is an error.
  EXPECT_FALSE(stream_summary_from_probe("[1]").ok());
  EXPECT_FALSE(stream_summary_from_probe("{\"streams\":").ok());
}

class VideoFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_image_library();
    // The clips are written to dir_ and the temporary folders go to tmp below it, so
    // scratch_empty() sees just what the code under test left behind.
    scratch_ = dir_.file("tmp");
    fs::create_directories(scratch_);
    setenv("TMPDIR", scratch_.c_str(), 1);
  }
  void TearDown() override { unsetenv("TMPDIR"); }
  bool scratch_empty() const { return fs::is_empty(scratch_); }

  TempDir dir_;
  std::string scratch_;
};

TEST_F(VideoFrameTest, ADarkStartGivesTheFirstBrightFrameAndAllBlackGivesTheLastFrame) {
  std::string dark_start = dir_.file("dark-start.mp4");
  // A fatal failure inside generate() leaves only that helper; the macro ends the test as well,
  // before it works on a clip that was not made.
  ASSERT_NO_FATAL_FAILURE(generate({"-f", "lavfi", "-i", "color=c=black:s=64x48:d=4:r=10", "-f", "lavfi",
                                    "-i", "color=c=white:s=64x48:d=4:r=10", "-filter_complex",
                                    "[0][1]concat=n=2:v=1", "-c:v", "mpeg4", dark_start}));
  // The clip is 4 s black and then 4 s white, so an early position is dark and the search has to
  // go on to a later one. The limits 200 and 20 leave room for lossy coding.
  auto frame = extract_video_frame(dark_start, 64, nullptr);
  ASSERT_TRUE(frame) << frame.error_message();
  EXPECT_GT(mean_colour(read_back(frame->file))[0], 200);
  // The caller owns the extracted frame; without this call its folder would remain and the scratch
  // check at the end would fail.
  frame->remove();

  std::string black = dir_.file("black.mp4");
  ASSERT_NO_FATAL_FAILURE(
      generate({"-f", "lavfi", "-i", "color=c=black:s=64x48:d=5:r=10", "-c:v", "mpeg4", black}));
  frame = extract_video_frame(black, 64, nullptr);
  ASSERT_TRUE(frame) << frame.error_message();
  EXPECT_LT(mean_colour(read_back(frame->file))[0], 20);
  frame->remove();
  EXPECT_TRUE(scratch_empty());
}

TEST_F(VideoFrameTest, ACancelEndsTheSearchAndRemovesTheFolder) {
  std::string clip = dir_.file("clip.mp4");
  ASSERT_NO_FATAL_FAILURE(generate({"-f", "lavfi", "-i", "testsrc=s=64x48:d=2:r=10", "-c:v", "mpeg4", clip}));
  // The flag is set from the start, so the outcome does not depend on timing.
  auto cancel = std::make_shared<std::atomic<bool>>(true);
  auto frame = extract_video_frame(clip, 64, cancel);
  ASSERT_FALSE(frame);
  EXPECT_EQ(frame.error_message(), "Vorschauerzeugung abgebrochen");
  EXPECT_TRUE(scratch_empty());
}

TEST_F(VideoFrameTest, RotatedClipReportsItsShownSize) {
  std::string clip = dir_.file("portrait.mp4");
  ASSERT_NO_FATAL_FAILURE(generate({"-f", "lavfi", "-i", "testsrc=s=96x48:d=1:r=10", "-c:v", "mpeg4", clip}));
  // A phone's portrait clip: landscape pixels with a display matrix turning them by 90°.
  ASSERT_NO_FATAL_FAILURE(run_tool("/usr/bin/exiftool", {"-q", "-overwrite_original", "-Rotation=90", clip}));
  auto shown = displayed_video_dimensions(clip);
  ASSERT_TRUE(shown);
  EXPECT_EQ(*shown, (PixelSize{48, 96}));
  // The limit of 640 does not enlarge the small frame: 96x48 stored pixels come out as 48x96.
  auto size = render_preview_image(clip, dir_.file("p.jpg"), 640, 82, nullptr);
  ASSERT_TRUE(size) << size.error_message();
  EXPECT_EQ(*size, (PixelSize{48, 96}));
  VImage result = read_back(dir_.file("p.jpg"));
  EXPECT_LT(result.width(), result.height());
  EXPECT_TRUE(scratch_empty());
}

TEST_F(VideoFrameTest, MusicCoversAndTheirAbsence) {
  std::string plain = dir_.file("plain.mp3");
  ASSERT_NO_FATAL_FAILURE(generate({"-f", "lavfi", "-i", "sine=d=1", plain}));
  auto cover = audio_cover_preview(plain, 640, nullptr);
  ASSERT_FALSE(cover);
  EXPECT_EQ(cover.error_message(), "Kein eingebettetes Albumcover vorhanden");
  // Both the path and the message count: the same text for a .mov, or a cancel for the .mp3, is
  // not a missing cover.
  EXPECT_TRUE(is_missing_audio_cover(plain, cover.error_message()));
  EXPECT_FALSE(is_missing_audio_cover(dir_.file("clip.mov"), cover.error_message()));
  EXPECT_FALSE(is_missing_audio_cover(plain, "Albumcover-Vorschau abgebrochen"));

  std::string art = dir_.file("art.png");
  save(flat_image(300, 300, {200, 30, 30}), art);
  std::string with_cover = dir_.file("cover.mp3");
  // The streams are copied, and attached_pic marks the picture as a cover. The 300x300 image then
  // shrinks to the limit of 120.
  ASSERT_NO_FATAL_FAILURE(generate({"-i", plain, "-i", art, "-map", "0", "-map", "1", "-c", "copy",
                                    "-id3v2_version", "3", "-disposition:v", "attached_pic", with_cover}));
  auto size = render_preview_image(with_cover, dir_.file("c.jpg"), 120, 82, nullptr);
  ASSERT_TRUE(size) << size.error_message();
  EXPECT_EQ(*size, (PixelSize{120, 120}));
  EXPECT_GT(mean_colour(read_back(dir_.file("c.jpg")))[0], 150);

  std::string silent = dir_.file("silent.mp4");
  ASSERT_NO_FATAL_FAILURE(generate({"-f", "lavfi", "-i", "testsrc=s=32x32:d=1", "-c:v", "mpeg4", silent}));
  // A video without sound gets a message of its own, so it is not mistaken for music without a
  // cover.
  auto no_audio = probe_audio_cover(silent, nullptr);
  ASSERT_FALSE(no_audio);
  EXPECT_EQ(no_audio.error_message(), "Albumcover-Prüfung: keine Audiospur gefunden");
  EXPECT_TRUE(scratch_empty());
}

}  // namespace
}  // namespace lumora::media
