// Reading what ffmpeg's silencedetect filter prints for one window of a track, and the rules that
// turn the silences of the head and tail windows into the seconds of silent lead-in and tail.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lumora::audio_analysis {

// The silences of one scanned window, in seconds from the window's start, as ffmpeg reports them;
// the two lists are not paired.
struct SilenceLists {
  std::vector<double> starts;
  std::vector<double> ends;

  bool operator==(const SilenceLists&) const = default;
};

// The "silence_start: " and "silence_end: " values of every line of standard error (an end is cut
// at its "|"); numbers that do not parse are skipped.
SilenceLists parse_silence_lines(std::string_view text);

// A window time as ffmpeg is given it: three decimals ("0.000", "187.250").
std::string window_seconds_text(double seconds);

// The window lengths: min(D, 12) but at least 0.5 (12 for a duration that is NaN), and the widened
// tail window max(min(D, 45), V). Minimum and maximum ignore a NaN operand.
double silence_window_seconds(double duration);
double widened_window_seconds(double duration, double window);

// Seconds of silent lead-in: the first silence when it starts within 0.1 s of the window's start,
// up to its first end (the whole window when none is reported).
double leading_silence_seconds(const SilenceLists& head, double window);
// True when the tail window is silent from its start to its end, so a longer window may find where
// the silence begins.
bool tail_window_silent_throughout(const SilenceLists& tail, double window);
// Seconds of silent tail: from the last silence start to the window's end, unless the last silence
// ended more than 0.2 s before it.
double trailing_silence_seconds(const SilenceLists& tail, double window);

}  // namespace lumora::audio_analysis
