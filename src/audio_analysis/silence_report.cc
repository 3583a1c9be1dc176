/*
 * Turns the text of silencedetect into two lists of times, and those lists into seconds of silence
 * at either end of a track. The rules take the window's length as well, because a silence may have
 * no reported end or may end just short of the window's edge.
 */
#include "audio_analysis/silence_report.h"

#include <cmath>
#include <cstdio>

#include "media/tool_output.h"

namespace lumora::audio_analysis {
namespace {

constexpr double kStartsAtWindowStart = 0.1;
constexpr double kEndsAtWindowEnd = 0.2;

// The number after `label` in the line, up to the label's next occurrence, cut at `stop` if given.
void append_value(std::string_view line, std::string_view label, char stop, std::vector<double>& out) {
  auto at = line.find(label);
  if (at == std::string_view::npos) return;
  std::string_view rest = line.substr(at + label.size());
  rest = rest.substr(0, rest.find(label));
  if (stop) rest = rest.substr(0, rest.find(stop));
  if (auto value = media::parse_number<double>(media::trim_blanks(rest))) out.push_back(*value);
}

}  // namespace

SilenceLists parse_silence_lines(std::string_view text) {
  SilenceLists lists;
  for (std::string_view line : media::split_lines(text)) {
    append_value(line, "silence_start: ", 0, lists.starts);
    append_value(line, "silence_end: ", '|', lists.ends);
  }
  return lists;
}

std::string window_seconds_text(double seconds) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", seconds);
  return text;
}

double silence_window_seconds(double duration) { return std::fmax(std::fmin(duration, 12.0), 0.5); }

// With a window of 12, a duration of 30 widens it to 30 and one of 200 to 45; a duration of 8 with
// a window of 8 stays at 8.
double widened_window_seconds(double duration, double window) {
  return std::fmax(std::fmin(duration, 45.0), window);
}

// In a window of 12, a first silence from 0.04 to 3.2 gives 3.2, and a first start at 0.5 gives 0.
double leading_silence_seconds(const SilenceLists& head, double window) {
  if (head.starts.empty() || !(head.starts.front() <= kStartsAtWindowStart)) return 0;
  return std::fmin(head.ends.empty() ? window : head.ends.front(), window);
}

bool tail_window_silent_throughout(const SilenceLists& tail, double window) {
  return !tail.starts.empty() && tail.starts.front() <= kStartsAtWindowStart && !tail.ends.empty() &&
         tail.ends.back() >= window - kEndsAtWindowEnd;
}

// In a window of 12 with the last start at 9.5, the result is 2.5 when the last end is absent or
// 11.9, but 0 when it is 11.0, which lies before 11.8.
double trailing_silence_seconds(const SilenceLists& tail, double window) {
  if (tail.starts.empty()) return 0;
  if (!tail.ends.empty() && tail.ends.back() < window - kEndsAtWindowEnd) return 0;
  return std::fmin(std::fmax(window - tail.starts.back(), 0.0), window);
}

}  // namespace lumora::audio_analysis
