// The silencedetect lines and the lead-in and tail rules on hand-made silence lists.
#include "audio_analysis/silence_report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace lumora::audio_analysis {
namespace {

// Used only as input: NaN is unequal to itself, so it could not serve as an expected value in
// EXPECT_EQ.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(SilenceReport, LinesAreSearchedForTheirValuesAsSubstrings) {
  std::string text =
      "Input #0, mp3, from 'a.mp3':\n"
      "[silencedetect @ 0x1] silence_start: 0\r\n"
      "[silencedetect @ 0x1] silence_end: 3.2 | silence_duration: 3.2\n"
      "silence_start: x\n"                           // no number: skipped
      "noise silence_start: 5.5 silence_start: 9\n"  // up to the label's next occurrence
      "[silencedetect @ 0x1] silence_end: 12|silence_duration: 6.5\n"
      "silence_end:  -0.25  \n"  // trimmed, signed
      "silence_start:7\n";       // no blank after the colon: no label
  SilenceLists lists = parse_silence_lines(text);
  // The 9 is missing because it follows a second label on the same line, and only the first
  // label's value is taken.
  EXPECT_EQ(lists.starts, (std::vector<double>{0, 5.5}));
  // Values keep the order of the lines and are not sorted or paired with starts, so the two lists
  // may differ in length. The 12 ends at the bar even without a blank.
  EXPECT_EQ(lists.ends, (std::vector<double>{3.2, 12, -0.25}));
}

TEST(SilenceReport, WindowTimesHaveThreeDecimals) {
  EXPECT_EQ(window_seconds_text(0), "0.000");
  EXPECT_EQ(window_seconds_text(12), "12.000");
  EXPECT_EQ(window_seconds_text(187.25), "187.250");
  EXPECT_EQ(window_seconds_text(0.0004), "0.000");
}

TEST(SilenceReport, WindowsFollowTheDurationWithinTheirBounds) {
  struct Case {
    double duration, window, widened;
  };
  // The first window is the duration held between 0.5 and 12, the widened one reaches up to 45. So
  // 30 gives 12 and then 30, while -4 stays at 0.5 for both. NaN takes the upper bounds.
  const Case cases[] = {{200, 12, 45},   {30, 12, 30},   {8, 8, 8},
                        {0.3, 0.5, 0.5}, {-4, 0.5, 0.5}, {kNaN, 12, 45}};
  for (const auto& c : cases) {
    double v = silence_window_seconds(c.duration);
    EXPECT_EQ(v, c.window) << c.duration;
    EXPECT_EQ(widened_window_seconds(c.duration, v), c.widened) << c.duration;
  }
}

TEST(SilenceReport, LeadInAndTailRules) {
  struct Case {
    const char* name;
    SilenceLists lists;
    double window;
    double leading, trailing;
    bool silent_throughout;
  };
  // A start at 0.05 still counts as the beginning, 0.15 does not. With an end at 11.8 the lead-in
  // is 11.8, yet the tail is 12, as it runs from the last start to the window's end. The last
  // column needs a real end: a missing or NaN one gives false although both lengths are 12. It
  // also ignores gaps, as the case with three starts shows.
  const Case cases[] = {
      {"lead-in of 3.2 s", {{0}, {3.2}}, 12, 3.2, 0, false},
      {"a first silence from 0.15 s", {{0.15}, {2}}, 12, 0, 0, false},
      {"silent throughout, no end", {{0}, {}}, 12, 12, 12, false},
      {"silent throughout to its end", {{0}, {12}}, 12, 12, 12, true},
      {"an end just inside the last 0.2 s", {{0}, {11.8}}, 12, 11.8, 12, true},
      {"tail from 5.5 s", {{5.5}, {12}}, 12, 0, 6.5, false},
      {"the last silence ends at 9 s", {{5.5}, {9}}, 12, 0, 0, false},
      {"only the last start and end count", {{0.05, 2, 7}, {1, 3, 12}}, 12, 1, 5, true},
      {"nothing silent", {{}, {}}, 12, 0, 0, false},
      {"an end beyond the window", {{0}, {20}}, 12, 12, 12, true},
      {"a NaN end", {{0}, {kNaN}}, 12, 12, 12, false},
  };
  for (const auto& c : cases) {
    // Each list is read both as a head and as a tail window, so a case pins all three rules at
    // once.
    EXPECT_DOUBLE_EQ(leading_silence_seconds(c.lists, c.window), c.leading) << c.name;
    EXPECT_DOUBLE_EQ(trailing_silence_seconds(c.lists, c.window), c.trailing) << c.name;
    EXPECT_EQ(tail_window_silent_throughout(c.lists, c.window), c.silent_throughout) << c.name;
  }
}

}  // namespace
}  // namespace lumora::audio_analysis
