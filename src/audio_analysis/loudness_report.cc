/*
 * Turns the log text of a loudnorm run into a measurement that can be stored. The report is cut
 * out of the surrounding lines, its two needed values are read, and non-finite ones are replaced
 * before a gain is computed. Reading the input duration is independent of this and works on text
 * that is still growing.
 */
#include "audio_analysis/loudness_report.h"

#include <cmath>
#include <string>

#include "core/json.h"
#include "core/text.h"
#include "media/tool_output.h"

namespace lumora::audio_analysis {

// For -20 LUFS and a peak of -3 dBTP the target asks for +6 dB but the ceiling allows +2, so the
// result is 2. If both inputs are NaN, so is the result.
double loudness_gain_db(double integrated_lufs, double true_peak_db) {
  double to_target = kTargetLufs - integrated_lufs;
  double to_ceiling = kPeakCeilingDb - true_peak_db;
  if (std::isnan(to_target)) return to_ceiling;
  if (std::isnan(to_ceiling)) return to_target;
  return std::min(to_target, to_ceiling);
}

LoudnessMeasurement stored_loudness(double integrated_lufs, double true_peak_db) {
  if (!std::isfinite(integrated_lufs)) {
    return {kSilenceFloorDb, std::isfinite(true_peak_db) ? true_peak_db : kSilenceFloorDb, 0.0};
  }
  if (!std::isfinite(true_peak_db)) {
    return {integrated_lufs, kSilenceFloorDb, kTargetLufs - integrated_lufs};
  }
  return {integrated_lufs, true_peak_db, loudness_gain_db(integrated_lufs, true_peak_db)};
}

namespace {

// A member that is a JSON string holding a number; anything else counts as missing.
std::optional<double> number_member(const Json& report, const char* key) {
  if (!report.is_object()) return std::nullopt;
  auto it = report.find(key);
  if (it == report.end() || !it->is_string()) return std::nullopt;
  return media::parse_number<double>(it->get_ref<const std::string&>());
}

}  // namespace

Result<LoudnessMeasurement> parse_loudness_report(std::string_view text) {
  // Searching from the end passes over braces printed earlier, in a tag for example. The closing
  // brace must begin a line, and the two extra characters take in that line break and brace.
  auto start = text.rfind('{');
  if (start == std::string_view::npos) return Error("FFmpeg lieferte keine Lautheitswerte");
  auto close = text.find("\n}", start);
  if (close == std::string_view::npos) return Error("FFmpeg-Lautheitswerte sind unvollständig");
  auto report = parse_json(text.substr(start, close + 2 - start));
  if (!report) return Error("FFmpeg-Lautheitswerte sind ungültig");
  auto integrated = number_member(*report, "input_i");
  if (!integrated) return Error("Integrierte Lautheit fehlt");
  auto peak = number_member(*report, "input_tp");
  if (!peak) return Error("True Peak fehlt");
  return stored_loudness(*integrated, *peak);
}

std::optional<double> input_duration_seconds(std::string_view text) {
  constexpr std::string_view kLabel = "Duration: ";
  std::size_t line_start = 0;
  while (line_start < text.size()) {
    auto end = text.find('\n', line_start);
    if (end == std::string_view::npos) return std::nullopt;  // the line is not complete yet
    std::string_view line = trim_ascii_whitespace(text.substr(line_start, end - line_start));
    if (line.starts_with(kLabel)) {
      line.remove_prefix(kLabel.size());
      // "00:03:25.10, start: 0.000000" is cut at the comma, leaving the time alone, 205.1 seconds.
      auto seconds = parse_duration_text(line.substr(0, line.find(',')));
      if (seconds && std::isfinite(*seconds)) return seconds;
      return std::nullopt;
    }
    line_start = end + 1;
  }
  return std::nullopt;
}

}  // namespace lumora::audio_analysis
