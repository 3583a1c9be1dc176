// The ffmpeg command check, the presets, the output names and the cancel registry.
#include "media/video_conversion.h"

#include <gtest/gtest.h>

namespace lumora::media {
namespace {

TEST(VideoConversionCommand, TheCheckRefusesEachUnsafeShapeWithItsText) {
  const std::string refused_option = ". Eingabe, Schnittzeiten und Ausgabedatei setzt die App.";
  struct Case {
    std::string command;
    std::string refusal;  // empty: accepted
  };
  std::vector<Case> cases = {
      {"ffmpeg -i {input} -c:v libx264 {output}", ""},
      {"ffmpeg -i {input} -an {output}", ""},
      {"ffmpeg -i {input} -crf -1 {output}", ""},
      {"ffmpeg -i {input} -vf 'scale=2*trunc(iw/2):-2' -metadata \"title=a \\\"b\\\"\" {output}", ""},
      {"ffmpeg -i {input} -c:v libx264 -crf {output}", "Wert für -crf fehlt"},
      {"ffmpeg -i {input} -vf {input} {output}", "Ungültiger Wert für -vf"},
      {"ffmpeg -i {input} -metadata > {output}", "Ungültiger Wert für -metadata"},
      {"ffmpeg -i {input} -metadata && {output}", "Ungültiger Wert für -metadata"},
      {"ffmpeg -i {input} -f ; {output}", "Ungültiger Wert für -f"},
      {"ffmpeg -i {input} -vn -y {output}", "Ungültiger Wert für -vn"},
      {"ffmpeg -i {input} -map -i:0 {output}", "Ungültiger Wert für -map"},
      {"ffmpeg -i {input} -mcrF\xb1 \\\n-ss {output}", "Ungültiger Wert für -mcrF\xb1"},
      {"ffmpeg -i {input} libx264 {output}",
       "Option oder zusätzliche Ausgabe nicht erlaubt: libx264" + refused_option},
      {"ffmpeg -i {input} - {output}", "Option oder zusätzliche Ausgabe nicht erlaubt: -" + refused_option},
      {"ffmpeg -i {input} -vf \"unclosed {output}",
       "Anführungszeichen im FFmpeg-Befehl sind nicht geschlossen"},
      {"ffmpeg -i {input} -c:v libx264 {output}\\",
       "Anführungszeichen im FFmpeg-Befehl sind nicht geschlossen"},
      {"ffmpeg -i {input} {output}", "Befehl muss mit ffmpeg -i {input} beginnen und mit {output} enden"},
      {"avconv -i {input} -an {output}", "Befehl muss mit ffmpeg -i {input} beginnen und mit {output} enden"},
      {"ffmpeg -i {input} -an {output} extra",
       "Befehl muss mit ffmpeg -i {input} beginnen und mit {output} enden"},
      {"ffmpeg -i {input} -an" + std::string(1, '\0') + " {output}",
       "FFmpeg-Befehl ist zu lang oder enthält ungültige Zeichen"},
  };
  for (const char* option : {"-i", "-ss", "-sseof", "-t", "-to", "-y", "-n", "-nostdin", "-stdin",
                             "-progress", "-report", "-passlogfile", "-vstats_file", "-attach",
                             "-filter_script", "-filter_complex_script", "-dump_attachment"}) {
    cases.push_back(
        {std::string("ffmpeg -i {input} ") + option + " 1 {output}",
         "Option oder zusätzliche Ausgabe nicht erlaubt: " + std::string(option) + refused_option});
    cases.push_back(
        {std::string("ffmpeg -i {input} ") + option + ":v 1 {output}",
         "Option oder zusätzliche Ausgabe nicht erlaubt: " + std::string(option) + ":v" + refused_option});
  }
  for (const char* value : {";", ">", "|", "||", "&&", ">>", "{input}", "{output}"}) {
    cases.push_back({std::string("ffmpeg -i {input} -metadata '") + value + "' {output}",
                     "Ungültiger Wert für -metadata"});
  }
  // The length limit counts bytes: a padded value fills the command to the limit exactly.
  const std::string frame = "ffmpeg -i {input} -metadata x {output}";
  std::string at_limit = frame;
  at_limit.insert(frame.find(" {output}"), std::string(kMaxEncodingCommandBytes - frame.size(), 'x'));
  ASSERT_EQ(at_limit.size(), kMaxEncodingCommandBytes);
  cases.push_back({at_limit, ""});
  cases.push_back({at_limit + " ", "FFmpeg-Befehl ist zu lang oder enthält ungültige Zeichen"});

  for (const auto& c : cases) {
    auto checked = validate_encoding_command(c.command);
    EXPECT_EQ(checked.ok() ? "" : checked.error_message(), c.refusal) << c.command.substr(0, 80);
    EXPECT_EQ(validate_video_encoding_command(c.command),
              c.refusal.empty() ? Json(nullptr) : Json(c.refusal));
  }
  EXPECT_EQ(validate_encoding_command("ffmpeg -i {input} -c:v libx264 {output}").value(),
            (std::vector<std::string>{"-c:v", "libx264"}));
  EXPECT_EQ(
      validate_encoding_command("ffmpeg -i {input} -metadata \"title=a \\\"b\\\"\" {output}").value()[1],
      "title=a \"b\"");
}

TEST(VideoConversionCommand, ThePresetsPassAndGiveTheirArguments) {
  for (const auto& [quality, crf] : std::vector<std::pair<std::string, std::string>>{
           {"high", "18"}, {"standard", "23"}, {"small", "28"}}) {
    auto args = video_quality_presets(quality, std::nullopt);
    ASSERT_TRUE(args.ok()) << quality << ": " << args.error_message();
    EXPECT_EQ(*args, (std::vector<std::string>{"-map",          "0:V:0",
                                               "-map",          "0:a:0?",
                                               "-map_metadata", "0",
                                               "-c:v",          "libx264",
                                               "-crf",          crf,
                                               "-preset",       "medium",
                                               "-vf",           "pad=ceil(iw/2)*2:ceil(ih/2)*2",
                                               "-pix_fmt",      "yuv420p",
                                               "-c:a",          "aac",
                                               "-b:a",          "192k",
                                               "-movflags",     "+faststart"}));
  }
  EXPECT_EQ(video_quality_presets("ultra", std::string("ffmpeg -i {input} -an {output}")).error_message(),
            "Unbekannte Videoqualität");
  EXPECT_EQ(video_quality_presets("small", std::string("ffmpeg -i {input} -an {output}")).value(),
            (std::vector<std::string>{"-an"}));
}

TEST(VideoConversionNames, TheWholeNameFirstThenNumberedStems) {
  EXPECT_EQ(mp4_output_name("clip.mov", 0), "clip.mov.mp4");
  EXPECT_EQ(mp4_output_name("clip.mov", 1), "clip-1.mov.mp4");
  EXPECT_EQ(mp4_output_name("clip.mp4", 9999), "clip-9999.mp4.mp4");
  EXPECT_EQ(mp4_output_name("clip", 2), "clip-2.mp4");
  EXPECT_EQ(mp4_output_name(".hidden", 1), ".hidden-1.mp4");
}

TEST(VideoConversionRegistry, ACancelBeforeTheJobMakesItStartCancelledAndTheEntryGoesWithTheJob) {
  conversion::cancel("früh");
  {
    auto job = conversion::Job::begin(std::string("früh"));
    EXPECT_EQ(conversion::check(job.flag()).error_message(), "Konvertierung abgebrochen");
  }
  auto fresh = conversion::Job::begin(std::string("früh"));
  EXPECT_TRUE(conversion::check(fresh.flag()).ok()) << "the ended job took its entry along";
  EXPECT_EQ(cancel_media_conversion("früh"), nullptr);
  EXPECT_FALSE(conversion::check(fresh.flag()).ok());

  auto unnamed = conversion::Job::begin(std::nullopt);
  EXPECT_EQ(unnamed.request_id().size(), 36u);
  EXPECT_TRUE(conversion::check(nullptr).ok());
}

}  // namespace
}  // namespace lumora::media
