// The loudnorm report as ffmpeg prints it: where it starts and ends, which members count, the gain
// that follows, what is stored for a file too quiet to measure, and the input header's duration.
#include "audio_analysis/loudness_report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace lumora::audio_analysis {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// NaN compares unequal even to itself, so a NaN result is checked with std::isnan and not with an
// equality or a tolerance.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Both values go into the text as they are, so the caller brings the JSON quotes along. That is
// how a case can put a bare number or null where ffmpeg prints a string.
std::string report(const std::string& input_i, const std::string& input_tp) {
  return "[Parsed_loudnorm_0 @ 0x55d0] \n{\n\t\"input_i\" : " + input_i + ",\n\t\"input_tp\" : " + input_tp +
         ",\n\t\"input_lra\" : \"4.20\",\n\t\"target_offset\" : \"0.12\"\n}\n";
}

TEST(LoudnessReport, FindsTheLastReportAndReadsItsTwoValues) {
  struct Case {
    const char* name;
    std::string text;
    // A value here means the parse must succeed; nullopt means it must fail with exactly the text
    // in error.
    std::optional<LoudnessMeasurement> value;
    const char* error;
  };
  // The first gain is worked out as -14 + 23.54 = 9.54 for the loudness and -1 + 7.96 = 6.96 for
  // the peak; the smaller one, 6.96, is expected. The failing cases also fix the order of the
  // checks: a missing end comes before invalid JSON, and a missing loudness before a missing peak.
  // In the last case the text after the closing line is ignored, so the complaint is about the
  // loudness and not about the JSON.
  const Case cases[] = {
      {"the example", report("\"-23.54\"", "\"-7.96\""), LoudnessMeasurement{-23.54, -7.96, 6.96}, ""},
      {"only the last brace opens it", "Metadata: {x}\nInput #0 {\n" + report("\"-20.0\"", "\"-30.0\""),
       LoudnessMeasurement{-20, -30, 6}, ""},
      {"two signs", report("\"+-1\"", "\"-3e1\""), std::nullopt, "Integrierte Lautheit fehlt"},
      {"an exponent", report("\"-2.0e1\"", "\"-3E1\""), LoudnessMeasurement{-20, -30, 6}, ""},
      {"no brace", "size=N/A time=00:00:10.00 bitrate=N/A\n", std::nullopt,
       "FFmpeg lieferte keine Lautheitswerte"},
      {"no closing line", "{\n\t\"input_i\" : \"-20\",\n\t\"input_tp\" : \"-3\"}", std::nullopt,
       "FFmpeg-Lautheitswerte sind unvollständig"},
      {"a brace that closes on its own line is not enough without a line break before it", "{\"a\":1}\n",
       std::nullopt, "FFmpeg-Lautheitswerte sind unvollständig"},
      {"not JSON", "{\n\t\"input_i\" : -20,,\n}", std::nullopt, "FFmpeg-Lautheitswerte sind ungültig"},
      {"the loudness as a JSON number", report("-23.54", "\"-7.96\""), std::nullopt,
       "Integrierte Lautheit fehlt"},
      {"the loudness as text that is no number", report("\"laut\"", "\"-7.96\""), std::nullopt,
       "Integrierte Lautheit fehlt"},
      {"the loudness with blanks", report("\" -23.54\"", "\"-7.96\""), std::nullopt,
       "Integrierte Lautheit fehlt"},
      {"no true peak", "{\n\t\"input_i\" : \"-23.54\"\n}\n", std::nullopt, "True Peak fehlt"},
      {"the true peak as null", report("\"-23.54\"", "null"), std::nullopt, "True Peak fehlt"},
      {"an empty report", "{\n}\n[1]", std::nullopt, "Integrierte Lautheit fehlt"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_loudness_report(c.text);
    if (c.value) {
      ASSERT_TRUE(parsed.ok()) << c.name << ": " << parsed.error_message();
      EXPECT_DOUBLE_EQ(parsed->integrated_lufs, c.value->integrated_lufs) << c.name;
      EXPECT_DOUBLE_EQ(parsed->true_peak_db, c.value->true_peak_db) << c.name;
      // The gain is a difference of decimals that have no exact binary form, so it gets a small
      // tolerance.
      EXPECT_NEAR(parsed->gain_db, c.value->gain_db, 1e-12) << c.name;
    } else {
      ASSERT_FALSE(parsed.ok()) << c.name;
      EXPECT_EQ(parsed.error_message(), c.error) << c.name;
    }
  }
}

// The gain is the smaller of two steps, -14 minus the loudness and -1 minus the true peak, so
// neither target is exceeded.
TEST(LoudnessReport, GainTakesTheSmallerStepAndIgnoresOneNaN) {
  struct Case {
    double integrated, peak, gain;
  };
  // For -30 and -20 the steps are 16 and 19, so the loudness decides. For -8 and -0.5 they are -6
  // and -0.5, and the smaller one turns the file down.
  const Case cases[] = {
      {-23.54, -7.96, 6.96},  // the peak limits a quiet file with loud peaks
      {-30.0, -20.0, 16.0},   // the loudness target decides
      {-8.0, -0.5, -6.0},     // a loud file is turned down
      {-14.0, -1.0, 0.0},     // already there
      {kNaN, -7.0, 6.0},      // one NaN: the other step
      {-20.0, kNaN, 6.0},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(loudness_gain_db(c.integrated, c.peak), c.gain, 1e-12) << c.integrated << " " << c.peak;
  }
  // With both inputs NaN no step is left to fall back on, and the NaN comes through to the caller.
  EXPECT_TRUE(std::isnan(loudness_gain_db(kNaN, kNaN)));
  // A loudness of minus infinity makes its own step infinite, which leaves the peak step of -1 + 3
  // = 2.
  EXPECT_EQ(loudness_gain_db(-kInf, -3), 2.0);  // the peak step is the smaller one
}

TEST(LoudnessReport, FilesTooQuietToMeasureAreStoredWithFiniteValues) {
  struct Case {
    const char* name;
    std::string input_i, input_tp;
    LoudnessMeasurement stored;
  };
  // -70 replaces a value that is not finite; it is no lower bound, as the peak of -77.95 is kept.
  // Without a finite loudness the gain is 0, whatever the peak says. With a loudness of -20 and no
  // finite peak, the loudness step of 6 is the gain.
  const Case cases[] = {
      {"digital silence", "\"-inf\"", "\"-inf\"", {-70, -70, 0}},
      {"a -60 dB sine below the gate", "\"-inf\"", "\"-77.95\"", {-70, -77.95, 0}},
      {"not a number", "\"nan\"", "\"-12.5\"", {-70, -12.5, 0}},
      {"infinitely loud", "\"inf\"", "\"inf\"", {-70, -70, 0}},
      {"a measured loudness without a peak", "\"-20\"", "\"-inf\"", {-20, -70, 6}},
      {"a measured loudness with a NaN peak", "\"-20\"", "\"NaN\"", {-20, -70, 6}},
  };
  for (const auto& c : cases) {
    auto parsed = parse_loudness_report(report(c.input_i, c.input_tp));
    ASSERT_TRUE(parsed.ok()) << c.name << ": " << parsed.error_message();
    // A NaN left in the result would fail this comparison, since it equals nothing.
    EXPECT_EQ(*parsed, c.stored) << c.name;
  }
  // A finite gain is never clamped, however large.
  EXPECT_DOUBLE_EQ(stored_loudness(-69.0, -60.0).gain_db, 55.0);
}

TEST(LoudnessReport, DurationComesFromTheHeaderLineOnceItIsComplete) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<double> seconds;
  };
  // The fields add up as 1 * 3600 + 2 * 60 + 3.5 = 3723.5. A line counts once its line break has
  // arrived, so a header read in pieces gives no half value. The word must also open the line
  // after its indentation and be followed directly by the colon, which keeps tags out.
  const Case cases[] = {
      {"ten minutes",
       "Input #0, mp3, from 'a.mp3':\n  Duration: 00:10:00.03, start: 0.025057, bitrate: 128 kb/s\n", 600.03},
      {"an hour and more", "  Duration: 01:02:03.50, bitrate: 1 kb/s\n", 3723.5},
      {"unknown", "  Duration: N/A, start: 0.000000, bitrate: N/A\n", std::nullopt},
      {"the line not yet complete", "  Duration: 00:10:00.03, sta", std::nullopt},
      {"a tag value naming a duration", "    comment         : Duration: 99:00:00.00\n", std::nullopt},
      {"a tag named Duration", "    Duration        : 5\n", std::nullopt},
      {"no header", "size=N/A time=00:00:01.00\r", std::nullopt},
      {"minutes past 59", "  Duration: 00:75:00.00,\n", std::nullopt},
  };
  for (const auto& c : cases) {
    auto seconds = input_duration_seconds(c.text);
    // Comparing presence first means that the expected value can be read below whenever a duration
    // was found.
    ASSERT_EQ(seconds.has_value(), c.seconds.has_value()) << c.name;
    if (seconds) {
      EXPECT_NEAR(*seconds, *c.seconds, 1e-9) << c.name;
    }
  }
}

}  // namespace
}  // namespace lumora::audio_analysis
