// The duration probe and the listening samples, on answers of script tools and on files made with
// the real ffmpeg.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "audio_edit/duration.h"
#include "audio_edit/preview_samples.h"
#include "core/base64.h"
#include "media/media_test_support.h"

namespace lumora::audio_edit {
namespace {

namespace fs = std::filesystem;
using media::testing_support::LazyMedia;
using media::testing_support::ScopedToolFolder;
using media::testing_support::write_tool;

// A tool folder whose ffprobe or ffmpeg prints a prepared answer and counts its runs.
class ScriptedTools : public ::testing::Test {
 protected:
  // The run is logged before the body, so it counts even if the body fails.
  void script(const std::string& tool, const std::string& body) {
    write_tool(dir.path() / "bin", tool, "echo run >> '" + dir.file("runs") + "'\n" + body);
  }
  // The temporary stream closes at the end of the statement, so the bytes are on disk before a
  // tool reads them. Truncating drops the previous case's answer.
  void answer(const std::string& bytes) {
    std::ofstream(dir.file("answer"), std::ios::binary | std::ios::trunc) << bytes;
  }
  // One line per run; without a log file the loop ends at once and the result is 0.
  int runs() const {
    std::ifstream in(dir.file("runs"));
    int n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }

  lumora::testing::TempDir dir;
  // Must stay below `dir`, whose path its initializer uses, because members are built in
  // declaration order.
  ScopedToolFolder tools{(dir.path() / "bin").string()};
};

TEST_F(ScriptedTools, DurationAcceptsOneFinitePositiveNumber) {
  script("ffprobe", "cat '" + dir.file("answer") + "'");
  // White space around the number is allowed, a second number is not. inf and nan would parse as
  // numbers but are refused, as is zero, while 0.000001 passes.
  const struct {
    std::string output;
    std::optional<double> seconds;
  } cases[] = {
      {"123.456\n", 123.456},     {" 7 ", 7.0},         {"0.000001\n", 0.000001}, {"\t\r\n1e2\n", 100.0},
      {"N/A\n", std::nullopt},    {"", std::nullopt},   {"1\n2\n", std::nullopt}, {"0\n", std::nullopt},
      {"0.000000", std::nullopt}, {"-3", std::nullopt}, {"inf", std::nullopt},    {"nan", std::nullopt},
  };
  for (const auto& c : cases) {
    answer(c.output);
    // song.mp3 is never created; the script ignores its arguments and prints the prepared answer.
    auto d = duration(dir.file("song.mp3"));
    if (c.seconds) {
      ASSERT_TRUE(d.ok()) << c.output << ": " << d.error_message();
      EXPECT_EQ(*d, *c.seconds) << c.output;
    } else {
      ASSERT_FALSE(d.ok()) << c.output;
      EXPECT_EQ(d.error_message(), "Die Audiodauer konnte nicht ermittelt werden") << c.output;
    }
  }
}

TEST(AudioDuration, RealFfprobeOnWhatIsNoSound) {
  lumora::testing::TempDir dir;
  auto d = duration(dir.write("x.mp3", "this is text, not sound\n"));
  ASSERT_FALSE(d.ok());
  const std::string prefix = "Audioverarbeitung fehlgeschlagen: ";
  // rfind from position 0 matches only at the start, so this is a prefix check. What follows the
  // prefix must be the tool's own text, naming the file and without its final line break.
  ASSERT_EQ(d.error_message().rfind(prefix, 0), 0u) << d.error_message();
  std::string message = d.error_message().substr(prefix.size());
  EXPECT_FALSE(message.empty());
  EXPECT_NE(message.back(), '\n');
  EXPECT_NE(message.find("x.mp3"), std::string::npos) << message;
}

// The static object is built on first use and shared by the tests that call this. silent.mp4 has a
// video stream only, which is different from a silent audio stream.
LazyMedia& sounds() {
  static LazyMedia media({
      {"mono22k.wav", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=22050:duration=1", "-ac", "1"}},
      {"silent.mp4",
       {"-f", "lavfi", "-i", "testsrc2=size=64x36:rate=10:duration=1", "-c:v", "libx264", "-preset",
        "ultrafast"}},
  });
  return media;
}

TEST(PreviewSamples, ATenthOfASecondAsStereoAt48k) {
  auto first = preview_samples(sounds().file("mono22k.wav"), 0);
  ASSERT_TRUE(first.ok()) << first.error_message();
  EXPECT_EQ(first->sample_rate, 48000u);
  EXPECT_EQ(first->channels, 2u);
  auto pcm = base64_decode(first->pcm);
  ASSERT_TRUE(pcm);
  // 0.1 s at 48000 Hz is 4800 frames, and 2 channels of 2 bytes each make 19200 bytes, whatever
  // the rate and channel count of the source.
  EXPECT_EQ(pcm->size(), 19'200u);
  Json json = *first;
  // The two text checks fix the key names and their order in the JSON: pcm, sample_rate, channels.
  EXPECT_EQ(json.dump().rfind(R"({"pcm":")", 0), 0u);
  EXPECT_NE(json.dump().find(R"(","sample_rate":48000,"channels":2})"), std::string::npos);

  // A position behind the end of the one-second file is a success with empty samples, unlike the
  // file without an audio stream below.
  auto past_end = preview_samples(sounds().file("mono22k.wav"), 5);
  ASSERT_TRUE(past_end.ok()) << past_end.error_message();
  EXPECT_EQ(past_end->pcm, "");

  auto no_sound = preview_samples(sounds().file("silent.mp4"), 0);
  ASSERT_FALSE(no_sound.ok());
  EXPECT_EQ(no_sound.error_message().rfind("Audioverarbeitung fehlgeschlagen: ", 0), 0u)
      << no_sound.error_message();
}

TEST_F(ScriptedTools, PreviewSamplesCheckPositionAndBlockLength) {
  // Here the answer file holds a byte count, and the script prints that many zero bytes.
  script("ffmpeg", "head -c \"$(cat '" + dir.file("answer") + "')\" /dev/zero");
  for (double time : {-0.5, std::nan(""), std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(preview_samples(dir.file("a.mp3"), time).error_message(), "Ungültige Mithörposition") << time;
  }
  EXPECT_EQ(runs(), 0) << "refused before ffmpeg starts";

  // A stereo frame takes 4 bytes. 19198 and 19201 would cut a frame apart, and 100000 is a
  // multiple of 4 but longer than the 19200 bytes of a full block. Zero bytes are accepted.
  const struct {
    int bytes;
    bool accepted;
  } cases[] = {{19'200, true}, {0, true}, {4, true}, {19'198, false}, {19'201, false}, {100'000, false}};
  for (const auto& c : cases) {
    answer(std::to_string(c.bytes));
    // -0.0 compares equal to 0, so the check for negative positions must let it through.
    auto samples = preview_samples(dir.file("a.mp3"), -0.0);
    if (c.accepted) {
      ASSERT_TRUE(samples.ok()) << c.bytes << ": " << samples.error_message();
      EXPECT_EQ(base64_decode(samples->pcm)->size(), static_cast<std::size_t>(c.bytes));
    } else {
      EXPECT_EQ(samples.error_message(), "Ungültige Länge der Mithörprobe") << c.bytes;
    }
  }
}

}  // namespace
}  // namespace lumora::audio_edit
