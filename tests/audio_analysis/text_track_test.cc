// The text track of audio files: the SRT filter on its own, and the command with the real ffmpeg on
// generated files or with script tools that misbehave.
#include "audio_analysis/text_track.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "audio_catalog_fixture.h"
#include "media/media_test_support.h"

namespace lumora::testing {
namespace {

using audio_analysis::srt_to_text;
using media::testing_support::generate;
using media::testing_support::ScopedToolFolder;
using media::testing_support::write_tool;

TEST(SrtToText, KeepsOnlyTheCuesTextLines) {
  struct Case {
    const char* srt;
    const char* text;
  };
  const Case cases[] = {
      // Two cues: the number, timing and blank lines go.
      {"1\n00:00:01,000 --> 00:00:02,000\nErste Zeile\nZweite Zeile\n\n2\n00:00:03,000 --> "
       "00:00:04,000\nDritte\n",
       "Erste Zeile\nZweite Zeile\nDritte"},
      // CRLF gives the same; so does a last line without a line end.
      {"1\r\n00:00:01,000 --> 00:00:02,000\r\nErste Zeile\r\nZweite Zeile\r\n\r\n2\r\n00:00:03,000 --> "
       "00:00:04,000\r\nDritte",
       "Erste Zeile\nZweite Zeile\nDritte"},
      // Digits alone are dropped like cue numbers, digits with a space or a letter stay.
      {"1999\n19 99\n1999er\n 42 \n", "19 99\n1999er"},
      // A text line holding an arrow is dropped; indentation and trailing spaces stay.
      {"Pfeil --> hier\n  eingerückt  \n\ttab\n", "  eingerückt  \n\ttab"},
      // Unicode white space counts as blank, and around digits.
      {"\xc2\xa0\n\xe3\x80\x80"
       "12\xc2\xa0\nText",
       "Text"},
      // Only a carriage return before the line feed belongs to the line end.
      {"a\r\r\nb\rc\n", "a\r\nb\rc"},
      {"", ""},
      {"\n\n\r\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(srt_to_text(c.srt), c.text) << c.srt;
}

class TextTrack : public AudioCatalogTest {
 protected:
  Answer text_of(std::int64_t id) { return run("audio_text_track", {{"assetId", id}}); }
  // An audio asset whose file exists (its contents do not matter to a script ffmpeg).
  std::int64_t audio_file(const std::string& name = "lied.m4a") { return asset(dir.write(name, "audio")); }
  std::filesystem::path tools = dir.path() / "werkzeuge";
};

// An m4a with a lyrics track made from an SRT file, and one without.
TEST_F(TextTrack, ReadsTheLyricsOfAnM4aAndNullWithoutSubtitles) {
  std::string srt =
      dir.write("lyrics.srt",
                "1\r\n00:00:00,000 --> 00:00:01,000\r\n\xc2\xa0 Eingerückt\r\n1999\r\n\r\n"
                "2\r\n00:00:01,500 --> 00:00:02,500\r\n19 99\r\nPfeil --> im Text\r\nletzte\r\n");
  std::string with = dir.file("mit.m4a");
  std::string without = dir.file("ohne.m4a");
  generate({"-f", "lavfi", "-t", "3", "-i", "anullsrc=r=8000:cl=mono", "-i", srt, "-map", "0:a", "-map", "1",
            "-c:a", "aac", "-c:s", "mov_text", with});
  generate({"-f", "lavfi", "-t", "1", "-i", "anullsrc=r=8000:cl=mono", "-c:a", "aac", without});

  auto lyrics = text_of(asset(with));
  ASSERT_TRUE(lyrics.ok) << lyrics.error();
  EXPECT_EQ(lyrics.value, "\xc2\xa0 Eingerückt\n19 99\nletzte");
  auto none = text_of(asset(without));
  ASSERT_TRUE(none.ok) << none.error();
  EXPECT_TRUE(none.value.is_null());
}

TEST_F(TextTrack, FilesThatAreNoAudioOnDiskAnswerNullWithoutRunningFfmpeg) {
  ScopedToolFolder folder(tools.string());
  std::string ran = dir.file("ffmpeg-lief");
  write_tool(tools, "ffmpeg", "touch '" + ran + "'\nprintf 'Text\\n'");
  const std::int64_t film = asset(dir.write("film.mp4", "video"));
  const std::int64_t picture = asset(dir.write("bild.jpg", "image"));
  const std::int64_t gone = asset(dir.file("weg.mp3"));
  std::filesystem::create_directories(dir.path() / "ordner.mp3");
  const std::int64_t folder_named_mp3 = asset(dir.file("ordner.mp3"));
  for (std::int64_t id : {film, picture, gone, folder_named_mp3, std::int64_t{999999}}) {
    auto answer = text_of(id);
    ASSERT_TRUE(answer.ok) << answer.error();
    EXPECT_TRUE(answer.value.is_null()) << id;
  }
  EXPECT_FALSE(std::filesystem::exists(ran));
}

TEST_F(TextTrack, WhatFfmpegWritesDecidesTheAnswer) {
  ScopedToolFolder folder(tools.string());
  const std::int64_t song = audio_file("lied.MP3");
  const std::pair<std::string, Json> cases[] = {
      // Invalid bytes become U+FFFD.
      {"printf '1\\n00:00:00,000 --> 00:00:01,000\\n\\377 Text\\n'", "\xef\xbf\xbd Text"},
      {"printf '1\\n00:00:00,000 --> 00:00:01,000\\n   \\n\\n2\\n'", nullptr},
      {"printf 'Text\\n'; exit 1", nullptr},
      {"printf 'Text\\n'; kill -9 $$", nullptr},
      // The arguments as the reader passes them, the asset's path after -i.
      {"printf '%s\\n' \"$@\" | tr '\\n' ' '",
       "-v error -i " + dir.file("lied.MP3") + " -map 0:s:0 -c:s srt -f srt - "},
      // Past 4 MiB of output the track is not used.
      {"head -c 4194305 /dev/zero | tr '\\0' 'a'", nullptr},
  };
  for (const auto& [script, expected] : cases) {
    write_tool(tools, "ffmpeg", script);
    auto answer = text_of(song);
    ASSERT_TRUE(answer.ok) << script << ": " << answer.error();
    EXPECT_EQ(answer.value, expected) << script;
  }
  write_tool(tools, "ffmpeg", "head -c 4194304 /dev/zero | tr '\\0' 'a'");
  auto at_cap = text_of(song);
  ASSERT_TRUE(at_cap.ok);
  EXPECT_EQ(at_cap.value.get<std::string>().size(), 4194304u);
}

TEST_F(TextTrack, AMissingFfmpegIsTheCommandsError) {
  ScopedToolFolder folder(std::nullopt);
  std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", dir.path().c_str(), 1);
  ::setenv("LUMORA_TOOL_FOLDERS", "", 1);
  auto answer = text_of(audio_file());
  ::setenv("PATH", old_path.c_str(), 1);
  ::unsetenv("LUMORA_TOOL_FOLDERS");
  EXPECT_FALSE(answer.ok);
  EXPECT_NE(answer.error().find("ffmpeg"), std::string::npos) << answer.error();
}

TEST_F(TextTrack, AHangingFfmpegEndsAtTheLimit) {
  ScopedToolFolder folder(tools.string());
  write_tool(tools, "ffmpeg", "printf 'Text\\n'\nexec sleep 600");
  auto state = app.try_state<CatalogState>();
  const std::int64_t song = audio_file();
  auto start = std::chrono::steady_clock::now();
  auto answer = audio_analysis::read_audio_text_track(*state, song, std::chrono::milliseconds(500));
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(answer) << answer.error_message();
  EXPECT_FALSE(answer->has_value());
  EXPECT_LT(took, std::chrono::seconds(10));
}

TEST_F(TextTrack, OtherCommandsAnswerWhileFfmpegRuns) {
  ScopedToolFolder folder(tools.string());
  std::string gate = dir.file("weiter");
  // The tool waits until the test has had its other answer (at most 20 s).
  write_tool(tools, "ffmpeg",
             "i=0; while [ ! -e '" + gate +
                 "' ] && [ $i -lt 200 ]; do sleep 0.1; i=$((i+1)); done\n"
                 "printf '1\\n00:00:00,000 --> 00:00:01,000\\nLangsam\\n'");
  const std::int64_t song = audio_file();
  auto pending = send(dispatcher, app, "audio_text_track", {{"assetId", song}});
  auto other = run("audio_analysis", {{"assetId", song}});
  EXPECT_TRUE(other.ok) << other.error();
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  std::ofstream(gate) << "";
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto answer = pending.get();
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(answer.value, "Langsam");
}

}  // namespace
}  // namespace lumora::testing
