/*
 * Checks how audio and video files are made ready for playback, using generated media and real
 * ffprobe runs on the results. Tests either register a file in a catalogue and ask for it by id,
 * or call the prepare functions directly with a path, an id and a cache folder. Each answer has
 * three forms: an error, success without a path when the original plays as it is, and success with
 * the path of a copy in the cache. Reuse of a copy is shown by putting a failing ffmpeg in front
 * after the first request, so that order of steps matters.
 */
#include "media/playback.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <set>

#include "media/probes.h"
#include "media/tool_output.h"
#include "media_test_support.h"

namespace lumora::media {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::generate;
using testing_support::ScopedToolFolder;
using testing_support::TestCatalog;
using testing_support::write_tool;

// Passing the error code makes a folder that cannot be opened give an empty list instead of an
// exception, so callers cannot tell "no folder" from "no files". The names are sorted because
// directory iteration has no defined order.
std::vector<std::string> folder_entries(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The output format drops section wrappers and keys, leaving one value per line; expected strings
// therefore end in a newline for every value. The exit status is not part of the answer, so a
// failed probe shows up as text that does not match.
std::string ffprobe_field(const std::string& path, const std::string& entry) {
  platform::Command c("/usr/bin/ffprobe");
  c.add_args({"-v", "error", "-show_entries", entry, "-of", "default=noprint_wrappers=1:nokey=1"});
  c.arg(path);
  c.stdout_mode = platform::Stdio::Pipe;
  auto run = platform::run_command(c);
  return run.out;
}

// The catalogue is constructed anew for each test, while the generated media are shared by the
// whole suite because encoding them takes time.
class Playback : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::vector<std::string> picture = {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=1"};
    // The picture source goes in front, so a second "-i" in the caller's list becomes the audio
    // input and the encoding options follow both inputs, as ffmpeg's argument order demands.
    auto video = [&](std::vector<std::string> rest) {
      auto args = picture;
      args.insert(args.end(), rest.begin(), rest.end());
      return args;
    };
    // Take.AIF differs from the wanted result in codec, sample rate and channel count, and its
    // extension is in capitals. For stream.mp4 and broadcast.mp4 the explicit "-f mpegts"
    // overrides the name, giving transport streams that merely end in .mp4.
    dir_ = new testing_support::LazyMedia({
        {"Take.AIF",
         {"-f", "lavfi", "-i", "sine=duration=1:sample_rate=22050", "-ac", "1", "-c:a", "pcm_s16be", "-f",
          "aiff"}},
        {"take.wav", {"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "pcm_s16le"}},
        {"real.mp4", video({"-f", "lavfi", "-i", "sine=duration=1", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                            "-c:a", "aac", "-shortest"})},
        {"stream.mp4", video({"-f", "lavfi", "-i", "sine=duration=1", "-c:v", "libx264", "-pix_fmt",
                              "yuv420p", "-c:a", "aac", "-shortest", "-f", "mpegts"})},
        // SMPTE 302M audio is fine in a transport stream but cannot be copied into MP4.
        {"broadcast.mp4",
         video({"-f", "lavfi", "-i", "sine=duration=1:sample_rate=48000", "-c:v", "libx264", "-pix_fmt",
                "yuv420p", "-c:a", "s302m", "-strict", "-2", "-ac", "2", "-shortest", "-f", "mpegts"})},
    });
  }
  // The media object is held by a static pointer, so no fixture object releases it.
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  std::string cache_root() const {
    auto db = catalog_.connect();
    return playback_cache_folder(catalog_.state(), db).value();
  }

  TestCatalog catalog_;
  static testing_support::LazyMedia* dir_;
};
testing_support::LazyMedia* Playback::dir_ = nullptr;

TEST_F(Playback, AiffBecomesAStereoWavThatIsReused) {
  auto id = catalog_.add_asset(dir_->file("Take.AIF"));
  auto first = playable_audio_path(catalog_.state(), id);
  ASSERT_TRUE(first) << first.error_message();
  // Two layers are checked: the result must be a success, and the optional inside it must hold a
  // path, before ** may be used.
  ASSERT_TRUE(*first);
  fs::path wav = **first;
  EXPECT_EQ(wav.parent_path(), fs::path(cache_root()) / "audio-playback");
  // Searching backwards from position 0 can match at the start alone, so this is a prefix test:
  // for id 5 the name has to begin with "5-".
  EXPECT_EQ(wav.filename().string().rfind(std::to_string(id) + "-", 0), 0u);
  EXPECT_EQ(ffprobe_field(wav, "stream=codec_name,sample_rate,channels"), "pcm_s16le\n48000\n2\n");

  // The second request finds the copy without running ffmpeg (a failing one is in front now).
  lumora::testing::TempDir tools;
  write_tool(tools.path(), "ffmpeg", "exit 1");
  ScopedToolFolder broken(tools.path().string());
  auto second = playable_audio_path(catalog_.state(), id);
  ASSERT_TRUE(second) << second.error_message();
  EXPECT_EQ(*second, *first);

  // A WAV plays as it is.
  auto plain = playable_audio_path(catalog_.state(), catalog_.add_asset(dir_->file("take.wav")));
  // The failing ffmpeg is still in front here, so an attempt to convert the WAV would have come
  // back as an error.
  ASSERT_TRUE(plain);
  EXPECT_FALSE(*plain);
}

TEST_F(Playback, AHeaderOnlyCacheFileIsMadeAgain) {
  std::string folder = cache_root();
  // The prepare function takes the path and id as given, so this id needs no catalogue entry.
  auto id = std::int64_t{42};
  auto made = prepare_audio_playback(dir_->file("Take.AIF"), id, folder);
  ASSERT_TRUE(made) << made.error_message();
  std::string wav = **made;
  // 44 bytes is the size of a plain WAV header (12 + 24 + 8) without a single sample. The file
  // still exists under the right name, so a check for existence alone would hand out silence.
  fs::resize_file(wav, 44);
  auto again = prepare_audio_playback(dir_->file("Take.AIF"), id, folder);
  ASSERT_TRUE(again) << again.error_message();
  EXPECT_EQ(**again, wav);
  EXPECT_GT(fs::file_size(wav), 44u);
  // The rebuilt copy takes the place of the damaged one; neither a second name nor a temporary
  // file remains.
  EXPECT_EQ(folder_entries(fs::path(folder) / "audio-playback").size(), 1u);
}

TEST_F(Playback, ConcurrentRequestsLeaveOneCacheFileAndNoTemporaries) {
  auto id = catalog_.add_asset(dir_->file("Take.AIF"));
  // Held open so the requests do not race to rebuild the catalogue's shared-memory index: a
  // connection opened then sets its busy timeout too late to wait for that (a catalogue-layer
  // matter, not what this test is about).
  auto keep_open = catalog_.connect();
  std::vector<std::future<Result<std::optional<std::string>>>> requests;
  for (int i = 0; i < 4; ++i) {
    // The async policy forces real threads; a deferred call would run one after the other inside
    // get(). The futures wait in their destructors, so an early return from a failed assertion
    // cannot leave a thread using the captured id.
    requests.push_back(
        std::async(std::launch::async, [&] { return playable_audio_path(catalog_.state(), id); }));
  }
  std::set<std::string> answers;
  for (auto& r : requests) {
    auto answer = r.get();
    ASSERT_TRUE(answer) << answer.error_message();
    answers.insert(**answer);
  }
  EXPECT_EQ(answers.size(), 1u);
  EXPECT_EQ(folder_entries(fs::path(cache_root()) / "audio-playback"),
            std::vector<std::string>{fs::path(*answers.begin()).filename().string()});
}

TEST_F(Playback, AudioFailuresLeaveNothingBehind) {
  std::string folder = cache_root();
  std::string broken_aiff = dir_->write("broken.aiff", "not audio at all");
  auto failed = prepare_audio_playback(broken_aiff, 7, folder);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(
      failed.error_message().starts_with("Audiodatei konnte nicht für die Wiedergabe vorbereitet werden: "))
      << failed.error_message();
  // Also holds when the folder was never created, since the helper then returns an empty list.
  EXPECT_TRUE(folder_entries(fs::path(folder) / "audio-playback").empty());

  auto absent = prepare_audio_playback(dir_->file("absent.aif"), 8, folder);
  EXPECT_EQ(absent.error_message(), "Audiodatei nicht erreichbar: No such file or directory");
  // No asset has this id. The audio path passes on the query's own message, unlike the video path,
  // which has a text of its own.
  auto unknown = playable_audio_path(catalog_.state(), 9999);
  EXPECT_EQ(unknown.error_message(), "Query returned no rows");
}

TEST_F(Playback, TransportStreamInMp4IsRemuxedOnceAndRealMp4PlaysAsItIs) {
  auto real = playable_video_path(catalog_.state(), catalog_.add_asset(dir_->file("real.mp4")));
  ASSERT_TRUE(real) << real.error_message();
  // Success without a path: a genuine MP4 needs no copy, so the container found inside decides and
  // not the shared extension.
  EXPECT_FALSE(*real);

  auto id = catalog_.add_asset(dir_->file("stream.mp4"));
  auto first = playable_video_path(catalog_.state(), id);
  ASSERT_TRUE(first) << first.error_message();
  ASSERT_TRUE(*first);
  EXPECT_EQ(fs::path(**first).parent_path(), fs::path(cache_root()) / "video-playback");
  // ffprobe reports the whole MP4 family under this one list of names; a transport stream would
  // read "mpegts".
  EXPECT_EQ(ffprobe_field(**first, "format=format_name"), "mov,mp4,m4a,3gp,3g2,mj2\n");
  EXPECT_EQ(ffprobe_field(**first, "stream=codec_name"), "h264\naac\n");

  lumora::testing::TempDir tools;
  write_tool(tools.path(), "ffmpeg", "exit 1");
  ScopedToolFolder broken(tools.path().string());
  auto second = playable_video_path(catalog_.state(), id);
  ASSERT_TRUE(second) << second.error_message();
  EXPECT_EQ(*second, *first);
}

TEST_F(Playback, AudioThatCannotBeCopiedIsEncodedAsAac) {
  auto id = catalog_.add_asset(dir_->file("broadcast.mp4"));
  auto prepared = playable_video_path(catalog_.state(), id);
  ASSERT_TRUE(prepared) << prepared.error_message();
  ASSERT_TRUE(*prepared);
  EXPECT_EQ(ffprobe_field(**prepared, "stream=codec_name"), "h264\naac\n");
  // The folder holds exactly the returned file, so no partial output of another attempt stays
  // beside it.
  EXPECT_EQ(folder_entries(fs::path(cache_root()) / "video-playback"),
            std::vector<std::string>{fs::path(**prepared).filename().string()});
}

TEST_F(Playback, VideoFailures) {
  std::string garbage = dir_->write("garbage.mp4", "no video");
  auto rejected = prepare_video_playback(garbage, 3, cache_root());
  ASSERT_FALSE(rejected);
  EXPECT_NE(rejected.error_message().find("Invalid data found when processing input"), std::string::npos)
      << rejected.error_message();
  // Trimming the message again changes nothing, which shows that the tool's output was already
  // trimmed before it became the error text.
  EXPECT_EQ(rejected.error_message(), trimmed_output_text(rejected.error_message()));

  // Only regular video files are looked at.
  auto not_video = prepare_video_playback(dir_->file("take.wav"), 3, cache_root());
  ASSERT_TRUE(not_video);
  EXPECT_FALSE(*not_video);
  // A missing video is a success without a path, whereas a missing audio file is an error.
  auto absent = prepare_video_playback(dir_->file("absent.mp4"), 3, cache_root());
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);

  EXPECT_EQ(playable_video_path(catalog_.state(), 9999).error_message(), "Datei nicht im Katalog gefunden");
}

// The name list is split at commas, blanks around a name are ignored, and a whole name must match:
// "mpegtsraw" merely begins with the wanted one and is refused.
TEST(PlaybackFormatName, TransportStreamIsOneOfTheNames) {
  EXPECT_TRUE(is_mpeg_transport_stream("mpegts"));
  EXPECT_TRUE(is_mpeg_transport_stream("mov, mpegts "));
  EXPECT_FALSE(is_mpeg_transport_stream("mov,mp4,m4a,3gp,3g2,mj2"));
  EXPECT_FALSE(is_mpeg_transport_stream("mpegtsraw"));
  EXPECT_FALSE(is_mpeg_transport_stream(""));
}

}  // namespace
}  // namespace lumora::media
